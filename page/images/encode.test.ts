import { describe, expect, it } from 'vitest';
import { encodeChecked, fitSize, outputType, rowsPerSlice, THUMB_QUALITY } from './encode';

describe('re-encoding decisions', () => {
  it.each([
    [3000, 1000, 512, { w: 512, h: 171, scaled: true }],
    [1000, 3000, 512, { w: 171, h: 512, scaled: true }],
    [400, 300, 512, { w: 400, h: 300, scaled: false }],
    [512, 512, 512, { w: 512, h: 512, scaled: false }],
    [100000, 1, 512, { w: 512, h: 1, scaled: true }],
  ])('%i×%i at %i', (w, h, edge, out) => {
    expect(fitSize(w, h, edge)).toEqual(out);
  });

  it.each([
    ['keep', 'image/jpeg', 'image/jpeg'],
    ['keep', 'image/webp', 'image/jpeg'],
    ['keep', 'image/png', 'image/png'],
    [undefined, 'image/gif', 'image/png'],
    ['jpeg', 'image/png', 'image/jpeg'],
  ])('format %s with %s input gives %s', (format, input, out) => {
    expect(outputType(format, input)).toBe(out);
  });

  it('falls back to JPEG 0.72 when the encoder answers another type than asked', async () => {
    // What WebKitGTK does: asked for WebP, it returns PNG without a word.
    const calls: [string, number][] = [];
    const pngOnly = async (type: string, q: number) => {
      calls.push([type, q]);
      return new Blob([new Uint8Array(8)], { type: type === 'image/jpeg' ? 'image/jpeg' : 'image/png' });
    };
    const out = await encodeChecked(pngOnly, 'image/webp', 0.72);
    expect(out.type).toBe('image/jpeg');
    expect(calls).toEqual([
      ['image/webp', 0.72],
      ['image/jpeg', THUMB_QUALITY],
    ]);

    calls.length = 0;
    const webp = async (type: string, q: number) => {
      calls.push([type, q]);
      return new Blob([new Uint8Array(8)], { type });
    };
    expect((await encodeChecked(webp, 'image/webp', 0.72)).type).toBe('image/webp');
    expect(calls).toHaveLength(1);
  });

  it('draws a 12-megapixel picture on the page thread in several slices', () => {
    const rows = rowsPerSlice(4000, 3000, 384);
    expect(rows).toBeGreaterThan(0);
    expect(Math.ceil(384 / rows)).toBeGreaterThan(4);
    expect(rowsPerSlice(100, 100, 100)).toBeGreaterThanOrEqual(100);
  });
});
