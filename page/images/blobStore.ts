/**
 * QVUImageBlobStore: content-addressed image bytes on top of the page's object
 * store. A data URL is decoded before it is keyed and stored, so the same
 * picture reaches one key whether it came as a data URL or a Blob, and what is
 * stored is always a Blob that reads back with its size.
 */
import type { ObjectStore } from '../storage/idb';
import { OBJECT_KEY_PREFIXES } from '../lib/keys';
import { bytesToBase64, dataUrlBytes, dataUrlBytesSliced, fnv1a, fnv1aSliced, isBlobLike, isDataUrl } from './value';

export const PREFIX = OBJECT_KEY_PREFIXES.imageBlob;

export type PutResult =
  | { ok: true; key: string; deduped: true }
  | { ok: true; key: string; deduped: false; bytes: number }
  | { ok: false; error: 'bad-input' | 'idb-failed' | 'idb-throw' };

export interface BlobStoreStats {
  blobCacheSize: number;
  blobCacheMax: number;
  blobCacheBytes: number;
  blobCacheByteMax: number;
  readActive: number;
  readQueued: number;
  readMax: number;
}

export interface BlobStoreOptions {
  idb: Pick<ObjectStore, 'put' | 'get' | 'del'> | null | undefined;
  blobCacheMax?: number;
  blobCacheBytes?: number;
  readConcurrency?: number;
  /** Failures nobody is shown ("image" kind). */
  swallow?: (area: string, error: unknown) => void;
  /** Told every key a put answered, written or deduplicated. */
  onWrite?: (key: string) => void;
}

export interface BlobStore {
  put(input: unknown): Promise<PutResult>;
  getBlob(keyOrRef: unknown): Promise<Blob | null>;
  resolveDataUrl(keyOrRef: unknown): Promise<string>;
  resolveUrl(keyOrRef: unknown): Promise<string>;
  /** The object URL already made for a key, else "". */
  urlOf(keyOrRef: unknown): string;
  /** Revokes and forgets one key's object URL. */
  revoke(keyOrRef: unknown): void;
  revokeAll(): void;
  del(keyOrRef: unknown): Promise<boolean>;
  trim(maxBytes: number): number;
  stats(): BlobStoreStats;
  size(): number;
}

export const refOf = (key: string): { __blob: string } => ({ __blob: key });

export function isRef(v: unknown): v is { __blob: string } {
  return (
    !!v &&
    typeof v === 'object' &&
    !Array.isArray(v) &&
    typeof (v as { __blob?: unknown }).__blob === 'string' &&
    (v as { __blob: string }).__blob !== ''
  );
}

export const hashOf = (input: Uint8Array | string): string => fnv1a(input).toString(36);

export const keyOfBytes = (bytes: Uint8Array): string => PREFIX + hashOf(bytes) + '_' + bytes.length.toString(36);

/** `keyOfBytes` without holding the page for the whole of a large picture. */
const keyOfBytesSliced = async (bytes: Uint8Array): Promise<string> =>
  PREFIX + (await fnv1aSliced(bytes)).toString(36) + '_' + bytes.length.toString(36);

const randomKey = () => PREFIX + 'r' + Date.now().toString(36) + Math.random().toString(36).slice(2, 10) + '_0';

export function dataUrlToBlob(dataUrl: unknown): Blob | null {
  const d = dataUrlBytes(dataUrl);
  return d ? new Blob([d.bytes as BlobPart], { type: d.mime }) : null;
}

export async function blobToDataUrl(blob: Blob): Promise<string> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  return `data:${blob.type || 'image/png'};base64,${bytesToBase64(bytes)}`;
}

/** Bytes and the Blob to store for a data URL or a Blob; null for anything else. */
async function bytesOf(input: unknown): Promise<{ bytes: Uint8Array; blob: Blob } | null> {
  if (isDataUrl(input)) {
    const d = await dataUrlBytesSliced(input);
    return d ? { bytes: d.bytes, blob: new Blob([d.bytes as BlobPart], { type: d.mime }) } : null;
  }
  if (isBlobLike(input)) return { bytes: new Uint8Array(await input.arrayBuffer()), blob: input };
  return null;
}

/** The key a value would be stored under; a random key when it holds no bytes. */
export async function keyOf(input: unknown): Promise<string> {
  try {
    const b = await bytesOf(input);
    if (b) return await keyOfBytesSliced(b.bytes);
  } catch {
    // unreadable: a random key, as for anything else
  }
  return randomKey();
}

function keyArg(v: unknown): string {
  if (typeof v === 'string') return v;
  return isRef(v) ? v.__blob : '';
}

