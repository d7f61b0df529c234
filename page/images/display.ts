/**
 * The page's display table: references turned into object URLs the views can
 * show, loaded once per display key, retried a few times when the bytes are
 * not there yet, then marked failed until released. Views subscribe to be
 * told (debounced) when something they show has loaded or failed.
 */
import { dataUrlToBlob, type BlobStore } from './blobStore';
import { displayKey, isDataUrl, isHttpUrl, isIdbRef, isImageRef, refOfDisplayKey, type ImageRef } from './value';

export const LOAD_RETRIES = 3;
export const RETRY_STEP_MS = 700;
export const REDRAW_DEBOUNCE_MS = 60;
export const BLOB_TABLE_MAX = 50;

export type DisplayStatus = 'ready' | 'loading' | 'failed' | 'none';

export interface DisplayDeps {
  blobStore: BlobStore;
  readFile?: (path: string) => Promise<Blob | null>;
  fileAvailable?: () => boolean;
  readCache?: (url: string) => Promise<Blob | null>;
  fetchBlob?: (url: string) => Promise<Blob | null>;
  setTimer?: (fn: () => void, ms: number) => unknown;
}

export interface ImageDisplay {
  /** Object URL when loaded; "" while a reference loads; null for a legacy `__idb`; other values unchanged. */
  resolve(value: unknown): unknown;
  resolveAsync(value: unknown): Promise<unknown>;
  ensure(value: unknown): void;
  status(value: unknown): DisplayStatus;
  /** Loaded, loading or failed for good: nothing more to start for it. */
  settledOrBusy(displayKey: string): boolean;
  release(keys?: Iterable<string> | null): void;
  subscribe(fn: () => void): () => void;
  version(): number;
  /** An object URL for a Blob made elsewhere, remembered so it can be turned back into bytes. */
  urlForBlob(blob: Blob): string;
  /** The reference an object URL of this table shows, if any. */
  refOfUrl(url: string): ImageRef | null;
  /** Bytes of any image value or source: references, data URLs, blob: and http(s) URLs. */
  blobOf(src: unknown): Promise<Blob | null>;
  stats(): { loaded: number; loading: number; failed: number; blobs: number };
}

const defaultFetch = async (url: string): Promise<Blob | null> => {
  try {
    const r = await fetch(url, { credentials: 'omit' });
    return r.ok ? await r.blob() : null;
  } catch {
    return null;
  }
};

