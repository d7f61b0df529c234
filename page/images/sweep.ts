/**
 * The image-store sweep: stored images nothing refers to any more are
 * deleted. Deleting the only copy of a picture cannot be undone, so a key goes
 * only when two sweeps some minutes apart both found it unreferenced, and a
 * key written meanwhile (here or in another window whose board save is still
 * pending) starts over. Any source that cannot be read stops the sweep.
 */
import type { ObjectStore } from '../storage/idb';
import { OBJECT_KEY_PREFIXES } from '../lib/keys';
import type { BlobStore } from './blobStore';

export const SWEEP_THROTTLE_MS = 30_000;
/** How long a key must stay unreferenced between the two sightings. */
export const SWEEP_CONFIRM_MS = 5 * 60_000;
export const SWEEP_DELETE_CONCURRENCY = 64;
export const SWEEP_NO_BOARDS = '读不到画布数据，已中止（避免误删）';

const SWEPT_PREFIXES = [OBJECT_KEY_PREFIXES.imageBlob, OBJECT_KEY_PREFIXES.ref, OBJECT_KEY_PREFIXES.output] as const;
const isSwept = (k: string): boolean => SWEPT_PREFIXES.some((p) => k.startsWith(p));

/** Everything that may refer to stored images. `boards` null or empty means the boards could not be read. */
export interface SweepSources {
  boards: readonly unknown[] | null;
  /** Gallery, clipboard, libraries, plugin data, save recovery, undo history, open sessions… */
  others: readonly unknown[];
  /** Raw texts (plugin data and the like) scanned for keys. */
  texts?: readonly string[];
  /** Keys the other windows of the profile hold (their open boards, undo histories, recent writes). */
  held?: Iterable<string>;
}

export interface SweepDeps {
  store: Pick<ObjectStore, 'keys' | 'del'>;
  blobStore: Pick<BlobStore, 'del'>;
  /** Forgets display entries of deleted images. */
  release?: (displayKeys: string[]) => void;
  /** Throws when any source cannot be read. */
  sources: () => SweepSources | Promise<SweepSources>;
  now?: () => number;
}

export type SweepResult =
  | { ok: true; skipped: 'throttled' | 'running' }
  | { ok: true; skipped?: undefined; keys: number; referenced: number; marked: number; deleted: number; failed: number }
  | { ok: false; error: string };

const KEY_FIELDS = ['__blob', '__idb', 'idb', 'origIdb'];

/**
 * Every object-store key a value mentions: reference fields, and any text
 * that is itself such a key. Objects met again are skipped: history snapshots
 * share most of their nodes.
 */
export function collectStoreKeys(
  v: unknown,
  into: Set<string> = new Set(),
  depth = 0,
  seen: WeakSet<object> = new WeakSet(),
): Set<string> {
  if (typeof v === 'string') {
    if (isSwept(v)) into.add(v);
    return into;
  }
  if (!v || typeof v !== 'object' || depth > 64 || seen.has(v)) return into;
  seen.add(v);
  if (Array.isArray(v)) {
    for (const x of v) collectStoreKeys(x, into, depth + 1, seen);
    return into;
  }
  for (const [k, x] of Object.entries(v)) {
    if (typeof x === 'string' && KEY_FIELDS.includes(k) && x) into.add(x);
    else collectStoreKeys(x, into, depth + 1, seen);
  }
  return into;
}

const TEXT_KEY = /(?:imgblob_|ref_|out_)[^\s"'<>,;\\]+/g;

/** Keys mentioned in a text that may or may not be JSON. */
export function scanTextKeys(text: string, into: Set<string> = new Set()): Set<string> {
  try {
    collectStoreKeys(JSON.parse(text), into);
  } catch {
    // not JSON: the pattern below still finds keys
  }
  for (const m of text.matchAll(TEXT_KEY)) into.add(m[0]);
  return into;
}

export function createImageSweep(deps: SweepDeps) {
  const now = deps.now ?? Date.now;
  const candidates = new Map<string, number>();
  let lastRun = -Infinity;
  let running = false;

  async function referencedSet(): Promise<Set<string> | null> {
    const s = await deps.sources();
    if (!s || !Array.isArray(s.boards) || s.boards.length === 0) return null;
    const refs = new Set<string>();
    collectStoreKeys(s.boards, refs);
    for (const o of s.others ?? []) collectStoreKeys(o, refs);
    for (const t of s.texts ?? []) if (typeof t === 'string') scanTextKeys(t, refs);
    for (const k of s.held ?? []) if (typeof k === 'string') refs.add(k);
    return refs;
  }

  async function del(key: string): Promise<boolean> {
    try {
      if (key.startsWith(OBJECT_KEY_PREFIXES.imageBlob)) {
        const ok = await deps.blobStore.del(key);
        try {
          deps.release?.(['b:' + key]);
        } catch {
          /* display entries are only memory */
        }
        return ok;
      }
      return (await deps.store.del(key)) !== false;
    } catch {
      return false;
    }
  }

  async function run(force: boolean, at?: number): Promise<SweepResult> {
    if (running) return { ok: true, skipped: 'running' };
    const t = typeof at === 'number' && Number.isFinite(at) ? at : now();
    if (!force && t - lastRun < SWEEP_THROTTLE_MS) return { ok: true, skipped: 'throttled' };
    running = true;
    lastRun = t;
    try {
      let refs: Set<string> | null;
      let keys: string[];
      try {
        refs = await referencedSet();
        if (!refs) return { ok: false, error: SWEEP_NO_BOARDS };
        keys = (await deps.store.keys()).filter(isSwept);
      } catch (e) {
        console.warn('[qvu][images] 清理前读取失败', e);
        return { ok: false, error: SWEEP_NO_BOARDS };
      }
      const present = new Set(keys);
      for (const k of [...candidates.keys()]) if (!present.has(k)) candidates.delete(k);
      let marked = 0;
      const due: string[] = [];
      for (const k of keys) {
        if (refs.has(k)) {
          candidates.delete(k);
          continue;
        }
        const first = candidates.get(k);
        if (first === undefined) {
          candidates.set(k, t);
          marked += 1;
        } else if (t - first >= SWEEP_CONFIRM_MS) {
          due.push(k);
        }
      }
      let deleted = 0;
      let failed = 0;
      for (let i = 0; i < due.length; i += SWEEP_DELETE_CONCURRENCY) {
        const batch = due.slice(i, i + SWEEP_DELETE_CONCURRENCY);
        const oks = await Promise.all(
          batch.map((k) => {
            // Written again while this sweep ran: not ours to delete.
            if (candidates.get(k) === undefined) return Promise.resolve(null);
            candidates.delete(k);
            return del(k);
          }),
        );
        for (const ok of oks) {
          if (ok === true) deleted += 1;
          else if (ok === false) failed += 1;
        }
      }
      return { ok: true, keys: keys.length, referenced: refs.size, marked, deleted, failed };
    } finally {
      running = false;
    }
  }

  return {
    /** After a successful save of the board list: at most once per 30 s. */
    sweep: () => run(false),
    /** The on-demand form (diagnostics): runs now and restarts the throttle. */
    sweepNow: (at?: number) => run(true, at),
    /** Keys just written: any earlier sighting as unreferenced no longer counts. */
    touch(keys: Iterable<string>): void {
      for (const k of keys) candidates.delete(k);
    },
    candidates: (): ReadonlyMap<string, number> => new Map(candidates),
  };
}

export type ImageSweep = ReturnType<typeof createImageSweep>;
