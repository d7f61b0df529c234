import { describe, expect, it } from 'vitest';
import { extensionOfType, imageFileNameOf, nameForBytes, sniffBlobType, sniffImageType } from './sniff';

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
