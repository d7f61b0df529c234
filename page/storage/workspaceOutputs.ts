/**
 * QVUStorageOutputs: the gallery list under `qvu_web_outputs`, with its
 * images in the object store. Changes run under one named lock so that two
 * windows adding at once do not drop each other's entries.
 */
import { requireDeps } from '../lib/inject';
import type { ObjectStore } from './idb';
import { key as keyName, OBJECT_KEY_PREFIXES } from '../lib/keys';
import type { LocalStore } from './local';
import { failResult, okResult, storageError, type StorageResult } from './result';
import { isRec } from '../lib/guards';

export const OUTPUTS_LOCK = 'qvu_outputs_rw';
export const OUTPUTS_CHANNEL = 'qvu_outputs_sync';
export const DEFAULT_LIMIT = 10_000;
const DAY_MS = 86_400_000;

export interface OutputEntry {
  name: string;
  url: string;
  size?: number;
  mtime: number;
  w?: number;
  h?: number;
  label?: string;
  idb?: string;
  origIdb?: string;
  data?: unknown;
  [k: string]: unknown;
}

export interface Retention {
  maxDays?: number;
  maxFiles?: number;
}

interface LockManagerLike {
  request<T>(name: string, opts: { mode: 'exclusive' }, fn: () => Promise<T> | T): Promise<T>;
}

export interface OutputsDeps {
  local: Pick<LocalStore, 'get' | 'set'>;
  objectStore: Pick<ObjectStore, 'get' | 'del' | 'keys'>;
  key?: string;
  prefix?: string;
  limit?: number;
  hydrate?: (entry: OutputEntry) => Promise<unknown> | unknown;
  /** Named locks; the browser's by default, none where it has none. */
  locks?: LockManagerLike | null;
  /** Tells other windows the list changed. */
  notify?: () => void;
  now?: () => number;
  random?: () => number;
}

const pos = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);
const mtimeOf = (e: OutputEntry): number => (typeof e.mtime === 'number' ? e.mtime : 0);

function browserLocks(): LockManagerLike | null {
  const l = (globalThis as { navigator?: { locks?: LockManagerLike } }).navigator?.locks;
  return l && typeof l.request === 'function' ? l : null;
}

