/**
 * The image value every node field, result item and gallery record holds, and
 * the small pure helpers around it: classification, display keys, hashes and
 * data-URL bytes. No storage here.
 */
import { BIG_VALUE_CHARS, isBigDataUrl } from '../document/history';

export { BIG_VALUE_CHARS, isBigDataUrl };

export type BlobRef = { __blob: string };
export type FileRef = { __file: string };
export type CacheRef = { __cache: string };
export type IdbRef = { __idb: string };
export type ImageRef = BlobRef | FileRef | CacheRef;
export type ImageValue = string | ImageRef | IdbRef;

const isPlainObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v !== '';

/** A blob, file or cache reference (the legacy `__idb` form is not one: it needs migrating first). */
export function isImageRef(v: unknown): v is ImageRef {
  return isPlainObject(v) && (nonEmpty(v.__blob) || nonEmpty(v.__file) || nonEmpty(v.__cache));
}

export function isIdbRef(v: unknown): v is IdbRef {
  return isPlainObject(v) && nonEmpty(v.__idb);
}

/** "b:" key, "f:" path or "c:" url; "" for anything that is not a reference. */
export function displayKey(v: unknown): string {
  if (!isPlainObject(v)) return '';
  if (nonEmpty(v.__blob)) return 'b:' + v.__blob;
  if (nonEmpty(v.__file)) return 'f:' + v.__file;
  if (nonEmpty(v.__cache)) return 'c:' + v.__cache;
  return '';
}

/** The reference a display key stands for. */
export function refOfDisplayKey(k: string): ImageRef | null {
  const body = k.slice(2);
  if (!body) return null;
  if (k.startsWith('b:')) return { __blob: body };
  if (k.startsWith('f:')) return { __file: body };
  if (k.startsWith('c:')) return { __cache: body };
  return null;
}

// Node data is JSON; the cap only stops a malformed plugin value from recursing forever.
const MAX_DEPTH = 64;

/** Calls `visit` for every object and string inside; `visit` answering true stops the walk. */
export function walkValues(v: unknown, visit: (x: unknown) => boolean | void, depth = 0): boolean {
  if (visit(v) === true) return true;
  if (!v || typeof v !== 'object' || depth > MAX_DEPTH) return false;
  if (Array.isArray(v)) {
    for (const x of v) if (walkValues(x, visit, depth + 1)) return true;
    return false;
  }
  for (const k in v) if (walkValues((v as Record<string, unknown>)[k], visit, depth + 1)) return true;
  return false;
}

export function containsBigDataUrl(v: unknown): boolean {
  return walkValues(v, (x) => isBigDataUrl(x));
}

/** Display keys of every reference inside a structure. */
export function collectRefKeys(v: unknown, into: Set<string> = new Set()): Set<string> {
  walkValues(v, (x) => {
    const k = displayKey(x);
    if (k) into.add(k);
  });
  return into;
}

/** FNV-1a, 32 bits, unsigned: over bytes, or over the characters of a text. */
export function fnv1a(input: Uint8Array | string): number {
  let h = 2166136261;
  if (typeof input === 'string') {
    for (let i = 0; i < input.length; i++) h = Math.imul(h ^ input.charCodeAt(i), 16777619);
  } else {
    for (let i = 0; i < input.length; i++) h = Math.imul(h ^ input[i], 16777619);
  }
  return h >>> 0;
}

/** The djb2 variant that names "ref_" keys. */
export function djb2(text: string): string {
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) + text.charCodeAt(i)) | 0;
  return (h >>> 0).toString(36);
}

/** The sampled hash that names cache-storage entries (older versions wrote them this way). */
export function sampledHash(text: string): string {
  const step = Math.max(1, Math.floor(text.length / 256));
  let h = 5381;
  for (let i = 0; i < text.length; i += step) h = (Math.imul(h, 33) + text.charCodeAt(i)) | 0;
  h = (Math.imul(h, 33) + ((text.length * 2) & 65535)) | 0;
  return (h >>> 0).toString(36);
}

export interface ParsedDataUrl {
  mime: string;
  base64: boolean;
  payload: string;
}

