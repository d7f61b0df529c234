/**
 * The cache-storage form of older browser builds: whole images in one named
 * cache under a sampled-hash address. Read for what older versions wrote;
 * written only where the blob store is switched off or fails in a browser.
 */
import { dataUrlBytes, sampledHash } from './value';

export const CACHE_NAME = 'qvu-images-local';
export const CACHE_PATH = '/__qvu_cache__/';

export interface CacheForm {
  /** The address a data URL is kept under; "" without a page origin. */
  urlFor(dataUrl: string): string;
  write(dataUrl: string): Promise<string | null>;
  read(url: string): Promise<Blob | null>;
  /** Written by this page since it loaded. */
  written(url: string): boolean;
}

type CachesLike = Pick<CacheStorage, 'open' | 'match'>;

export function createCacheForm(opts: { caches?: () => CachesLike | null; origin?: () => string } = {}): CacheForm {
  const cachesOf = opts.caches ?? (() => (globalThis as { caches?: CachesLike }).caches ?? null);
  const originOf = opts.origin ?? (() => (typeof location !== 'undefined' ? location.origin : ''));
  const done = new Set<string>();
  const urlFor = (dataUrl: string): string => {
    const origin = originOf();
    return origin && origin !== 'null' ? origin + CACHE_PATH + sampledHash(dataUrl) : '';
  };
  return {
    urlFor,
    async write(dataUrl) {
      const c = cachesOf();
      const url = urlFor(dataUrl);
      const d = dataUrlBytes(dataUrl);
      if (!c || !url || !d) return null;
      if (done.has(url)) return url;
      try {
        const cache = await c.open(CACHE_NAME);
        await cache.put(
          url,
          new Response(d.bytes as BodyInit, { headers: { 'Content-Type': d.mime, 'Cache-Control': 'no-store' } }),
        );
        done.add(url);
        return url;
      } catch {
        return null;
      }
    },
    async read(url) {
      const c = cachesOf();
      if (!c || !url) return null;
      try {
        const r = await c.match(url);
        if (!r || !r.ok) return null;
        const blob = await r.blob();
        return blob.size > 0 ? blob : null;
      } catch {
        return null;
      }
    },
    written: (url) => done.has(url),
  };
}