export function createOutputsStore(input: OutputsDeps) {
  const deps = requireDeps<OutputsDeps>('QVUStorageOutputs', input, ['local', 'objectStore']);
  const listKey = deps.key ?? keyName('qvu_web_outputs');
  const prefix = deps.prefix ?? 'out_';
  const storeLimit = pos(deps.limit) || DEFAULT_LIMIT;
  const now = deps.now ?? Date.now;
  const random = deps.random ?? Math.random;
  const locks = deps.locks === undefined ? browserLocks() : deps.locks;

  function readAll(): StorageResult<OutputEntry[]> {
    const r = deps.local.get<unknown>(listKey, []);
    if (!r.ok) return r as StorageResult<never>;
    return okResult(
      Array.isArray(r.value) ? r.value.filter((e): e is OutputEntry => isRec(e) && typeof e.name === 'string') : [],
    );
  }

  const ageFilter = (list: OutputEntry[], retention: Retention | undefined, at: number): OutputEntry[] => {
    const days = pos(retention?.maxDays);
    return days ? list.filter((e) => at - mtimeOf(e) <= days * DAY_MS) : list;
  };

  async function dropImages(entries: readonly OutputEntry[]): Promise<void> {
    for (const e of entries) {
      for (const k of [e.idb, e.origIdb]) {
        // Only the record's own copies: a picture a service sent as data is shared with the boards.
        if (typeof k === 'string' && k && !k.startsWith(OBJECT_KEY_PREFIXES.imageBlob)) {
          try {
            await deps.objectStore.del(k);
          } catch {
            /* the image sweep finds it later */
          }
        }
      }
    }
  }

  function locked<T>(fn: () => Promise<T>): Promise<T> {
    const run = async () => {
      const out = await fn();
      try {
        deps.notify?.();
      } catch {
        /* other windows poll anyway */
      }
      return out;
    };
    return locks ? locks.request(OUTPUTS_LOCK, { mode: 'exclusive' }, run) : run();
  }

  const write = (list: OutputEntry[]) => deps.local.set(listKey, list);

  async function list(opts: { retention?: Retention; now?: number; limit?: number; metaOnly?: boolean } = {}) {
    const all = readAll();
    const retention = opts.retention ?? {};
    let files = ageFilter(all.ok ? all.value! : [], retention, opts.now ?? now())
      .slice()
      .sort((a, b) => mtimeOf(b) - mtimeOf(a));
    files = files.slice(0, pos(retention.maxFiles) || storeLimit);
    if (pos(opts.limit)) files = files.slice(0, pos(opts.limit));
    if (opts.metaOnly) return { files, retention, metaOnly: true as const };
    const filled = await Promise.all(
      files.map(async (e) => {
        try {
          const data = deps.hydrate
            ? await deps.hydrate(e)
            : typeof e.idb === 'string' && e.idb
              ? await deps.objectStore.get(e.idb)
              : undefined;
          return data == null ? e : { ...e, data };
        } catch {
          return e;
        }
      }),
    );
    return { files: filled, retention };
  }

  function add(
    items: readonly Record<string, unknown>[],
    opts: { retention?: Retention; now?: number } = {},
  ): Promise<StorageResult<string[]>> {
    return locked(async () => {
      const all = readAll();
      if (!all.ok) return all as StorageResult<never>;
      const at = opts.now ?? now();
      const added: OutputEntry[] = [];
      for (const it of items ?? []) {
        // An address, or a picture a service sent as data that the image store holds.
        if (!isRec(it)) continue;
        const stored = typeof it.origIdb === 'string' && it.origIdb.startsWith(OBJECT_KEY_PREFIXES.imageBlob);
        if (!it.url && !stored) continue;
        added.push({
          ...it,
          name: typeof it.name === 'string' && it.name ? it.name : `gen_${at}_${Math.floor(random() * 1_000_000)}.png`,
          url: typeof it.url === 'string' ? it.url : '',
          size: it.size as number,
          mtime: typeof it.mtime === 'number' ? it.mtime : at,
          w: (it.width ?? it.w) as number,
          h: (it.height ?? it.h) as number,
          label: it.label as string,
        });
      }
      let next = ageFilter([...all.value!, ...added], opts.retention, at).sort((a, b) => mtimeOf(a) - mtimeOf(b));
      const maxFiles = pos(opts.retention?.maxFiles);
      if (maxFiles && next.length > maxFiles) next = next.slice(next.length - maxFiles);
      const w = write(next);
      if (!w.ok) return w as StorageResult<never>;
      const keptNames = new Set(next.map((e) => e.name));
      const removed = [...all.value!, ...added].filter((e) => !keptNames.has(e.name));
      await dropImages(removed);
      return okResult(
        added.filter((e) => keptNames.has(e.name)).map((e) => e.name),
        { removed: removed.map((e) => e.name) },
      );
    });
  }

  function remove(names: readonly string[]): Promise<StorageResult<number>> {
    return locked(async () => {
      const all = readAll();
      if (!all.ok) return all as StorageResult<never>;
      const drop = new Set(names);
      const gone = all.value!.filter((e) => drop.has(e.name));
      const w = write(all.value!.filter((e) => !drop.has(e.name)));
      if (!w.ok) return w as StorageResult<never>;
      await dropImages(gone);
      return okResult(gone.length);
    });
  }

  function clear(): Promise<StorageResult<number>> {
    return locked(async () => {
      const w = write([]);
      if (!w.ok) return w as StorageResult<never>;
      let n = 0;
      try {
        for (const k of await deps.objectStore.keys()) {
          if (k.startsWith(prefix) && (await deps.objectStore.del(k))) n++;
        }
      } catch {
        /* the list is empty; leftovers go with the image sweep */
      }
      return okResult(n);
    });
  }

  function mutate(
    fn: (list: OutputEntry[]) => OutputEntry[] | null | undefined,
  ): Promise<StorageResult<{ changed: boolean; count?: number }>> {
    return locked(async () => {
      const all = readAll();
      if (!all.ok) return all as StorageResult<never>;
      let next: unknown;
      try {
        next = fn(all.value!.map((e) => ({ ...e })));
      } catch (e) {
        return failResult(storageError('unknown', 'mutate-failed', e instanceof Error ? e.message : String(e)));
      }
      if (next == null) return okResult({ changed: false });
      if (!Array.isArray(next))
        return failResult(storageError('validation', 'mutate-must-return-array', 'mutate 必须返回数组或 null'));
      const w = write(next as OutputEntry[]);
      return w.ok ? okResult({ changed: true, count: next.length }) : (w as StorageResult<never>);
    });
  }

  return { list, add, remove, clear, mutate };
}

export const QVUStorageOutputs = Object.freeze({
  create: createOutputsStore,
  LOCK: OUTPUTS_LOCK,
  CHANNEL: OUTPUTS_CHANNEL,
});
