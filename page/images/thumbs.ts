/**
 * Display thumbnails: what node cards and the canvas draw instead of full
 * pictures. Two caches (512 and 256 px on the longer side) keyed by what the
 * picture is — a reference's display key, or a hash of a long text's whole
 * content — filled by a small queue that works in idle time, and the rule
 * that picks a source for an on-screen size.
 */
import type { ThumbAnswer, ThumbJob } from './encode';
import { THUMB_QUALITY } from './encode';
import { displayKey, isDataUrl, isHttpUrl, isImageRef, type ImageRef } from './value';

export const LARGE_EDGE = 512;
export const LARGE_MAX = 300;
export const SMALL_EDGE = 256;
export const SMALL_MAX = 200;
export const JOBS_PER_CACHE = 2;
/** Data URLs longer than this are never drawn as thumbnails. */
export const HUGE_DATA_URL = 524288;
/** Largest on-screen need a large thumbnail still serves: max(1200, 2 × 512). */
export const LARGE_SERVES = Math.max(1200, 2 * LARGE_EDGE);
export const IDLE_TIMEOUT_MS = 1200;
export const NO_IDLE_DELAY_MS = 60;
export const FAIL_LOG_MAX = 20;
export const THUMB_TYPE = 'image/webp';
const SHORT_KEY_CHARS = 64;
const HASH_MEMO = 256;

export const isHugeDataUrl = (v: unknown): boolean => isDataUrl(v) && v.length > HUGE_DATA_URL;

/**
 * A 64-bit hash of every character of a text, with its length: two texts
 * that only share their length, head and tail get different keys.
 */
export function contentKey(text: string): string {
  let a = 0x811c9dc5;
  let b = 0x9e3779b9;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    a = Math.imul(a ^ c, 16777619);
    b = Math.imul(b ^ c, 0x5bd1e995);
    b ^= b >>> 15;
  }
  b = Math.imul(b ^ (b >>> 13), 0xc2b2ae35);
  return 'h:' + text.length.toString(36) + ':' + (a >>> 0).toString(36) + '.' + ((b ^ (b >>> 16)) >>> 0).toString(36);
}

const isCacheUrl = (s: string): boolean => s.includes('/__qvu_cache__/');

/** Thumbnail keys of image values; long texts are hashed once and remembered for a while. */
export function createThumbKeys(refByUrl: (url: string) => ImageRef | null | undefined = () => null) {
  const memo = new Map<string, string>();
  return function keyOf(value: unknown): string {
    if (isImageRef(value)) return 'ref:' + displayKey(value);
    if (typeof value !== 'string' || !value) return '';
    if (value.startsWith('blob:')) {
      const ref = refByUrl(value);
      if (ref) return 'ref:' + displayKey(ref);
    }
    if (value.length > SHORT_KEY_CHARS) {
      let k = memo.get(value);
      if (k === undefined) {
        k = contentKey(value);
        if (memo.size >= HASH_MEMO) memo.delete(memo.keys().next().value as string);
        memo.set(value, k);
      }
      return k;
    }
    return value.startsWith('blob:') || isCacheUrl(value) || isHttpUrl(value) ? value : '';
  };
}

type Schedule = (fn: () => void) => void;

export const idleSchedule: Schedule = (fn) => {
  const ric = (globalThis as { requestIdleCallback?: (f: () => void, o: { timeout: number }) => unknown })
    .requestIdleCallback;
  if (typeof ric === 'function') ric(fn, { timeout: IDLE_TIMEOUT_MS });
  else setTimeout(fn, NO_IDLE_DELAY_MS);
};

export interface DisplayThumbsDeps {
  edge: number;
  cacheMax: number;
  concurrency?: number;
  /** Re-encoding (worker first, the page thread otherwise). */
  thumb: (job: ThumbJob) => Promise<ThumbAnswer>;
  /** Bytes of a source (object URL, data URL, http URL). */
  blobOf: (src: string) => Promise<Blob | null>;
  /** The desktop store's own thumbnail of a stored blob, when it has one. */
  nativeThumb?: (key: string, edge: number) => Promise<string | null>;
  /** A thumbnail made here, for the desktop store to keep. */
  save?: (key: string, blob: Blob) => void;
  /** Something new can be drawn. */
  bump?: () => void;
  /** Sources that may be gone soon (cache-storage addresses): never kept as their own thumbnail. */
  isTransient?: (src: string) => boolean;
  log?: (line: string) => void;
  schedule?: Schedule;
  createUrl?: (blob: Blob) => string;
  revokeUrl?: (url: string) => void;
}

