/**
 * The type of image bytes read from their first bytes, and the file
 * extension that goes with it: names of exported files follow what the bytes
 * are, not what a data URL or an encoder claimed.
 */
import { dataUrlBytes, parseDataUrl } from './value';

const ascii = (b: Uint8Array, at: number, text: string): boolean => {
  if (b.length < at + text.length) return false;
  for (let i = 0; i < text.length; i++) if (b[at + i] !== text.charCodeAt(i)) return false;
  return true;
};

/** Bytes needed to tell every type below apart. */
export const SNIFF_BYTES = 512;

/** "image/…" for a picture format this page knows, else "". */
export function sniffImageType(bytes: Uint8Array): string {
  const b = bytes;
  if (b.length >= 8 && b[0] === 0x89 && ascii(b, 1, 'PNG\r\n\x1a\n')) return 'image/png';
  if (b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return 'image/jpeg';
  if (ascii(b, 0, 'GIF87a') || ascii(b, 0, 'GIF89a')) return 'image/gif';
  if (ascii(b, 0, 'RIFF') && ascii(b, 8, 'WEBP')) return 'image/webp';
  if (ascii(b, 4, 'ftyp') && (ascii(b, 8, 'avif') || ascii(b, 8, 'avis'))) return 'image/avif';
  if (ascii(b, 0, 'BM') && b.length >= 14) return 'image/bmp';
  const head = new TextDecoder('utf-8', { fatal: false })
    .decode(b.subarray(0, SNIFF_BYTES))
    .replace(/^\uFEFF/, '')
    .trimStart();
  if (/^(<\?xml[^>]*>\s*)?(<!--[\s\S]*?-->\s*)*(<!doctype svg[^>]*>\s*)?<svg[\s>]/i.test(head)) return 'image/svg+xml';
  return '';
}

/** The type of a Blob's bytes ("" when they are no known picture or cannot be read). */
export async function sniffBlobType(blob: Blob): Promise<string> {
  try {
    return sniffImageType(new Uint8Array(await blob.slice(0, SNIFF_BYTES).arrayBuffer()));
  } catch {
    return '';
  }
}

const EXTENSIONS: Record<string, string> = {
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/gif': 'gif',
  'image/webp': 'webp',
  'image/avif': 'avif',
  'image/bmp': 'bmp',
  'image/svg+xml': 'svg',
};

/** File extension (no dot) for an image type; `fallback` for anything else. */
export function extensionOfType(type: string, fallback = 'png'): string {
  return EXTENSIONS[String(type).split(';')[0].trim().toLowerCase()] ?? fallback;
}

/** A file name for bytes: `base` with its own image extension replaced by the one the bytes call for. */
export function nameForBytes(base: string, bytes: Uint8Array, fallbackType = 'image/png'): string {
  const ext = extensionOfType(sniffImageType(bytes) || fallbackType);
  const stem = String(base).replace(/\.(png|jpe?g|gif|webp|avif|bmp|svg)$/i, '');
  return `${stem}.${ext}`;
}

/** `base` + "." + the extension of the Blob's bytes; ".png" when they are no known picture. */
export async function imageFileNameOf(blob: Blob, base = 'image'): Promise<string> {
  return base + '.' + extensionOfType(await sniffBlobType(blob));
}

/** The first bytes a data URL carries, decoded without decoding the rest. */
export function dataUrlHead(url: unknown, count = SNIFF_BYTES): Uint8Array {
  const p = parseDataUrl(url);
  if (!p) return new Uint8Array(0);
  const chars = Math.ceil(count / 3) * 4;
  const payload = p.base64 ? p.payload.replace(/\s+/g, '').slice(0, chars) : p.payload.slice(0, count * 3);
  return (
    dataUrlBytes('data:' + p.mime + (p.base64 ? ';base64' : '') + ',' + payload)?.bytes.subarray(0, count) ??
    new Uint8Array(0)
  );
}

/** `nameForBytes` over the bytes of a data URL. */
export function nameForDataUrl(base: string, url: unknown, fallbackType = 'image/png'): string {
  return nameForBytes(base, dataUrlHead(url), fallbackType);
}
