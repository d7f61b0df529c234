/**
 * A service answer that carries the picture itself (`b64_json` or a data URL)
 * read into bytes: size and pixel caps, the real type from the bytes (PNG,
 * JPEG or WebP only), and a check that the picture is whole. The base64 text
 * never leaves this module: the body handed back has it removed.
 */
import { sniffImageType } from './sniff';

/** Decoded bytes at most. */
export const MAX_PICTURE_BYTES = 50 * 1024 * 1024;
/** Pixels at most, read from the picture's header before anything decodes it. */
export const MAX_PICTURE_PIXELS = 100_000_000;
/** Base64 characters that can hold at most MAX_PICTURE_BYTES. */
export const MAX_BASE64_CHARS = Math.ceil(MAX_PICTURE_BYTES / 3) * 4;
/** A whole answer larger than this cannot hold an allowed picture (JSON and whitespace around it). */
export const MAX_ANSWER_BYTES = MAX_BASE64_CHARS + 1024 * 1024;

export const PICTURE_TEXTS = Object.freeze({
  tooBig: '上游返回的图片超过 50 MB 上限；已拒绝保存',
  tooManyPixels: '上游返回的图片超过 1 亿像素上限；已拒绝保存',
  notImage: '上游返回的数据不是 PNG、JPEG 或 WebP 图片；已拒绝保存',
  broken: '上游返回的图片数据不完整或无效（Base64 被截断？）；已拒绝保存',
  none: '上游未返回图片数据（b64_json）；已拒绝保存',
  badJson: '上游返回的内容无法解析；已拒绝保存',
});

export type PictureType = 'image/png' | 'image/jpeg' | 'image/webp';

export interface PictureInfo {
  type: PictureType;
  width: number;
  height: number;
}

export type PictureRead =
  | { ok: true; bytes: Uint8Array; info: PictureInfo }
  | { ok: false; error: string; errorType: 'too-big' | 'not-image' | 'broken' };

const u16be = (b: Uint8Array, i: number) => (b[i] << 8) | b[i + 1];
const u16le = (b: Uint8Array, i: number) => b[i] | (b[i + 1] << 8);
const u24le = (b: Uint8Array, i: number) => b[i] | (b[i + 1] << 8) | (b[i + 2] << 16);
const u32be = (b: Uint8Array, i: number) => ((b[i] << 24) >>> 0) + ((b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]);
const u32le = (b: Uint8Array, i: number) => (b[i] | (b[i + 1] << 8) | (b[i + 2] << 16)) + ((b[i + 3] << 24) >>> 0);
const ascii = (b: Uint8Array, at: number, t: string) => {
  if (b.length < at + t.length) return false;
  for (let i = 0; i < t.length; i++) if (b[at + i] !== t.charCodeAt(i)) return false;
  return true;
};

function pngInfo(b: Uint8Array): PictureInfo | null {
  if (b.length < 33 || !ascii(b, 12, 'IHDR')) return null;
  const width = u32be(b, 16);
  const height = u32be(b, 20);
  // A whole PNG ends with its IEND chunk (some writers pad a few bytes after it).
  const tail = b.subarray(Math.max(0, b.length - 32));
  let whole = false;
  for (let i = tail.length - 8; i >= 0 && !whole; i--) whole = ascii(tail, i, 'IEND');
  return whole ? { type: 'image/png', width, height } : null;
}

function jpegInfo(b: Uint8Array): PictureInfo | null {
  let i = 2;
  let size: { w: number; h: number } | null = null;
  while (i + 4 <= b.length && !size) {
    if (b[i] !== 0xff) return null;
    const m = b[i + 1];
    if (m === 0xff) {
      i += 1;
      continue;
    }
    if (m === 0xd8 || m === 0x01 || (m >= 0xd0 && m <= 0xd7)) {
      i += 2;
      continue;
    }
    const len = u16be(b, i + 2);
    if (len < 2) return null;
    if (m >= 0xc0 && m <= 0xcf && m !== 0xc4 && m !== 0xc8 && m !== 0xcc) {
      if (i + 9 > b.length) return null;
      size = { h: u16be(b, i + 5), w: u16be(b, i + 7) };
    }
    i += 2 + len;
  }
  if (!size) return null;
  // A whole JPEG ends with its end-of-image marker (padding after it is tolerated).
  let end = b.length;
  while (end > 2 && b[end - 1] === 0 && b.length - end < 64) end--;
  if (b[end - 2] !== 0xff || b[end - 1] !== 0xd9) return null;
  return { type: 'image/jpeg', width: size.w, height: size.h };
}

