import { describe, expect, it } from 'vitest';
import {
  dataUrlHead,
  extensionOfType,
  imageFileNameOf,
  nameForBytes,
  nameForDataUrl,
  sniffBlobType,
  sniffImageType,
} from './sniff';

const bytes = (...parts: (string | number[])[]) =>
  new Uint8Array(parts.flatMap((p) => (typeof p === 'string' ? [...p].map((c) => c.charCodeAt(0)) : p)));

describe('sniffing image bytes', () => {
  it.each([
    ['png', bytes([0x89], 'PNG\r\n\x1a\n', [0, 0, 0, 13]), 'image/png', 'png'],
    ['jpeg', bytes([0xff, 0xd8, 0xff, 0xe0, 0, 16]), 'image/jpeg', 'jpg'],
    ['gif', bytes('GIF89a', [1, 0, 1, 0]), 'image/gif', 'gif'],
    ['webp', bytes('RIFF', [1, 2, 3, 4], 'WEBPVP8 '), 'image/webp', 'webp'],
    ['avif', bytes([0, 0, 0, 28], 'ftypavif'), 'image/avif', 'avif'],
    ['bmp', bytes('BM', new Array(20).fill(0)), 'image/bmp', 'bmp'],
    ['svg', bytes('<?xml version="1.0"?>\n<svg xmlns="http://www.w3.org/2000/svg"/>'), 'image/svg+xml', 'svg'],
    ['text', bytes('hello world'), '', 'png'],
    ['truncated png', bytes([0x89], 'PN'), '', 'png'],
  ])('%s', async (_name, b, type, ext) => {
    expect(sniffImageType(b)).toBe(type);
    expect(await sniffBlobType(new Blob([b]))).toBe(type);
    expect(extensionOfType(type)).toBe(ext);
  });

  it('names a file by what its bytes are, not by the name it came with', () => {
    // An engine asked for WebP may hand back PNG bytes: the name must say png.
    const png = bytes([0x89], 'PNG\r\n\x1a\n', [0, 0, 0, 13]);
    expect(nameForBytes('picture-1.webp', png)).toBe('picture-1.png');
    expect(nameForBytes('picture-1', bytes([0xff, 0xd8, 0xff, 0xdb]))).toBe('picture-1.jpg');
    expect(extensionOfType('image/jpeg; charset=binary')).toBe('jpg');
  });
});

describe('file names of pictures', () => {
  it('follow the bytes, not the stated type', async () => {
    const jpeg = new Blob([new Uint8Array([0xff, 0xd8, 0xff, 0xdb])], { type: 'image/png' });
    expect(await imageFileNameOf(jpeg)).toBe('image.jpg');
    expect(await imageFileNameOf(new Blob(['?']))).toBe('image.png');
  });
});

describe('names from data URLs', () => {
  const JPEG = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 16, 0x4a, 0x46, 0x49, 0x46, 0, 1, ...new Array(2000).fill(7)]);
  it.each([
    ['a JPEG claimed as PNG', 'data:image/png;base64,' + JPEG.toString('base64'), 'pasted.jpg'],
    [
      'a JPEG with line breaks',
      'data:image/png;base64,' + JPEG.toString('base64').replace(/(.{76})/g, '$1\n'),
      'pasted.jpg',
    ],
    [
      'percent-encoded SVG',
      'data:image/svg+xml,%3Csvg%20xmlns%3D%22http%3A%2F%2Fwww.w3.org%2F2000%2Fsvg%22%2F%3E',
      'pasted.svg',
    ],
    ['text', 'data:text/plain,hello', 'pasted.png'],
    ['not a data URL', 'https://a.test/x.jpg', 'pasted.png'],
  ])('%s', (_name, url, name) => {
    expect(nameForDataUrl('pasted', url)).toBe(name);
  });

  it('decodes only the head of a large one', () => {
    const head = dataUrlHead('data:image/jpeg;base64,' + JPEG.toString('base64'), 16);
    expect([...head]).toEqual([...JPEG.subarray(0, 16)]);
  });
});
