/**
 * QVUStorageRuntime: the plain key-space accessors (values and bools, never
 * results) plus the object store. Callable: given another storage contract it
 * builds a runtime whose object store uses that contract's database.
 */
import { QVUStorageContract, idbContractOf } from './contract';
import { createIdbWrapper, type ObjectStore, type WriteAudit, type WriteAuditEntry } from './idb';
import { browserLocalStorage, storageBytes, type WebStorageSurface } from '../lib/surface';

export interface StorageRuntime {
  get<T = unknown>(key: string, fallback?: T): T;
  set(key: string, value: unknown): boolean;
  remove(key: string): boolean;
  rawGet<T = null>(key: string, fallback?: T): string | T;
  rawSet(key: string, value: unknown): boolean;
  bytes(): number;
  indexedDb: ObjectStore;
}

export interface RuntimeOptions {
  /** The key-space surface; defaults to the browser's local storage, looked up on every call. */
  storage?: () => WebStorageSurface | null;
  indexedDb?: ObjectStore;
  contract?: unknown;
}

/** Text of a value for `rawSet`: strings as they are, null and undefined as empty. */
function textOf(value: unknown): string {
  if (typeof value === 'string') return value;
  return value == null ? '' : String(value);
}

export function createStorageRuntime(opts: RuntimeOptions = {}): StorageRuntime {
  const surface = opts.storage ?? browserLocalStorage;
  return {
    get<T>(key: string, fallback?: T): T {
      try {
        const raw = surface()?.getItem(key);
        if (raw == null || raw === '') return fallback as T;
        return JSON.parse(raw) as T;
      } catch {
        return fallback as T;
      }
    },
    set(key, value) {
      try {
        const s = surface();
        const text = JSON.stringify(value);
        if (!s || text === undefined) return false;
        s.setItem(key, text);
        return true;
      } catch {
        return false;
      }
    },
    remove(key) {
      try {
        surface()?.removeItem(key);
        return true;
      } catch {
        return false;
      }
    },
    rawGet<T>(key: string, fallback?: T): string | T {
      try {
        const raw = surface()?.getItem(key);
        return raw == null ? ((fallback ?? null) as T) : raw;
      } catch {
        return (fallback ?? null) as T;
      }
    },
    rawSet(key, value) {
      try {
        const s = surface();
        if (!s) return false;
        s.setItem(key, textOf(value));
        return true;
      } catch {
        return false;
      }
    },
    bytes: () => storageBytes(surface()),
    indexedDb: opts.indexedDb ?? createIdbWrapper({ contract: opts.contract ?? QVUStorageContract, audit: auditWrite }),
  };
}

let auditSink: WriteAudit | null = null;

/** The gallery installs its write audit here; browser object-store writes report to it. */
export function setWriteAudit(sink: WriteAudit | null): void {
  auditSink = sink;
}

function auditWrite(entry: WriteAuditEntry): void {
  auditSink?.(entry);
}

/** Builds a runtime for a contract; without one, the page's contract (or the built-in layout). */
export function storageRuntimeFactory(contract?: unknown): StorageRuntime {
  const c = contract ?? QVUStorageContract ?? { indexedDb: idbContractOf(null) };
  return createStorageRuntime({ contract: c });
}

const defaultRuntime = storageRuntimeFactory();

type CallableRuntime = ((contract?: unknown) => StorageRuntime) & StorageRuntime;

export const QVUStorageRuntime: CallableRuntime = Object.freeze(
  Object.assign((contract?: unknown) => storageRuntimeFactory(contract), defaultRuntime),
);

export const QVUStorageRuntimeFactory = storageRuntimeFactory;