export function createImageDisplay(deps: DisplayDeps): ImageDisplay {
  const store = deps.blobStore;
  const setTimer = deps.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  const fetchBlob = deps.fetchBlob ?? defaultFetch;

  const urls = new Map<string, string>();
  const reverse = new Map<string, ImageRef>();
  const loading = new Map<string, { token: object; promise: Promise<string> }>();
  const failed = new Set<string>();
  const retries = new Map<string, number>();
  const blobs = new Map<string, Blob>();
  let listeners: (() => void)[] = [];
  let ver = 0;
  let redrawTimer: unknown = null;

  function redraw(): void {
    if (redrawTimer !== null) return;
    redrawTimer = setTimer(() => {
      redrawTimer = null;
      ver += 1;
      for (const fn of listeners) {
        try {
          fn();
        } catch {
          /* one view must not stop the rest */
        }
      }
    }, REDRAW_DEBOUNCE_MS);
  }

  function rememberBlob(url: string, blob: Blob): void {
    blobs.set(url, blob);
    for (const k of blobs.keys()) {
      if (blobs.size <= BLOB_TABLE_MAX) break;
      blobs.delete(k);
    }
  }

  async function refBlob(ref: ImageRef): Promise<Blob | null> {
    if ('__blob' in ref) return store.getBlob(ref.__blob);
    if ('__file' in ref) return deps.readFile ? deps.readFile(ref.__file) : null;
    return deps.readCache ? deps.readCache(ref.__cache) : null;
  }

  /** One read: an object URL, or "" when the bytes are missing. Throws when retrying is pointless. */
  async function readOnce(ref: ImageRef): Promise<string> {
    if ('__blob' in ref) return store.resolveUrl(ref.__blob);
    if ('__file' in ref && !(deps.fileAvailable?.() ?? false)) throw new Error('文件读取不可用');
    const blob = await refBlob(ref);
    if (!blob) return '';
    const url = URL.createObjectURL(blob);
    rememberBlob(url, blob);
    return url;
  }

  const delay = (ms: number) => new Promise<void>((r) => setTimer(r, ms));

  function startLoad(key: string, ref: ImageRef): Promise<string> {
    const token = {};
    const current = () => loading.get(key)?.token === token;
    const promise = (async () => {
      for (let attempt = 0; ; attempt++) {
        let url: string;
        try {
          url = await readOnce(ref);
        } catch {
          if (current()) {
            loading.delete(key);
            failed.add(key);
            redraw();
          }
          return '';
        }
        // Released while loading: the answer belongs to nobody now.
        if (!current()) {
          if (url && !('__blob' in ref)) URL.revokeObjectURL(url);
          return '';
        }
        if (url) {
          loading.delete(key);
          urls.set(key, url);
          reverse.set(url, ref);
          retries.delete(key);
          redraw();
          return url;
        }
        if (attempt >= LOAD_RETRIES) {
          loading.delete(key);
          failed.add(key);
          redraw();
          return '';
        }
        retries.set(key, attempt + 1);
        await delay(RETRY_STEP_MS * (attempt + 1));
        if (!current()) return '';
      }
    })();
    loading.set(key, { token, promise });
    return promise;
  }

  function ensureKey(key: string): Promise<string> {
    const url = urls.get(key);
    if (url) return Promise.resolve(url);
    if (failed.has(key)) return Promise.resolve('');
    const l = loading.get(key);
    if (l) return l.promise;
    const ref = refOfDisplayKey(key);
    return ref ? startLoad(key, ref) : Promise.resolve('');
  }

  function release(keys?: Iterable<string> | null): void {
    const list = keys ? [...keys] : [...new Set([...urls.keys(), ...loading.keys(), ...failed])];
    for (const key of list) {
      const url = urls.get(key);
      if (url) {
        urls.delete(key);
        reverse.delete(url);
        blobs.delete(url);
        if (key.startsWith('b:')) store.revoke(key.slice(2));
        else URL.revokeObjectURL(url);
      }
      loading.delete(key);
      failed.delete(key);
      retries.delete(key);
    }
    if (list.length) redraw();
  }

  return {
    resolve(value) {
      if (isImageRef(value)) {
        const key = displayKey(value);
        const url = urls.get(key);
        if (url) return url;
        void ensureKey(key);
        return '';
      }
      if (isIdbRef(value)) return null;
      return value;
    },
    async resolveAsync(value) {
      if (isImageRef(value)) return ensureKey(displayKey(value));
      if (isIdbRef(value)) return null;
      return value;
    },
    ensure(value) {
      if (isImageRef(value)) void ensureKey(displayKey(value));
    },
    status(value) {
      const key = displayKey(value);
      if (!key) return 'none';
      if (urls.has(key)) return 'ready';
      if (failed.has(key)) return 'failed';
      return loading.has(key) ? 'loading' : 'none';
    },
    settledOrBusy: (key) => urls.has(key) || loading.has(key) || failed.has(key),
    release,
    subscribe(fn) {
      if (typeof fn !== 'function') return () => {};
      listeners = [...listeners, fn];
      return () => {
        listeners = listeners.filter((f) => f !== fn);
      };
    },
    version: () => ver,
    urlForBlob(blob) {
      const url = URL.createObjectURL(blob);
      rememberBlob(url, blob);
      return url;
    },
    refOfUrl: (url) => reverse.get(url) ?? null,
    async blobOf(src) {
      try {
        if (src instanceof Blob) return src;
        if (isImageRef(src)) return await refBlob(src);
        if (isDataUrl(src)) return dataUrlToBlob(src);
        if (typeof src === 'string' && src.startsWith('blob:')) {
          const known = blobs.get(src);
          if (known) return known;
          const ref = reverse.get(src);
          if (ref) return await refBlob(ref);
          return await fetchBlob(src);
        }
        if (isHttpUrl(src)) return await fetchBlob(src);
      } catch {
        // unreadable is the same as absent here
      }
      return null;
    },
    stats: () => ({ loaded: urls.size, loading: loading.size, failed: failed.size, blobs: blobs.size }),
  };
}