function webpInfo(b: Uint8Array): PictureInfo | null {
  if (b.length < 30 || u32le(b, 4) + 8 > b.length) return null;
  if (ascii(b, 12, 'VP8 ') && b[23] === 0x9d && b[24] === 0x01 && b[25] === 0x2a)
    return { type: 'image/webp', width: u16le(b, 26) & 0x3fff, height: u16le(b, 28) & 0x3fff };
  if (ascii(b, 12, 'VP8L') && b[20] === 0x2f) {
    const bits = u32le(b, 21);
    return { type: 'image/webp', width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
  }
  if (ascii(b, 12, 'VP8X')) return { type: 'image/webp', width: u24le(b, 24) + 1, height: u24le(b, 27) + 1 };
  return null;
}

/** The types a service may send; anything else (GIF, SVG, text…) is refused. */
const ALLOWED = new Set(['image/png', 'image/jpeg', 'image/webp']);

/** Type and size of a whole PNG, JPEG or WebP; null for anything else or a cut-off picture. */
export function pictureInfo(b: Uint8Array): PictureInfo | null {
  const type = sniffImageType(b);
  const info =
    type === 'image/png'
      ? pngInfo(b)
      : type === 'image/jpeg'
        ? jpegInfo(b)
        : type === 'image/webp'
          ? webpInfo(b)
          : null;
  return info && info.width > 0 && info.height > 0 ? info : null;
}

const B64_CHARS = /^[A-Za-z0-9+/]*={0,2}$/;
const B64URL_CHARS = /^[A-Za-z0-9_-]*={0,2}$/;

type FromBase64 = (s: string, o?: { alphabet?: string; lastChunkHandling?: string }) => Uint8Array;

/** Bytes of a base64 text (standard or URL alphabet); null when it is no valid base64. */
export function decodeBase64(text: string): Uint8Array | null {
  const s = /\s/.test(text) ? text.replace(/\s+/g, '') : text;
  const url = !B64_CHARS.test(s);
  if (url && !B64URL_CHARS.test(s)) return null;
  const padded = s.endsWith('=');
  if (s.length % 4 === 1 || (padded && s.length % 4 !== 0)) return null;
  const from = (Uint8Array as unknown as { fromBase64?: FromBase64 }).fromBase64;
  try {
    if (typeof from === 'function')
      return from(s, { alphabet: url ? 'base64url' : 'base64', lastChunkHandling: 'loose' });
    const std = url ? s.replace(/-/g, '+').replace(/_/g, '/') : s;
    const bin = atob(std + '='.repeat((4 - (std.length % 4)) % 4));
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  } catch {
    return null;
  }
}

/** One base64 picture text read under the caps. */
export function readPictureText(text: string): PictureRead {
  if (text.length > MAX_BASE64_CHARS + 4096) return { ok: false, error: PICTURE_TEXTS.tooBig, errorType: 'too-big' };
  const bytes = decodeBase64(text);
  if (!bytes || !bytes.length) {
    return { ok: false, error: PICTURE_TEXTS.broken, errorType: 'broken' };
  }
  if (bytes.length > MAX_PICTURE_BYTES) return { ok: false, error: PICTURE_TEXTS.tooBig, errorType: 'too-big' };
  if (!ALLOWED.has(sniffImageType(bytes))) return { ok: false, error: PICTURE_TEXTS.notImage, errorType: 'not-image' };
  const info = pictureInfo(bytes);
  if (!info) return { ok: false, error: PICTURE_TEXTS.broken, errorType: 'broken' };
  if (info.width * info.height > MAX_PICTURE_PIXELS)
    return { ok: false, error: PICTURE_TEXTS.tooManyPixels, errorType: 'too-big' };
  return { ok: true, bytes, info };
}

const DATA_URL = /^data:([^;,]*)((?:;[^;,]*)*?);base64,/i;

/** The picture text of an answer's first item: its `b64_json`, else a base64 data URL in `url`; null when none. */
function pictureTextOf(first: Record<string, unknown>): { text: string; field: 'b64_json' | 'url' } | null {
  if (typeof first.b64_json === 'string' && first.b64_json) return { text: first.b64_json, field: 'b64_json' };
  const url = typeof first.url === 'string' ? first.url.trimStart() : '';
  const m = DATA_URL.exec(url.slice(0, 256));
  if (m) return { text: url.slice(m[0].length), field: 'url' };
  return null;
}

/** What an answer became: its body without the base64 text, and the picture read from it. */
export interface AnswerRead {
  body: unknown;
  picture: PictureRead | null;
}

const isRecord = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

/**
 * An answer's text read: the first item's picture decoded and checked, and
 * the body with every item's picture text taken out (so nothing later can log
 * or store it). An answer without a picture text comes back as it is.
 */
export function readPictureAnswer(text: string): AnswerRead {
  let body: unknown;
  try {
    body = text ? JSON.parse(text) : null;
  } catch {
    return { body: null, picture: null };
  }
  const data = isRecord(body) && Array.isArray(body.data) ? body.data : null;
  if (!data || !data.length || !isRecord(data[0])) return { body, picture: null };
  const found = pictureTextOf(data[0]);
  const picture = found ? readPictureText(found.text) : null;
  (body as Record<string, unknown>).data = data.map((el) => {
    if (!isRecord(el)) return el;
    const f = pictureTextOf(el);
    if (!f) return el;
    const { [f.field]: _gone, ...rest } = el;
    return { ...rest, [f.field]: '' };
  });
  return { body, picture };
}

export type PictureBlobRead =
  | { ok: true; blob: Blob; info: PictureInfo }
  | { ok: false; error: string; errorType: 'too-big' | 'not-image' | 'broken' };

export interface AnswerBlobRead {
  body: unknown;
  picture: PictureBlobRead | null;
}

/** The worker's message for a picture answer, and its reply. */
export interface PictureJob {
  id: number;
  pictureAnswer: Blob;
}
export interface PictureReply {
  id: number;
  read: AnswerBlobRead;
}

/** Reads an answer's bytes (in the worker, or here as the fallback). */
export async function readAnswerBlob(answer: Blob): Promise<AnswerBlobRead> {
  if (answer.size > MAX_ANSWER_BYTES)
    return { body: null, picture: { ok: false, error: PICTURE_TEXTS.tooBig, errorType: 'too-big' } };
  const r = readPictureAnswer(await answer.text());
  if (!r.picture) return { body: r.body, picture: null };
  if (!r.picture.ok) return { body: r.body, picture: r.picture };
  const { bytes, info } = r.picture;
  return { body: r.body, picture: { ok: true, blob: new Blob([bytes as BlobPart], { type: info.type }), info } };
}

export const QVUPictureAnswer = Object.freeze({
  MAX_PICTURE_BYTES,
  MAX_PICTURE_PIXELS,
  decodeBase64,
  pictureInfo,
  readPictureText,
  readPictureAnswer,
});
