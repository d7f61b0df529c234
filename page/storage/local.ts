/**
 * QVUStorageLocal: result-returning access to a web-storage surface, a
 * friendlier wrapper that collapses results to values, and the page's one
 * shared store over whichever backend this session runs on.
 */
import { assertBackendChosen, fileStoreForSession } from './backend';
import { key } from '../lib/keys';
import { errorFromException, failResult, okResult, storageError, type StorageResult } from './result';
import { browserLocalStorage, storageBytes, surfaceKeys, type WebStorageSurface } from '../lib/surface';

export interface LocalStore {
  get<T = unknown>(key: string, fallback?: T): StorageResult<T>;
  set<T>(key: string, value: T): StorageResult<T>;
  remove(key: string): StorageResult<true>;
  rawGet<T = null>(key: string, fallback?: T): StorageResult<string | T>;
  rawSet(key: string, value: unknown): StorageResult<string>;
  bytes(): StorageResult<number>;
  health(): StorageResult<{ ok: boolean; bytes: number }>;
}

export interface FriendlyStore {
  get<T = unknown>(key: string, fallback?: T): T;
  set(key: string, value: unknown): boolean;
  remove(key: string): boolean;
  rawGet<T = null>(key: string, fallback?: T): string | T;
  rawSet(key: string, value: unknown): boolean;
  keys(): string[];
  bytes(): number;
  health(): StorageResult<{ ok: boolean; bytes: number }>;
}

type SurfaceArg = { storage?: WebStorageSurface | null | (() => WebStorageSurface | null) } | null | undefined;

const PROBE_KEY = key('__qvu_storage_health__');
const MIGRATED_KEY = key('qvu_local_migrated_v1');

const noSurface = () =>
  failResult<never>(storageError('unavailable', 'localstorage-unavailable', '浏览器本地存储不可用', false), {
    degraded: true,
  });
const readFailure = (e: unknown) => failResult<never>(errorFromException(e, 'unavailable'), { degraded: true });
const writeFailure = (e: unknown) => failResult<never>(errorFromException(e, 'quota'), { degraded: true });

function surfaceGetter(arg: SurfaceArg, fallback: () => WebStorageSurface | null): () => WebStorageSurface | null {
  if (!arg || !('storage' in arg)) return fallback;
  const s = arg.storage;
  if (typeof s === 'function') return s;
  return () => s ?? null;
}

function create(arg?: SurfaceArg): LocalStore {
  const surface = surfaceGetter(arg, () => null);
  const writeText = <T>(key: string, text: string, value: T): StorageResult<T> => {
    const s = surface();
    if (!s) return noSurface();
    try {
      s.setItem(key, text);
      return okResult(value);
    } catch (e) {
      return writeFailure(e);
    }
  };
  const store: LocalStore = {
    get<T>(key: string, fallback?: T): StorageResult<T> {
      let raw: string | null | undefined;
      try {
        const s = surface();
        if (!s) return okResult(fallback as T, { degraded: true });
        raw = s.getItem(key);
      } catch (e) {
        return readFailure(e);
      }
      if (raw == null || raw === '') return okResult(fallback as T);
      try {
        return okResult(JSON.parse(raw) as T);
      } catch {
        return failResult(storageError('validation', 'invalid-json', '本地存储数据格式无效', false));
      }
    },
    set<T>(key: string, value: T): StorageResult<T> {
      let text: string | undefined;
      try {
        text = JSON.stringify(value);
      } catch {
        text = undefined;
      }
      // A value JSON cannot carry (cycles, undefined) is the caller's fault, not a full disk.
      if (text === undefined)
        return failResult(storageError('validation', 'invalid-json', '本地存储数据格式无效', false));
      return writeText(key, text, value);
    },
    remove(key) {
      try {
        surface()?.removeItem(key);
        return okResult(true as const);
      } catch (e) {
        return writeFailure(e);
      }
    },
    rawGet<T>(key: string, fallback?: T): StorageResult<string | T> {
      try {
        const raw = surface()?.getItem(key);
        return okResult(raw == null ? ((fallback ?? null) as T) : raw);
      } catch (e) {
        return readFailure(e);
      }
    },
    rawSet(key, value) {
      const text = typeof value === 'string' ? value : value == null ? '' : String(value);
      return writeText(key, text, text);
    },
    bytes: () => okResult(storageBytes(surface())),
    health() {
      const written = store.rawSet(PROBE_KEY, '1');
      if (!written.ok) return written as StorageResult<never>;
      const back = store.rawGet(PROBE_KEY, null);
      store.remove(PROBE_KEY);
      return okResult({ ok: back.ok && back.value === '1', bytes: storageBytes(surface()) });
    },
  };
  return store;
}

function friendly(arg?: SurfaceArg): FriendlyStore {
  const surface = surfaceGetter(arg, browserLocalStorage);
  const inner = create({ storage: surface });
  return {
    get<T>(key: string, fallback?: T): T {
      const r = inner.get(key, fallback);
      return r.ok ? (r.value as T) : (fallback as T);
    },
    set: (key, value) => inner.set(key, value).ok,
    remove: (key) => inner.remove(key).ok,
    rawGet<T>(key: string, fallback?: T): string | T {
      const r = inner.rawGet(key, fallback);
      return r.ok ? (r.value as string | T) : ((fallback ?? null) as T);
    },
    rawSet: (key, value) => inner.rawSet(key, value).ok,
    keys: () => surfaceKeys(surface()),
    bytes: () => storageBytes(surface()),
    health: () => inner.health(),
  };
}

/**
 * Copies browser keys the file store lacks, once per data directory. Keys
 * already in the file store win: they are newer than the browser's copy.
 */
export function copyBrowserKeysOnce(target: WebStorageSurface, source: WebStorageSurface | null): number {
  try {
    if (target.getItem(MIGRATED_KEY) != null) return 0;
    let copied = 0;
    for (const k of surfaceKeys(source)) {
      if (!k.startsWith('qvu') || target.getItem(k) != null) continue;
      const v = source!.getItem(k);
      if (v == null) continue;
      target.setItem(k, v);
      copied++;
    }
    target.setItem(MIGRATED_KEY, '1');
    return copied;
  } catch (e) {
    console.warn('[qvu][storage] 本地数据迁入资料目录失败', e);
    return 0;
  }
}

let browserStore: FriendlyStore | null = null;
let fileStore: FriendlyStore | null = null;

function getStore(): FriendlyStore {
  assertBackendChosen();
  const file = fileStoreForSession();
  if (file) {
    if (!fileStore) {
      copyBrowserKeysOnce(file.storage, browserLocalStorage());
      fileStore = friendly({ storage: file.storage });
    }
    return fileStore;
  }
  browserStore ??= friendly();
  return browserStore;
}

/** Forgets the shared stores; for tests that switch backends within one process. */
export function resetSharedStores(): void {
  browserStore = null;
  fileStore = null;
}

export const QVUStorageLocal = Object.freeze({ create, friendly, getStore });
