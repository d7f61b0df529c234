/**
 * The page's storage facades, built once after the backend choice: the key
 * accessors over the active runtime, the logical-name facade, and the one
 * object store for images, logs and small records.
 */
import { assertBackendChosen, fileStoreForSession } from './backend';
import { LOCAL_KEYS } from './contract';
import { NULL_OBJECT_STORE, QVUStorageFallbackIndexeddb, type ObjectStore } from './idb';
import { QVUStorageLocal } from './local';
import { QVUStorageRuntime, createStorageRuntime, type StorageRuntime } from './runtime';
import { browserLocalStorage, type WebStorageSurface } from '../lib/surface';

export type KeyAccess = Pick<StorageRuntime, 'get' | 'set' | 'remove' | 'rawGet' | 'rawSet'>;

export interface LogicalFacade {
  get<T = unknown>(key: string, fallback?: T): T;
  set(key: string, value: unknown): boolean;
  remove(key: string): boolean;
  bytes(): number;
  /** Key of one of the main records; any other name is returned as given. */
  key(name: string): string;
}

export interface StorageSession {
  backend: 'file' | 'browser';
  runtime: StorageRuntime | null;
  keys: KeyAccess;
  local: LogicalFacade;
  objectStore: ObjectStore;
}

/** The file store's runtime when the session runs on it, else the browser runtime. */
export function activeRuntime(): StorageRuntime | null {
  const file = fileStoreForSession();
  if (file) return file.runtime;
  return (QVUStorageRuntime as StorageRuntime | undefined) ?? null;
}

function activeSurface(): () => WebStorageSurface | null {
  const file = fileStoreForSession();
  return file ? () => file.storage : browserLocalStorage;
}

export function logicalKey(name: string): string {
  return Object.prototype.hasOwnProperty.call(LOCAL_KEYS, name) ? LOCAL_KEYS[name as keyof typeof LOCAL_KEYS] : name;
}

export function createLogicalFacade(surface: () => WebStorageSurface | null): LogicalFacade {
  const store = QVUStorageLocal.create({ storage: surface });
  return {
    get<T>(k: string, fallback?: T): T {
      const r = store.get(k, fallback);
      return r.ok ? (r.value as T) : (fallback as T);
    },
    set: (k, v) => store.set(k, v).ok,
    remove: (k) => store.remove(k).ok,
    bytes: () => {
      const r = store.bytes();
      return r.ok ? (r.value ?? 0) : 0;
    },
    key: logicalKey,
  };
}

/** Object store: the runtime's, else the fallback IndexedDB store, else a store that keeps nothing. */
export function selectObjectStore(
  runtime: StorageRuntime | null,
  fallback: () => ObjectStore | null = () => QVUStorageFallbackIndexeddb?.create() ?? null,
): ObjectStore {
  if (runtime?.indexedDb) return runtime.indexedDb;
  return fallback() ?? NULL_OBJECT_STORE;
}

let session: StorageSession | null = null;

/** Built on first call and kept for the page's life; a data-directory change reloads the page. */
export function storageSession(): StorageSession {
  if (session) return session;
  assertBackendChosen();
  const runtime = activeRuntime();
  const surface = activeSurface();
  const keys: KeyAccess = runtime ?? createStorageRuntime({ storage: surface });
  session = {
    backend: fileStoreForSession() ? 'file' : 'browser',
    runtime,
    keys,
    local: createLogicalFacade(surface),
    objectStore: selectObjectStore(runtime),
  };
  return session;
}

export function resetStorageSession(): void {
  session = null;
}
