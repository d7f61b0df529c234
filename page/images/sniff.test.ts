import { describe, expect, it } from 'vitest';
import { imageFileNameOf, sniffImageType } from './sniff';

const bytes = (...parts: (number[] | string)[]) =>
  new Uint8Array(parts.flatMap((p) => (typeof p === 'string' ? [...p].map((c) => c.charCodeAt(0)) : p)));

describe('picture type from bytes', () => {
  it('reads the signature, not a name', async () => {
    const cases: [Uint8Array, string | undefined][] = [
      [bytes([0x89], 'PNG', [0x0d, 0x0a, 0x1a, 0x0a, 0, 0]), 'png'],
      [bytes([0xff, 0xd8, 0xff, 0xe0]), 'jpg'],
      [bytes('GIF89a'), 'gif'],
      [bytes('RIFF', [1, 2, 3, 4], 'WEBPVP8 '), 'webp'],
      [bytes([0, 0, 0, 0x1c], 'ftypavif'), 'avif'],
      [bytes('BM', [0, 0]), 'bmp'],
      [bytes('  <svg xmlns="http://www.w3.org/2000/svg"/>'), 'svg'],
      [bytes('RIFF', [1, 2, 3, 4], 'WAVE'), undefined],
      [bytes('hello'), undefined],
    ];
    for (const [b, ext] of cases) expect(sniffImageType(b)?.ext).toBe(ext);
    // a JPEG handed over as "image/png" is still named .jpg
    expect(await imageFileNameOf(new Blob([bytes([0xff, 0xd8, 0xff, 0xdb])], { type: 'image/png' }))).toBe('image.jpg');
    expect(await imageFileNameOf(new Blob(['?']))).toBe('image.png');
  });
});
