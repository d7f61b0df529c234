/**
 * The browser object store over IndexedDB, in three layers: the plain-value
 * wrapper (default object store), the result-returning store and the fallback
 * store. They share the opening and transaction plumbing below; each layer
 * maps an outcome to its own kind of answer. Nothing here throws.
 */
import { DEFAULT_IDB, idbContractOf, type IdbContract } from './contract';
import { errorFromException, failResult, okResult, storageError, type StorageResult } from './result';

/** The plain answers every object store gives (browser, file or null store). */
export interface ObjectStore {
  put(key: string, value: unknown): Promise<boolean | { ok: false; error: string }>;
  get(key: string): Promise<unknown>;
  del(key: string): Promise<boolean>;
  keys(): Promise<string[]>;
  logPut(record: { id: string; [k: string]: unknown }): Promise<boolean>;
  logAll(): Promise<unknown[]>;
  logClear(): Promise<boolean>;
  /** Removes one log record; absent where a store cannot. */
  logDel?(id: string): Promise<boolean>;
  imagesAll(): Promise<{ key: string; value: unknown }[]>;
  kvPut(key: string, value: unknown): Promise<boolean>;
  kvGet(key: string): Promise<unknown>;
}

/** One report per object-store write, for the gallery's write audit. */
export interface WriteAuditEntry {
  key: string;
  ok: boolean;
  reason?: string;
  source: string;
}
export type WriteAudit = (entry: WriteAuditEntry) => void;

type Fail = 'request' | 'transaction' | 'abort' | 'cursor' | 'unavailable' | 'exception';
type Outcome<T> = { ok: true; value: T } | { ok: false; kind: Fail; error?: unknown };

interface Names {
  images: string;
  logs: string;
  kv: string;
}

function namesOf(c: IdbContract): Names {
  return {
    images: c.stores[0] ?? DEFAULT_IDB.stores[0],
    logs: c.stores[1] ?? DEFAULT_IDB.stores[1],
    kv: c.stores[2] ?? DEFAULT_IDB.stores[2],
  };
}

export function browserIndexedDB(): IDBFactory | null {
  try {
    const f = (globalThis as { indexedDB?: IDBFactory }).indexedDB;
    return f && typeof f.open === 'function' ? f : null;
  } catch {
    return null;
  }
}

interface ConnectionOptions {
  /** Rebuild a database that opened with none of its stores. */
  repairEmpty: boolean;
  /** Treat a blocked opening as no database instead of waiting. */
  blockedIsFailure: boolean;
}

/**
 * Opens on first use and keeps the connection; concurrent first uses share
 * one opening. A connection the browser closes, or that another window asks to
 * upgrade past, is closed and forgotten so the next use opens afresh.
 */
class Connection {
  private db: IDBDatabase | null = null;
  private opening: Promise<IDBDatabase | null> | null = null;

  constructor(
    private readonly factory: () => IDBFactory | null,
    readonly contract: IdbContract,
    private readonly opts: ConnectionOptions,
  ) {}

  get(): Promise<IDBDatabase | null> {
    if (this.db) return Promise.resolve(this.db);
    if (!this.opening) {
      this.opening = this.openChecked().then((db) => {
        this.opening = null;
        this.db = db;
        return db;
      });
    }
    return this.opening;
  }

  private async openChecked(): Promise<IDBDatabase | null> {
    const f = this.factory();
    if (!f) return null;
    const db = await this.openOnce(f);
    if (!db || !this.opts.repairEmpty) return db;
    if (db.objectStoreNames.length > 0 || this.contract.stores.length === 0) return db;
    // Opened at the right version yet holds no stores: the upgrade never ran
    // to completion. Start over once; the second opening is taken as it is.
    db.close();
    await this.deleteDb(f);
    return this.openOnce(f);
  }

  private deleteDb(f: IDBFactory): Promise<void> {
    return new Promise((resolve) => {
      try {
        const req = f.deleteDatabase(this.contract.name);
        req.onsuccess = () => resolve();
        req.onerror = () => resolve();
        req.onblocked = () => resolve();
      } catch {
        resolve();
      }
    });
  }

