import { describe, expect, it } from 'vitest';
import { bytesToBase64, collectRefKeys, dataUrlBytes, displayKey, fnv1a, isBigDataUrl, isImageRef } from './value';

const padded = (n: number) => 'data:image/png;base64,' + 'A'.repeat(n - 'data:image/png;base64,'.length);

describe('image values', () => {
  it.each([
    [{ __blob: 'imgblob_a_1' }, true, 'b:imgblob_a_1'],
    [{ __file: '/p/a.png' }, true, 'f:/p/a.png'],
    [{ __cache: 'http://x/__qvu_cache__/1' }, true, 'c:http://x/__qvu_cache__/1'],
    [{ __idb: 'ref_1' }, false, ''],
    [{ __blob: '' }, false, ''],
    [[{ __blob: 'k' }], false, ''],
    ['data:image/png;base64,AA', false, ''],
  ])('%j is a reference: %s (%s)', (v, ref, key) => {
    expect(isImageRef(v)).toBe(ref);
    expect(displayKey(v)).toBe(key);
  });

  it('only data URLs past 3000 characters are big', () => {
    expect(isBigDataUrl(padded(2999))).toBe(false);
    expect(isBigDataUrl(padded(3000))).toBe(false);
    expect(isBigDataUrl(padded(3001))).toBe(true);
    expect(isBigDataUrl('x'.repeat(4000))).toBe(false);
  });

  it('collects reference keys at any depth', () => {
    const keys = collectRefKeys({
      data: { __blob: 'k1' },
      result: [{ images: [{ url: { __file: '/a.png' } }, { __idb: 'ref_x' }] }],
    });
    expect([...keys].sort()).toEqual(['b:k1', 'f:/a.png']);
  });

  it('FNV-1a matches the published vectors', () => {
    expect(fnv1a('')).toBe(0x811c9dc5);
    expect(fnv1a('a')).toBe(0xe40c292c);
    expect(fnv1a('foobar')).toBe(0xbf9cf968);
    expect(fnv1a(new TextEncoder().encode('foobar'))).toBe(0xbf9cf968);
  });

  it('decodes base64 and percent-encoded data URLs to the same bytes', () => {
    const bytes = Uint8Array.from([0, 1, 2, 250, 255, 37]);
    const b64 = dataUrlBytes('data:image/png;base64,' + bytesToBase64(bytes));
    expect(b64?.mime).toBe('image/png');
    expect([...b64!.bytes]).toEqual([...bytes]);
    const svg = dataUrlBytes('data:image/svg+xml,%3Csvg%3E%20');
    expect(new TextDecoder().decode(svg!.bytes)).toBe('<svg> ');
    expect(svg!.mime).toBe('image/svg+xml');
    expect(dataUrlBytes('data:;base64,AAAA')?.mime).toBe('image/png');
    expect(dataUrlBytes('data:image/png;base64,@@@')).toBeNull();
    expect(dataUrlBytes('http://x/a.png')).toBeNull();
  });
});

describe('sliced work on large pictures', () => {
  it('gives the same bytes and hash as the one-piece forms', async () => {
    const { SLICE_BYTES, dataUrlBytesSliced, fnv1aSliced } = await import('./value');
    const bytes = Uint8Array.from({ length: SLICE_BYTES * 2 + 7 }, (_, i) => (i * 7919) & 255);
    const url = 'data:image/webp;base64,' + bytesToBase64(bytes);
    const d = await dataUrlBytesSliced(url);
    expect(d?.mime).toBe('image/webp');
    expect(d?.bytes.length).toBe(bytes.length);
    expect(d?.bytes.every((b, i) => b === bytes[i])).toBe(true);
    expect(await fnv1aSliced(bytes)).toBe(fnv1a(bytes));
  });
});
