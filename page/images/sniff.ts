/** The picture type of some bytes, read from their first bytes rather than a stated type or name. */

export interface SniffedType {
  mime: string;
  ext: string;
}

const starts = (b: Uint8Array, sig: readonly number[], at = 0): boolean =>
  b.length >= at + sig.length && sig.every((v, i) => b[at + i] === v);
const ascii = (b: Uint8Array, at: number, s: string): boolean =>
  b.length >= at + s.length && [...s].every((c, i) => b[at + i] === c.charCodeAt(0));

export function sniffImageType(bytes: Uint8Array): SniffedType | null {
  if (starts(bytes, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return { mime: 'image/png', ext: 'png' };
  if (starts(bytes, [0xff, 0xd8, 0xff])) return { mime: 'image/jpeg', ext: 'jpg' };
  if (ascii(bytes, 0, 'GIF87a') || ascii(bytes, 0, 'GIF89a')) return { mime: 'image/gif', ext: 'gif' };
  if (ascii(bytes, 0, 'RIFF') && ascii(bytes, 8, 'WEBP')) return { mime: 'image/webp', ext: 'webp' };
  if (ascii(bytes, 4, 'ftyp') && (ascii(bytes, 8, 'avif') || ascii(bytes, 8, 'avis')))
    return { mime: 'image/avif', ext: 'avif' };
  if (ascii(bytes, 0, 'BM')) return { mime: 'image/bmp', ext: 'bmp' };
  const head = new TextDecoder().decode(bytes.subarray(0, 512)).trimStart().toLowerCase();
  if (head.startsWith('<svg') || (head.startsWith('<?xml') && head.includes('<svg')))
    return { mime: 'image/svg+xml', ext: 'svg' };
  return null;
}

/** "image." + the sniffed extension; "image.png" when the bytes are no known picture. */
export async function imageFileNameOf(blob: Blob, base = 'image'): Promise<string> {
  const head = new Uint8Array(await blob.slice(0, 512).arrayBuffer());
  return base + '.' + (sniffImageType(head)?.ext ?? 'png');
}