export function createDisplayThumbs(deps: DisplayThumbsDeps) {
  const cache = new Map<string, string>();
  const owned = new Set<string>();
  const pending = new Set<string>();
  const waiting: { key: string; src: string }[] = [];
  const limit = deps.concurrency ?? JOBS_PER_CACHE;
  const schedule = deps.schedule ?? idleSchedule;
  const createUrl = deps.createUrl ?? ((b: Blob) => URL.createObjectURL(b));
  const revokeUrl = deps.revokeUrl ?? ((u: string) => URL.revokeObjectURL(u));
  let running = 0;
  let scheduled = false;
  let failLines = 0;

  function set(key: string, url: string): void {
    const old = cache.get(key);
    if (old !== undefined) cache.delete(key);
    if (old && old !== url && owned.delete(old)) revokeUrl(old);
    while (cache.size >= deps.cacheMax && cache.size > 0) {
      const [k, u] = cache.entries().next().value as [string, string];
      cache.delete(k);
      if (owned.delete(u)) revokeUrl(u);
    }
    cache.set(key, url);
  }

  function bump(): void {
    try {
      deps.bump?.();
    } catch {
      /* a view's redraw must not stop the queue */
    }
  }

  function fail(stage: string, key: string, src: string): void {
    if (failLines < FAIL_LOG_MAX) {
      failLines += 1;
      deps.log?.(`thumb-fail ${stage} key=${key.slice(0, 40)} src=${src.slice(0, 32)} len=${src.length}`);
    }
    if (!deps.isTransient?.(src) && !isHugeDataUrl(src)) {
      set(key, src);
      bump();
    }
  }

  async function job(key: string, src: string): Promise<void> {
    if (deps.nativeThumb) {
      try {
        const url = await deps.nativeThumb(key, deps.edge);
        if (url) {
          set(key, url);
          bump();
          return;
        }
      } catch {
        /* made here instead */
      }
    }
    let stage = 'fetch';
    try {
      const blob = await deps.blobOf(src);
      if (!blob) return fail(stage, key, src);
      stage = 'encode';
      const huge = isHugeDataUrl(src);
      const a = await deps.thumb({ src: blob, edge: deps.edge, type: THUMB_TYPE, quality: THUMB_QUALITY, force: huge });
      if (!a.ok) return fail(stage, key, src);
      if (a.fits) set(key, src);
      else {
        const url = createUrl(a.blob);
        owned.add(url);
        set(key, url);
        try {
          deps.save?.(key, a.blob);
        } catch {
          /* kept in memory all the same */
        }
      }
      bump();
    } catch {
      fail(stage, key, src);
    }
  }

  function drain(): void {
    scheduled = false;
    while (running < limit && waiting.length) {
      const next = waiting.shift()!;
      running += 1;
      void job(next.key, next.src).finally(() => {
        running -= 1;
        pending.delete(next.key);
        if (waiting.length) kick();
      });
    }
  }

  function kick(): void {
    if (scheduled) return;
    scheduled = true;
    schedule(drain);
  }

  return {
    edge: deps.edge,
    /** Asks for a thumbnail of `src` under `key`; false when there is one, one is on its way, or nothing to make. */
    queue(key: string, src: unknown): boolean {
      if (!key || typeof src !== 'string' || !src || cache.has(key) || pending.has(key)) return false;
      pending.add(key);
      waiting.push({ key, src });
      kick();
      return true;
    },
    get: (key: string): string | undefined => (key ? cache.get(key) : undefined),
    /** A thumbnail found elsewhere (the desktop store's folder). */
    put: (key: string, url: string) => set(key, url),
    forget(keys: Iterable<string>): void {
      for (const k of keys) {
        const u = cache.get(k);
        cache.delete(k);
        if (u && owned.delete(u)) revokeUrl(u);
      }
    },
    stats: () => ({ queued: waiting.length, running, cached: cache.size }),
  };
}

export type DisplayThumbs = ReturnType<typeof createDisplayThumbs>;

export interface ThumbPickDeps {
  large: DisplayThumbs;
  small?: DisplayThumbs | null;
  keyOf: (value: unknown) => string;
  /** The display source of a value ("" while a reference loads). */
  resolveImg: (value: unknown) => unknown;
  devicePixelRatio?: () => number;
}

const isSvg = (v: unknown): boolean =>
  typeof v === 'string' && (v.startsWith('data:image/svg+xml') || /\.svg(?:[?#]|$)/i.test(v));

export function createThumbPick(deps: ThumbPickDeps) {
  const { large, small, keyOf } = deps;
  const dpr = deps.devicePixelRatio ?? (() => (typeof devicePixelRatio === 'number' ? devicePixelRatio : 1) || 1);
  const resolved = (value: unknown): string => {
    const s = deps.resolveImg(value);
    return typeof s === 'string' ? s : '';
  };

  return {
    keyOf,
    /** What to draw for `value` shown `width` px wide at zoom `scale`; "" until something fit is ready. */
    srcForNode(value: unknown, width: number, scale = 1): string {
      const need = (Number(width) || 0) * (Number(scale) || 1) * dpr();
      const key = keyOf(value);
      if (small && need <= SMALL_EDGE) {
        const hit = small.get(key);
        if (hit) return hit;
        const src = resolved(value);
        if (!isHttpUrl(src)) small.queue(key, src);
        return large.get(key) ?? (isHttpUrl(src) ? src : '');
      }
      if (need <= LARGE_SERVES) {
        const hit = large.get(key);
        if (hit) return hit;
      }
      const src = resolved(value);
      if (isHttpUrl(src)) return src;
      if (key && !large.get(key)) {
        large.queue(key, src);
        return '';
      }
      return src;
    },
    /** A thumbnail URL of the value, or its source while one is made (null for a huge data URL). */
    displayThumbOf(value: unknown): unknown {
      if (isSvg(value)) return value;
      const key = keyOf(value);
      if (!key) return value ?? null;
      const hit = large.get(key) ?? small?.get(key);
      if (hit) return hit;
      const src = resolved(value);
      large.queue(key, src);
      if (isHugeDataUrl(src)) return null;
      return isImageRef(value) ? src : value;
    },
    /** A freshly stored reference: its thumbnail is made from the bytes already at hand. */
    prime(value: unknown, dataUrl: string): void {
      large.queue(keyOf(value), dataUrl);
    },
  };
}

export const QVUImageDisplayThumb = Object.freeze({ create: createDisplayThumbs, contentKey, createThumbKeys });
export const QVUImageThumbPick = Object.freeze({ create: createThumbPick });