  private openOnce(f: IDBFactory): Promise<IDBDatabase | null> {
    return new Promise((resolve) => {
      let req: IDBOpenDBRequest;
      try {
        req = f.open(this.contract.name, this.contract.version);
      } catch {
        resolve(null);
        return;
      }
      let settled = false;
      const done = (db: IDBDatabase | null) => {
        if (settled) {
          db?.close();
          return;
        }
        settled = true;
        resolve(db);
      };
      req.onupgradeneeded = () => {
        try {
          const db = req.result;
          for (const name of this.contract.stores) {
            if (!db.objectStoreNames.contains(name)) db.createObjectStore(name);
          }
        } catch {
          // the opening fails on its own if the upgrade could not run
        }
      };
      req.onsuccess = () => {
        const db = req.result;
        db.onclose = () => this.forget(db);
        db.onversionchange = () => {
          db.close();
          this.forget(db);
        };
        done(db);
      };
      req.onerror = () => done(null);
      if (this.opts.blockedIsFailure) req.onblocked = () => done(null);
    });
  }

  private forget(db: IDBDatabase): void {
    if (this.db === db) this.db = null;
  }

  /** Closes the kept connection (tests, and a page that deletes the database). */
  close(): void {
    this.db?.close();
    this.db = null;
  }

  /** One request on one store in one transaction; reads answer the request's result, writes answer on completion. */
  async run<T>(
    store: string,
    mode: IDBTransactionMode,
    make: (s: IDBObjectStore) => IDBRequest<T>,
  ): Promise<Outcome<T>> {
    const db = await this.get();
    if (!db) return { ok: false, kind: 'unavailable' };
    return new Promise((resolve) => {
      let settled = false;
      const settle = (o: Outcome<T>) => {
        if (!settled) {
          settled = true;
          resolve(o);
        }
      };
      try {
        const tx = db.transaction(store, mode);
        const req = make(tx.objectStore(store));
        req.onerror = () => settle({ ok: false, kind: 'request', error: req.error });
        if (mode === 'readonly') req.onsuccess = () => settle({ ok: true, value: req.result });
        tx.oncomplete = () => settle({ ok: true, value: req.result });
        tx.onerror = () => settle({ ok: false, kind: 'transaction', error: tx.error });
        tx.onabort = () => settle({ ok: false, kind: 'abort', error: tx.error });
      } catch (e) {
        settle({ ok: false, kind: 'exception', error: e });
      }
    });
  }

  /** Walks a store with a cursor; on a cursor error answers what was read so far alongside the failure. */
  async walk(store: string): Promise<{ entries: { key: string; value: unknown }[]; fail: Outcome<never> | null }> {
    const db = await this.get();
    if (!db) return { entries: [], fail: { ok: false, kind: 'unavailable' } };
    return new Promise((resolve) => {
      const entries: { key: string; value: unknown }[] = [];
      let settled = false;
      const settle = (fail: Outcome<never> | null) => {
        if (!settled) {
          settled = true;
          resolve({ entries, fail });
        }
      };
      try {
        const tx = db.transaction(store, 'readonly');
        const req = tx.objectStore(store).openCursor();
        req.onsuccess = () => {
          const cur = req.result;
          if (!cur) return settle(null);
          entries.push({ key: String(cur.key), value: cur.value });
          cur.continue();
        };
        req.onerror = () => settle({ ok: false, kind: 'cursor', error: req.error });
        tx.onabort = () => settle({ ok: false, kind: 'cursor', error: tx.error });
      } catch (e) {
        settle({ ok: false, kind: 'exception', error: e });
      }
    });
  }
}

interface LayerOptions {
  contract?: unknown;
  /** The IndexedDB factory; defaults to the browser's. `null` means none. */
  indexedDB?: IDBFactory | null;
}

function factoryOf(opts: LayerOptions): () => IDBFactory | null {
  if (opts.indexedDB === null) return () => null;
  const given = opts.indexedDB;
  return given ? () => given : browserIndexedDB;
}

/** Contract argument: a full storage contract or just its `indexedDb` part. */
function layoutOf(contract: unknown): IdbContract {
  if (contract && typeof contract === 'object' && 'stores' in contract && 'name' in contract)
    return idbContractOf({ indexedDb: contract });
  return idbContractOf(contract);
}

const logId = (record: unknown): string | null => {
  const id = record && typeof record === 'object' ? (record as { id?: unknown }).id : undefined;
  return typeof id === 'string' && id ? id : null;
};

const asKeys = (v: unknown): string[] => (Array.isArray(v) ? v.map((k) => String(k)) : []);

