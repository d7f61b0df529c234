/**
 * The decisions of re-encoding, apart from the platform calls, so the worker
 * and the main-thread path agree: the target size, the output type, and what
 * to do when an encoder answers with another type than the one asked for.
 */

export const THUMB_QUALITY = 0.72;
export const FALLBACK_TYPE = 'image/jpeg';
/** Rows of a main-thread draw per slice: small enough that no slice blocks the page for long. */
export const MAIN_THREAD_ROW_PIXELS = 1_500_000;

export interface FitSize {
  w: number;
  h: number;
  scaled: boolean;
}

/** The size at most `edge` on the longer side (1×1 at least); unchanged when both sides fit. */
export function fitSize(w: number, h: number, edge: number): FitSize {
  const W = Math.max(1, Math.round(w) || 1);
  const H = Math.max(1, Math.round(h) || 1);
  if (!(edge > 0) || (W <= edge && H <= edge)) return { w: W, h: H, scaled: false };
  const s = edge / Math.max(W, H);
  return { w: Math.max(1, Math.round(W * s)), h: Math.max(1, Math.round(H * s)), scaled: true };
}

/** JPEG for "jpeg" and for JPEG or WebP input (a photo stays a photo); else PNG, which keeps transparency. */
export function outputType(format: unknown, inputType: string): string {
  const t = String(inputType).toLowerCase();
  if (format === 'jpeg' || t === 'image/jpeg' || t === 'image/jpg' || t === 'image/webp') return 'image/jpeg';
  return 'image/png';
}

/** Quality in (0, 1], else the default. */
export function clampQuality(q: unknown, fallback: number): number {
  return typeof q === 'number' && q > 0 && q <= 1 ? q : fallback;
}

export type Encoder = (type: string, quality: number) => Promise<Blob>;

/**
 * Encodes, and when the encoder returned another type than asked (an engine
 * without that encoder answers PNG without a word) encodes JPEG at the
 * thumbnail quality instead: a PNG of a photo is many times larger.
 */
export async function encodeChecked(encode: Encoder, type: string, quality: number): Promise<Blob> {
  const first = await encode(type, quality);
  if (encodedAsAsked(first, type) || type === FALLBACK_TYPE) return first;
  return encode(FALLBACK_TYPE, THUMB_QUALITY);
}

export function encodedAsAsked(blob: { type: string } | null | undefined, type: string): boolean {
  return !!blob && String(blob.type).toLowerCase() === type.toLowerCase();
}

/** Destination rows per slice when drawing on the main thread. */
export function rowsPerSlice(srcW: number, srcH: number, dstH: number): number {
  const srcRowsPerDst = Math.max(1, srcH / Math.max(1, dstH));
  return Math.max(1, Math.floor(MAIN_THREAD_ROW_PIXELS / Math.max(1, srcW * srcRowsPerDst)));
}

/** A thumbnail job as the worker and the main-thread path take it. */
export interface ThumbJob {
  /** The picture: its bytes or an address to fetch (data: URLs too). */
  src: Blob | string;
  edge: number;
  /** Output type; unset: by the input's type and `format`. */
  type?: string;
  format?: string;
  quality: number;
  /** Encode even when the picture already fits. */
  force?: boolean;
}

export type ThumbAnswer =
  | { ok: true; fits: true; w: number; h: number }
  | { ok: true; fits: false; blob: Blob; w: number; h: number }
  | { ok: false; error: string };
