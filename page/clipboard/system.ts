/**
 * The system clipboard: the page's clipboard API first, the desktop host's
 * clipboard commands where the page's own cannot reach (pictures and files
 * other programs copied, writes the web view refuses).
 */
import { errorText, hasHostBridge, invoke } from '../platform/bridge';
import { isHostRoute, readHostRoute } from '../platform/hostRoute';
import { extensionOfType, imageFileNameOf, sniffImageType } from '../images/sniff';
import type { ClipCopies } from './copies';
import type { ClipContent } from './kind';
import { htmlFor, plainFor, type ClipRecord } from './record';

const clip = (): Clipboard | null =>
  typeof navigator !== 'undefined' && navigator.clipboard ? navigator.clipboard : null;
const hasItems = () => typeof ClipboardItem !== 'undefined';

/** Both flavours into a copy event; answers whether both could be set. */
export function writeToEvent(e: ClipboardEvent, r: ClipRecord): boolean {
  const dt = e.clipboardData;
  if (!dt) return false;
  try {
    dt.setData('text/plain', plainFor(r));
    dt.setData('text/html', htmlFor(r));
    return dt.getData('text/html') !== '' || dt.types.includes('text/html');
  } catch {
    return false;
  }
}

/** The record to the system clipboard: HTML and text, else text alone, else through the host. */
export async function writeGraph(r: ClipRecord, copies: Pick<ClipCopies, 'noteWritten'>): Promise<boolean> {
  const plain = plainFor(r);
  const c = clip();
  if (c && typeof c.write === 'function' && hasItems()) {
    try {
      const html = htmlFor(r);
      await c.write([
        new ClipboardItem({
          'text/html': new Blob([html], { type: 'text/html' }),
          'text/plain': new Blob([plain], { type: 'text/plain' }),
        }),
      ]);
      copies.noteWritten(plain, r);
      return true;
    } catch {
      /* next way */
    }
  }
  if (c && typeof c.writeText === 'function') {
    try {
      await c.writeText(plain);
      copies.noteWritten(plain, r);
      return true;
    } catch {
      /* next way */
    }
  }
  if (hasHostBridge()) {
    try {
      await invoke('clipboard_write_text', { text: plain });
      copies.noteWritten(plain, r);
      return true;
    } catch {
      /* every way failed */
    }
  }
  return false;
}

/** Text to the clipboard: the page's clipboard API, else a selected hidden field and the copy command. */
export async function copyText(text: string): Promise<boolean> {
  const c = clip();
  if (c && typeof c.writeText === 'function') {
    try {
      await c.writeText(text);
      return true;
    } catch {
      /* the old way below */
    }
  }
  if (typeof document === 'undefined') return false;
  const ta = document.createElement('textarea');
  ta.value = text;
  ta.setAttribute('readonly', '');
  ta.style.cssText = 'position:fixed;left:-9999px;top:0;opacity:0';
  document.body.appendChild(ta);
  try {
    ta.select();
    return document.execCommand('copy');
  } catch {
    return false;
  } finally {
    ta.remove();
  }
}

/** The page's clipboard API read: HTML, text and the first picture of each item. */
export async function readSystemClip(): Promise<ClipContent | null> {
  const c = clip();
  if (!c || typeof c.read !== 'function') return null;
  try {
    const items = await c.read();
    const out: { files: File[]; html: string; text: string } = { files: [], html: '', text: '' };
    for (const it of items) {
      if (!out.html && it.types.includes('text/html')) out.html = await (await it.getType('text/html')).text();
      if (!out.text && it.types.includes('text/plain')) out.text = await (await it.getType('text/plain')).text();
      const img = it.types.find((t) => t.startsWith('image/'));
      if (img) {
        const blob = await it.getType(img);
        const name = await imageFileNameOf(blob, 'clipboard-' + Date.now());
        out.files.push(new File([blob], name, { type: blob.type || img }));
      }
    }
    return out;
  } catch {
    return null;
  }
}

// ---- the desktop host's clipboard ----

const b64Bytes = (b64: string): Uint8Array => {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
};

async function blobBase64(blob: Blob): Promise<string> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

let lastReason = '';

/**
 * The host's answer as a file: an image (a PNG), or a copied file with its type and name. The
 * bytes come behind a one-time route, or as base64 in the older shapes. A name the file lacks
 * takes the extension its bytes call for.
 */
export async function fileOfAnswer(
  v: unknown,
  now = Date.now(),
  readRoute: (route: string) => Promise<Blob> = readHostRoute,
): Promise<File | null> {
  if (!v || typeof v !== 'object') return null;
  const a = v as Record<string, unknown>;
  const text = (x: unknown) => (typeof x === 'string' && x ? x : '');
  const png = text(a.pngBase64 ?? a.png_base64);
  const b64 = png || text(a.bytesBase64 ?? a.bytes_base64);
  const route = isHostRoute(a.route) ? a.route : '';
  // The image shape has a size in pixels, the file shape a name.
  const isFile = route ? typeof a.name === 'string' : !png;
  let bytes: Uint8Array;
  if (route) bytes = new Uint8Array(await (await readRoute(route)).arrayBuffer());
  else if (b64) bytes = b64Bytes(b64);
  else return null;
  const sniffed = sniffImageType(bytes);
  const type = isFile ? text(a.mime) || sniffed || 'application/octet-stream' : sniffed || 'image/png';
  const ext = extensionOfType(sniffed || type);
  let name = isFile ? text(a.name).split(/[\\/]/).pop() || '' : '';
  if (!name) name = 'clipboard-' + now + '.' + ext;
  else if (!/\.[^.]+$/.test(name)) name += '.' + ext;
  return new File([bytes as BlobPart], name, { type });
}

export const QVUNativeClipboard = Object.freeze({
  available: (): boolean => hasHostBridge(),
  lastReason: (): string => lastReason,
  async readImage(): Promise<File | null> {
    if (!hasHostBridge()) return null;
    try {
      const v = await invoke<unknown>('clipboard_read_image');
      lastReason = '';
      return await fileOfAnswer(v);
    } catch (e) {
      lastReason = errorText(e);
      console.warn('[qvu] 读取剪贴板图片失败：' + lastReason);
      return null;
    }
  },
  async readText(): Promise<string> {
    if (!hasHostBridge()) return '';
    try {
      const t = await invoke<unknown>('clipboard_read_text');
      return typeof t === 'string' ? t : '';
    } catch (e) {
      lastReason = errorText(e);
      return '';
    }
  },
  /** A PNG blob to the system clipboard through the host. */
  async writeImage(png: Blob): Promise<boolean> {
    if (!hasHostBridge()) return false;
    try {
      await invoke('clipboard_write_image', { pngBase64: await blobBase64(png) });
      return true;
    } catch (e) {
      lastReason = errorText(e);
      return false;
    }
  },
});