/** Plain-value wrapper: the default object store on browser storage. */
export function createIdbWrapper(opts: LayerOptions & { audit?: WriteAudit } = {}): ObjectStore & { close(): void } {
  const conn = new Connection(factoryOf(opts), layoutOf(opts.contract), {
    repairEmpty: false,
    blockedIsFailure: false,
  });
  const n = namesOf(conn.contract);
  const audit = (key: string, ok: boolean) => {
    try {
      opts.audit?.({ key, ok, source: 'indexeddb', ...(ok ? {} : { reason: 'IndexedDB 写入失败' }) });
    } catch {
      // an audit sink never decides a write
    }
  };
  const write = async (store: string, make: (s: IDBObjectStore) => IDBRequest) =>
    (await conn.run(store, 'readwrite', make)).ok;
  const read = async (store: string, make: (s: IDBObjectStore) => IDBRequest) => {
    const o = await conn.run(store, 'readonly', make);
    return o.ok ? (o.value ?? null) : null;
  };
  return {
    async put(key, value) {
      const ok = await write(n.images, (s) => s.put(value, key));
      audit(key, ok);
      return ok;
    },
    get: (key) => read(n.images, (s) => s.get(key)),
    del: (key) => write(n.images, (s) => s.delete(key)),
    keys: async () => asKeys(await read(n.images, (s) => s.getAllKeys())),
    async logPut(record) {
      const id = logId(record);
      return id ? write(n.logs, (s) => s.put(record, id)) : false;
    },
    logAll: async () => {
      const v = await read(n.logs, (s) => s.getAll());
      return Array.isArray(v) ? v : [];
    },
    logClear: () => write(n.logs, (s) => s.clear()),
    logDel: (id) => write(n.logs, (s) => s.delete(id)),
    imagesAll: async () => (await conn.walk(n.images)).entries,
    kvPut: (key, value) => write(n.kv, (s) => s.put(value, key)),
    kvGet: (key) => read(n.kv, (s) => s.get(key)),
    close: () => conn.close(),
  };
}

const FAILURES: Record<Exclude<Fail, 'exception'>, [code: string, message: string, retryable: boolean]> = {
  request: ['indexeddb-request-failed', 'IndexedDB 请求失败', false],
  transaction: ['indexeddb-transaction-failed', 'IndexedDB 事务失败', true],
  abort: ['indexeddb-transaction-aborted', 'IndexedDB 事务已中止', true],
  cursor: ['indexeddb-cursor-failed', 'IndexedDB 游标读取失败', false],
  unavailable: ['indexeddb-unavailable', 'IndexedDB 不可用', false],
};

function failOf(o: { kind: Fail; error?: unknown }): StorageResult<never> {
  if (o.kind === 'exception') return failResult(errorFromException(o.error, 'unavailable'), { degraded: true });
  const [code, message, retryable] = FAILURES[o.kind];
  if (o.kind === 'unavailable')
    return failResult(storageError('unavailable', code, message, retryable), { degraded: true });
  return failResult(storageError('unknown', code, message, retryable));
}

export interface IndexedDBStore {
  put(key: string, value: unknown): Promise<StorageResult<true>>;
  get(key: string): Promise<StorageResult<unknown>>;
  del(key: string): Promise<StorageResult<true>>;
  keys(): Promise<StorageResult<string[]>>;
  list(prefix: string): Promise<StorageResult<string[]>>;
  logPut(record: { id: string; [k: string]: unknown }): Promise<StorageResult<true>>;
  logAll(): Promise<StorageResult<unknown[]>>;
  logClear(): Promise<StorageResult<true>>;
  logDel(id: string): Promise<StorageResult<true>>;
  kvPut(key: string, value: unknown): Promise<StorageResult<true>>;
  kvGet(key: string): Promise<StorageResult<unknown>>;
  kvDel(key: string): Promise<StorageResult<true>>;
  imagesAll(): Promise<StorageResult<{ key: string; value: unknown }[]>>;
  health(): Promise<StorageResult<{ available: true }>>;
  close(): void;
}

