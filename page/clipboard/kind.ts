/** QVUClipboardKind: what a paste carries, decided once for every paste path. */
import { decodeRaw } from './record';

export type ClipKind = 'image' | 'files' | 'graph' | 'image-data' | 'image-url' | 'text' | 'empty';

/** The parts of a paste the page reads; a DataTransfer or a system-clipboard read gives them. */
export interface ClipContent {
  files: readonly File[];
  html: string;
  text: string;
}

const IMAGE_EXT = /\.(png|jpe?g|webp|gif|svg|avif|bmp|heic)$/i;
/** Well-known photo and image-CDN hosts whose addresses are pictures without an extension. */
export const IMAGE_HOSTS = Object.freeze([
  'images.unsplash.com',
  'i.imgur.com',
  'pbs.twimg.com',
  'cdn.pixabay.com',
  'images.pexels.com',
  'upload.wikimedia.org',
]);

export function isImageUrl(text: unknown): boolean {
  if (typeof text !== 'string') return false;
  const t = text.trim();
  if (!/^https?:\/\/\S+$/i.test(t)) return false;
  let u: URL;
  try {
    u = new URL(t);
  } catch {
    return false;
  }
  if (IMAGE_EXT.test(u.pathname)) return true;
  const host = u.hostname.toLowerCase();
  return IMAGE_HOSTS.some((h) => host === h || host.endsWith('.' + h));
}

export function isDataImage(text: unknown): boolean {
  if (typeof text !== 'string') return false;
  const t = text.trim();
  return t.length >= 64 && /^data:image\/[a-z0-9.+-]+;base64,[A-Za-z0-9+/=\s]+$/i.test(t);
}

type TransferLike = Pick<DataTransfer, 'getData'> & {
  items?: ArrayLike<{ kind: string; getAsFile(): File | null }> | null;
  files?: ArrayLike<File> | null;
};

/** The transfer's files (items and list), without duplicates by identity or by name, size and type. */
export function filesOf(dt: TransferLike | null | undefined): File[] {
  const out: File[] = [];
  const add = (f: File | null) => {
    if (!f) return;
    if (out.some((o) => o === f || (o.name === f.name && o.size === f.size && o.type === f.type))) return;
    out.push(f);
  };
  const items = dt?.items;
  if (items) for (let i = 0; i < items.length; i++) if (items[i].kind === 'file') add(items[i].getAsFile());
  const files = dt?.files;
  if (files) for (let i = 0; i < files.length; i++) add(files[i]);
  return out;
}

const read = (dt: TransferLike | null | undefined, type: string): string => {
  try {
    return dt?.getData(type) ?? '';
  } catch {
    return '';
  }
};
export const textOf = (dt: TransferLike | null | undefined): string => read(dt, 'text/plain');
export const htmlOf = (dt: TransferLike | null | undefined): string => read(dt, 'text/html');

export function contentOf(dt: TransferLike | null | undefined): ClipContent {
  return { files: filesOf(dt), html: htmlOf(dt), text: textOf(dt) };
}

export function classify(c: ClipContent, isImage: (f: File) => boolean): ClipKind {
  if (c.files.length) return c.files.some(isImage) ? 'image' : 'files';
  const raw = decodeRaw(c.html);
  if (raw && Array.isArray(raw.nodes) && raw.nodes.length) return 'graph';
  const t = (c.text ?? '').trim();
  if (isDataImage(t)) return 'image-data';
  if (isImageUrl(t)) return 'image-url';
  return t ? 'text' : 'empty';
}

/** The image admission's first test, for callers without one: a picture by its type or name. */
export const looksLikeImage = (f: File): boolean =>
  /^image\/(png|jpe?g|webp|gif|avif|bmp|svg\+xml)$/i.test(f.type) || (!f.type && IMAGE_EXT.test(f.name));

export const QVUClipboardKind = Object.freeze({ classify, isImageUrl, isDataImage, filesOf, textOf, htmlOf });