/** "data:" + optional mime + optional ";base64" + "," + payload; null for anything else. */
export function parseDataUrl(url: unknown): ParsedDataUrl | null {
  if (typeof url !== 'string' || !url.startsWith('data:')) return null;
  const comma = url.indexOf(',');
  if (comma < 0) return null;
  const head = url.slice(5, comma);
  const parts = head.split(';');
  const base64 = parts.some((p) => p.trim().toLowerCase() === 'base64');
  const mime = parts[0].trim().toLowerCase();
  return { mime: mime || 'image/png', base64, payload: url.slice(comma + 1) };
}

type B64 = { fromBase64?: (s: string) => Uint8Array };
type ToB64 = { toBase64?: () => string };

function base64Bytes(payload: string): Uint8Array | null {
  let clean = payload;
  try {
    if (/[\s%]/.test(payload)) clean = decodeURIComponent(payload).replace(/\s+/g, '');
  } catch {
    return null;
  }
  const native = (Uint8Array as unknown as B64).fromBase64;
  try {
    if (native) return native(clean);
  } catch {
    // fall through: atob is more lenient about padding
  }
  try {
    const bin = atob(clean);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  } catch {
    return null;
  }
}

function percentBytes(payload: string): Uint8Array {
  const out: number[] = [];
  for (let i = 0; i < payload.length; i++) {
    const c = payload.charCodeAt(i);
    if (c === 37 && i + 2 < payload.length && /^[0-9a-fA-F]{2}$/.test(payload.slice(i + 1, i + 3))) {
      out.push(parseInt(payload.slice(i + 1, i + 3), 16));
      i += 2;
    } else if (c < 128) {
      out.push(c);
    } else {
      for (const b of new TextEncoder().encode(payload[i])) out.push(b);
    }
  }
  return Uint8Array.from(out);
}

/** The bytes and type a data URL carries; null when it is none or cannot be decoded. */
export function dataUrlBytes(url: unknown): { bytes: Uint8Array; mime: string } | null {
  const p = parseDataUrl(url);
  if (!p) return null;
  const bytes = p.base64 ? base64Bytes(p.payload) : percentBytes(p.payload);
  return bytes ? { bytes, mime: p.mime } : null;
}

export function bytesToBase64(bytes: Uint8Array): string {
  const native = (bytes as unknown as ToB64).toBase64;
  if (typeof native === 'function') return native.call(bytes);
  let s = '';
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK)
    s += String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK) as unknown as number[]);
  return btoa(s);
}

/** A Blob-like value with a numeric size: what the image store keeps. */
export function isBlobLike(v: unknown): v is Blob {
  return (
    !!v &&
    typeof v === 'object' &&
    typeof (v as Blob).size === 'number' &&
    typeof (v as Blob).arrayBuffer === 'function'
  );
}

export function isDataUrl(v: unknown): v is string {
  return typeof v === 'string' && v.startsWith('data:');
}

export function isHttpUrl(v: unknown): v is string {
  return typeof v === 'string' && (v.startsWith('http://') || v.startsWith('https://'));
}

/** Work on large pictures is cut into slices this big, with the event loop let in between. */
export const SLICE_BYTES = 512 * 1024;
const yieldTask = () => new Promise<void>((r) => setTimeout(r, 0));

/** `fnv1a` over bytes, in slices for large inputs. */
export async function fnv1aSliced(bytes: Uint8Array): Promise<number> {
  let h = 2166136261;
  for (let start = 0; start < bytes.length; start += SLICE_BYTES) {
    if (start > 0) await yieldTask();
    const end = Math.min(bytes.length, start + SLICE_BYTES);
    for (let i = start; i < end; i++) h = Math.imul(h ^ bytes[i], 16777619);
  }
  return h >>> 0;
}

/** `dataUrlBytes` for large base64 data URLs, decoded in slices. */
export async function dataUrlBytesSliced(url: unknown): Promise<{ bytes: Uint8Array; mime: string } | null> {
  const p = parseDataUrl(url);
  if (!p) return null;
  const chars = Math.floor(SLICE_BYTES / 3) * 4;
  if (!p.base64 || p.payload.length <= chars || /[^A-Za-z0-9+/=]/.test(p.payload)) return dataUrlBytes(url);
  const parts: Uint8Array[] = [];
  let total = 0;
  for (let start = 0; start < p.payload.length; start += chars) {
    if (start > 0) await yieldTask();
    const part = base64Bytes(p.payload.slice(start, start + chars));
    if (!part) return null;
    parts.push(part);
    total += part.length;
  }
  const bytes = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    bytes.set(part, at);
    at += part.length;
  }
  return { bytes, mime: p.mime };
}