/** Result-returning store: every answer is a storage result; a damaged database is rebuilt empty. */
function createIndexedDBStore(opts: LayerOptions = {}): IndexedDBStore {
  const conn = new Connection(factoryOf(opts), layoutOf(opts.contract), { repairEmpty: true, blockedIsFailure: false });
  const n = namesOf(conn.contract);
  const write = async (store: string, make: (s: IDBObjectStore) => IDBRequest): Promise<StorageResult<true>> => {
    const o = await conn.run(store, 'readwrite', make);
    return o.ok ? okResult(true as const) : failOf(o);
  };
  const read = async <T>(
    store: string,
    make: (s: IDBObjectStore) => IDBRequest,
    shape: (v: unknown) => T,
  ): Promise<StorageResult<T>> => {
    const o = await conn.run(store, 'readonly', make);
    return o.ok ? okResult(shape(o.value)) : failOf(o);
  };
  const orNull = (v: unknown) => v ?? null;
  return {
    put: (key, value) => write(n.images, (s) => s.put(value, key)),
    get: (key) => read(n.images, (s) => s.get(key), orNull),
    del: (key) => write(n.images, (s) => s.delete(key)),
    keys: () => read(n.images, (s) => s.getAllKeys(), asKeys),
    list: (prefix) =>
      read(
        n.images,
        (s) => s.getAllKeys(),
        (v) => asKeys(v).filter((k) => k.startsWith(String(prefix))),
      ),
    logPut(record) {
      const id = logId(record);
      if (!id)
        return Promise.resolve(failResult(storageError('validation', 'log-id-missing', '日志记录缺少 id', false)));
      return write(n.logs, (s) => s.put(record, id));
    },
    logAll: () =>
      read(
        n.logs,
        (s) => s.getAll(),
        (v) => (Array.isArray(v) ? v : []),
      ),
    logClear: () => write(n.logs, (s) => s.clear()),
    logDel: (id) => write(n.logs, (s) => s.delete(id)),
    kvPut: (key, value) => write(n.kv, (s) => s.put(value, key)),
    kvGet: (key) => read(n.kv, (s) => s.get(key), orNull),
    kvDel: (key) => write(n.kv, (s) => s.delete(key)),
    async imagesAll() {
      const { entries, fail } = await conn.walk(n.images);
      return fail && !fail.ok ? failOf(fail) : okResult(entries);
    },
    async health() {
      const db = await conn.get();
      return db ? okResult({ available: true as const }) : failOf({ kind: 'unavailable' });
    },
    close: () => conn.close(),
  };
}

export const QVUStorageIndexedDB = Object.freeze({ create: createIndexedDBStore });

/** Fallback store: plain answers, one retry of put/get/del on a request or transaction error. */
function createFallbackStore(opts: LayerOptions = {}): ObjectStore & { close(): void } {
  const conn = new Connection(factoryOf(opts), layoutOf(opts.contract), { repairEmpty: false, blockedIsFailure: true });
  const n = namesOf(conn.contract);
  const retrying = async <T>(store: string, mode: IDBTransactionMode, make: (s: IDBObjectStore) => IDBRequest<T>) => {
    let o = await conn.run(store, mode, make);
    if (!o.ok && (o.kind === 'request' || o.kind === 'transaction' || o.kind === 'abort'))
      o = await conn.run(store, mode, make);
    return o;
  };
  const once = async <T>(store: string, mode: IDBTransactionMode, make: (s: IDBObjectStore) => IDBRequest<T>) =>
    conn.run(store, mode, make);
  const value = (o: Outcome<unknown>) => (o.ok ? (o.value ?? null) : null);
  return {
    put: async (key, v) => (await retrying(n.images, 'readwrite', (s) => s.put(v, key))).ok,
    get: async (key) => value(await retrying(n.images, 'readonly', (s) => s.get(key))),
    del: async (key) => (await retrying(n.images, 'readwrite', (s) => s.delete(key))).ok,
    keys: async () => asKeys(value(await once(n.images, 'readonly', (s) => s.getAllKeys()))),
    async logPut(record) {
      const id = logId(record);
      return id ? (await once(n.logs, 'readwrite', (s) => s.put(record, id))).ok : false;
    },
    logAll: async () => {
      const v = value(await once(n.logs, 'readonly', (s) => s.getAll()));
      return Array.isArray(v) ? v : [];
    },
    logClear: async () => (await once(n.logs, 'readwrite', (s) => s.clear())).ok,
    logDel: async (id) => (await once(n.logs, 'readwrite', (s) => s.delete(id))).ok,
    imagesAll: async () => (await conn.walk(n.images)).entries,
    kvPut: async (key, v) => (await once(n.kv, 'readwrite', (s) => s.put(v, key))).ok,
    kvGet: async (key) => value(await once(n.kv, 'readonly', (s) => s.get(key))),
    close: () => conn.close(),
  };
}

export const QVUStorageFallbackIndexeddb = Object.freeze({ create: createFallbackStore });

/** The store of last resort: writes report false, reads null, deletes true, lists empty. */
export const NULL_OBJECT_STORE: ObjectStore = Object.freeze({
  put: async () => false,
  get: async () => null,
  del: async () => true,
  keys: async () => [],
  logPut: async () => false,
  logAll: async () => [],
  logClear: async () => true,
  imagesAll: async () => [],
  kvPut: async () => false,
  kvGet: async () => null,
});