export function create(opts: BlobStoreOptions): BlobStore {
  const idb = opts?.idb;
  if (!idb) throw new Error('image-blob-store: 需要注入 idb');
  const cacheMax = Math.max(0, Math.floor(opts.blobCacheMax ?? 200));
  const cacheByteMax = Math.max(0, opts.blobCacheBytes ?? 96 * 1024 * 1024);
  const readMax = Math.max(1, Math.floor(opts.readConcurrency ?? 4));
  const swallow = (e: unknown) => {
    try {
      opts.swallow?.('image', e);
    } catch {
      /* last resort */
    }
  };
  const wrote = (key: string) => {
    try {
      opts.onWrite?.(key);
    } catch (e) {
      swallow(e);
    }
  };

  const cache = new Map<string, Blob>();
  let cacheBytes = 0;
  const urls = new Map<string, string>();
  const reads = new Map<string, Promise<Blob | null>>();
  let readActive = 0;
  const queue: (() => void)[] = [];

  function cacheDrop(key: string): void {
    const b = cache.get(key);
    if (!b) return;
    cache.delete(key);
    cacheBytes -= b.size;
  }

  function cacheSet(key: string, blob: Blob): void {
    if (cacheMax === 0) return;
    cacheDrop(key);
    cache.set(key, blob);
    cacheBytes += blob.size;
    for (const k of cache.keys()) {
      if (cache.size <= cacheMax && cacheBytes <= cacheByteMax) break;
      cacheDrop(k);
    }
  }

  function cacheGet(key: string): Blob | null {
    const b = cache.get(key);
    if (!b) return null;
    cache.delete(key);
    cache.set(key, b);
    return b;
  }

  /** At most `readMax` store reads at once; the rest wait their turn. */
  function limited<T>(fn: () => Promise<T>): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const run = () => {
        readActive += 1;
        fn()
          .then(resolve, reject)
          .finally(() => {
            readActive -= 1;
            queue.shift()?.();
          });
      };
      if (readActive < readMax) run();
      else queue.push(run);
    });
  }

  async function readStored(key: string): Promise<Blob | null> {
    const v = await limited(() => Promise.resolve(idb!.get(key)));
    if (isBlobLike(v)) return v;
    // Written as text by an older version: still the picture, not a missing one.
    if (isDataUrl(v)) return dataUrlToBlob(v);
    return null;
  }

  function getBlob(keyOrRef: unknown): Promise<Blob | null> {
    const key = keyArg(keyOrRef);
    if (!key) return Promise.resolve(null);
    const hit = cacheGet(key);
    if (hit) return Promise.resolve(hit);
    let p = reads.get(key);
    if (!p) {
      p = readStored(key)
        .then((b) => {
          if (b) cacheSet(key, b);
          return b;
        })
        .catch(() => null)
        .finally(() => reads.delete(key));
      reads.set(key, p);
    }
    return p;
  }

  /**
   * The memory cache can outlive the stored copy (another window's sweep may
   * have deleted it), so a dedup hit is trusted only while the key is stored.
   */
  async function stillStored(key: string): Promise<boolean> {
    try {
      const v = await idb!.get(key);
      return isBlobLike(v) || isDataUrl(v);
    } catch {
      return false;
    }
  }

  async function put(input: unknown): Promise<PutResult> {
    let b: { bytes: Uint8Array; blob: Blob } | null;
    try {
      b = await bytesOf(input);
    } catch {
      b = null;
    }
    if (!b) return { ok: false, error: 'bad-input' };
    const key = await keyOfBytesSliced(b.bytes);
    if (cache.has(key) && (await stillStored(key))) {
      cacheGet(key);
      wrote(key);
      return { ok: true, key, deduped: true };
    }
    let answer: unknown;
    try {
      answer = await idb!.put(key, b.blob);
    } catch (e) {
      swallow(e);
      return { ok: false, error: 'idb-throw' };
    }
    if (answer !== true) {
      swallow(new Error('图片写入失败: ' + key));
      return { ok: false, error: 'idb-failed' };
    }
    cacheSet(key, b.blob);
    wrote(key);
    return { ok: true, key, deduped: false, bytes: b.bytes.length };
  }

  function revoke(keyOrRef: unknown): void {
    const key = keyArg(keyOrRef);
    const url = urls.get(key);
    if (!url) return;
    urls.delete(key);
    try {
      URL.revokeObjectURL(url);
    } catch {
      /* already gone */
    }
  }

  return {
    put,
    getBlob,
    async resolveDataUrl(keyOrRef) {
      const blob = await getBlob(keyOrRef);
      if (!blob) return '';
      try {
        return await blobToDataUrl(blob);
      } catch {
        return '';
      }
    },
    async resolveUrl(keyOrRef) {
      const key = keyArg(keyOrRef);
      if (!key) return '';
      const known = urls.get(key);
      if (known) return known;
      const blob = await getBlob(key);
      if (!blob) return '';
      // Another caller may have made one while this one waited.
      const raced = urls.get(key);
      if (raced) return raced;
      const url = URL.createObjectURL(blob);
      urls.set(key, url);
      return url;
    },
    urlOf: (keyOrRef) => urls.get(keyArg(keyOrRef)) ?? '',
    revoke,
    revokeAll() {
      for (const key of [...urls.keys()]) revoke(key);
    },
    async del(keyOrRef) {
      const key = keyArg(keyOrRef);
      if (!key) return false;
      cacheDrop(key);
      revoke(key);
      try {
        return (await idb!.del(key)) !== false;
      } catch (e) {
        swallow(e);
        return false;
      }
    },
    trim(maxBytes) {
      const limit = Math.max(0, Number(maxBytes) || 0);
      let n = 0;
      for (const k of [...cache.keys()]) {
        if (cacheBytes <= limit) break;
        cacheDrop(k);
        n += 1;
      }
      return n;
    },
    stats: () => ({
      blobCacheSize: cache.size,
      blobCacheMax: cacheMax,
      blobCacheBytes: cacheBytes,
      blobCacheByteMax: cacheByteMax,
      readActive,
      readQueued: queue.length,
      readMax,
    }),
    size: () => cache.size,
  };
}

export const QVUImageBlobStore = Object.freeze({
  PREFIX,
  refOf,
  isRef,
  keyOf,
  hashOf,
  dataUrlToBlob,
  blobToDataUrl,
  create,
});
