/**
 * Image keys held by every open window of the profile. A sweep sees only its
 * own window's boards and undo history; another window's undo can bring back a
 * reference whose bytes that sweep would delete. So each window keeps an entry
 * in one shared record of the object store's small-value table (the keys its
 * open boards, undo histories and recent writes hold), rewritten every beat,
 * and a sweep counts every live entry.
 *
 * An entry lives while its beat is fresh, or while its window still holds its
 * window lock (a hidden tab's timers may be held back for minutes). A window
 * that crashed loses its lock, and its entry stops counting once the beat is
 * stale. Writes of the record are serialised by a lock, so windows never drop
 * each other's entries.
 */
import type { ObjectStore } from '../storage/idb';
import { isRec } from '../lib/guards';

export const HOLDS_KEY = 'qvu_img_holds';
export const HOLDS_LOCK = 'qvu_img_holds';
export const WINDOW_LOCK_PREFIX = 'qvu_img_window:';
export const HOLD_BEAT_MS = 20_000;
/** A beat older than this no longer counts (unless the window's lock is held). */
export const HOLD_TTL_MS = 3 * 60_000;
/** How long a key this window wrote counts as held before anything refers to it. */
export const HOLD_WRITE_MS = 10 * 60_000;
/** A written key is published this soon after the write. */
export const HOLD_WRITE_BEAT_MS = 1_000;
export const LOCK_WAIT_MS = 5_000;

export interface LocksPort {
  /** Runs `fn` holding the exclusive lock `name`; rejects when it cannot be had in time. */
  request<T>(name: string, fn: () => Promise<T>): Promise<T>;
  /** Holds `name` until the answered function is called. */
  hold(name: string): Promise<() => void>;
  /** Names of the locks any window of the profile holds now. */
  held(): Promise<string[]>;
}

export interface TimersPort {
  every(ms: number, fn: () => void): () => void;
  after(ms: number, fn: () => void): () => void;
}

export interface HoldsDeps {
  kv: Pick<ObjectStore, 'kvGet' | 'kvPut'>;
  /** The keys this window holds now (open boards, undo histories, the live graph…); throws when unreadable. */
  collect: () => Iterable<string>;
  /** null where the engine has no locks: entries then live by their beat alone. */
  locks?: LocksPort | null;
  id?: string;
  now?: () => number;
  timers?: TimersPort;
}

interface Entry {
  at: number;
  keys: string[];
}

interface Registry {
  v: 1;
  windows: Record<string, Entry>;
}

export type SharedHolds = { ok: true; keys: Set<string> } | { ok: false; error: string };

function parse(raw: unknown): Registry | null {
  if (!isRec(raw) || raw.v !== 1 || !isRec(raw.windows)) return null;
  const windows: Record<string, Entry> = {};
  for (const [id, e] of Object.entries(raw.windows)) {
    if (isRec(e) && typeof e.at === 'number' && Array.isArray(e.keys))
      windows[id] = { at: e.at, keys: e.keys.filter((k): k is string => typeof k === 'string') };
  }
  return { v: 1, windows };
}

const defaultTimers: TimersPort = {
  every(ms, fn) {
    const t = setInterval(fn, ms);
    return () => clearInterval(t);
  },
  after(ms, fn) {
    const t = setTimeout(fn, ms);
    return () => clearTimeout(t);
  },
};

const newId = (): string => {
  try {
    if (typeof crypto?.randomUUID === 'function') return crypto.randomUUID();
  } catch {
    /* below */
  }
  return Date.now().toString(36) + Math.random().toString(36).slice(2, 12);
};

/** The engine's Web Locks, or null where there are none. */
export function browserLocks(): LocksPort | null {
  const locks = (globalThis as { navigator?: { locks?: LockManager } }).navigator?.locks;
  if (!locks || typeof locks.request !== 'function' || typeof locks.query !== 'function') return null;
  return {
    request: <T>(name: string, fn: () => Promise<T>) =>
      locks.request(
        name,
        typeof AbortSignal?.timeout === 'function' ? { signal: AbortSignal.timeout(LOCK_WAIT_MS) } : {},
        fn,
      ) as Promise<T>,
    hold: (name) =>
      new Promise<() => void>((resolve) => {
        let release = () => {};
        const until = new Promise<void>((r) => {
          release = r;
        });
        locks
          .request(name, () => {
            resolve(release);
            return until;
          })
          .catch(() => resolve(() => {}));
      }),
    held: async () => ((await locks.query()).held ?? []).map((l) => l.name ?? '').filter(Boolean),
  };
}

export function createImageHolds(deps: HoldsDeps) {
  const id = deps.id ?? newId();
  const now = deps.now ?? Date.now;
  const timers = deps.timers ?? defaultTimers;
  const locks = deps.locks ?? null;
  const windowLock = WINDOW_LOCK_PREFIX + id;
  const recent = new Map<string, number>();
  let lastKeys: string[] = [];
  let published = false;
  let running = false;
  /** Bumped by each start and stop, so a late lock grant of an earlier start lets go. */
  let generation = 0;
  let stopBeats: (() => void) | null = null;
  let soon: (() => void) | null = null;
  let releaseWindow: (() => void) | null = null;

  const locked = <T>(fn: () => Promise<T>): Promise<T> => (locks ? locks.request(HOLDS_LOCK, fn) : fn());

  async function liveWindows(): Promise<Set<string> | null> {
    if (!locks) return null;
    const out = new Set<string>();
    for (const name of await locks.held())
      if (name.startsWith(WINDOW_LOCK_PREFIX)) out.add(name.slice(WINDOW_LOCK_PREFIX.length));
    return out;
  }

  const alive = (wid: string, e: Entry, t: number, live: Set<string> | null): boolean =>
    t - e.at <= HOLD_TTL_MS || !!live?.has(wid);

  /** This window's keys; after a failed collection the last published ones, and `complete` false. */
  function ownKeys(t: number): { keys: string[]; complete: boolean } {
    for (const [k, at] of recent) if (t - at > HOLD_WRITE_MS) recent.delete(k);
    let complete = true;
    let keys: Set<string>;
    try {
      keys = new Set(deps.collect());
      lastKeys = [...keys];
    } catch {
      complete = false;
      keys = new Set(lastKeys);
    }
    for (const k of recent.keys()) keys.add(k);
    return { keys: [...keys], complete };
  }

  /**
   * Rewrites this window's entry and drops dead ones. `ok` only when the
   * record was read and written and this window's keys were all collected.
   */
  async function publish(): Promise<{ ok: boolean; registry: Registry; live: Set<string> | null }> {
    return locked(async () => {
      const t = now();
      const live = await liveWindows();
      let raw: unknown = null;
      let readOk = true;
      try {
        raw = await deps.kv.kvGet(HOLDS_KEY);
      } catch {
        readOk = false;
      }
      const reg = parse(raw);
      // Gone after this window wrote it: a failed read (a store answers null
      // then) or a wiped store. Writing now could drop the others' entries, so
      // this beat writes nothing and the next one starts the record afresh.
      if (!readOk || (raw == null && published)) {
        published = false;
        return { ok: false, registry: { v: 1, windows: {} } as Registry, live };
      }
      // A damaged record is replaced; the other windows add themselves at their next beat.
      if (raw != null && !reg) readOk = false;
      const windows: Record<string, Entry> = {};
      for (const [wid, e] of Object.entries(reg?.windows ?? {}))
        if (wid !== id && alive(wid, e, t, live)) windows[wid] = e;
      const own = ownKeys(t);
      windows[id] = { at: t, keys: own.keys };
      const registry: Registry = { v: 1, windows };
      const wrote = await deps.kv.kvPut(HOLDS_KEY, registry).then(
        (r) => r === true,
        () => false,
      );
      if (wrote) published = true;
      return { ok: readOk && wrote && own.complete, registry, live };
    });
  }

  const beat = () => {
    publish().catch(() => {
      /* the next beat tries again; a sweep meanwhile stops */
    });
  };

  return {
    id,
    /**
     * Every key the other live windows hold (this window's entry is refreshed
     * on the way; its own sweep reads its memory directly). Not ok when the
     * record cannot be read or written, or a live window has no entry yet.
     */
    async shared(): Promise<SharedHolds> {
      let r: Awaited<ReturnType<typeof publish>>;
      try {
        r = await publish();
      } catch {
        return { ok: false, error: '窗口占用记录读取失败' };
      }
      if (!r.ok) return { ok: false, error: '窗口占用记录读取失败' };
      for (const wid of r.live ?? []) if (!(wid in r.registry.windows)) return { ok: false, error: '另一窗口尚未登记' };
      const keys = new Set<string>();
      for (const [wid, e] of Object.entries(r.registry.windows)) if (wid !== id) for (const k of e.keys) keys.add(k);
      return { ok: true, keys };
    },
    /** Keys just written here: held for a while even before anything refers to them. */
    noteWritten(keys: Iterable<string>): void {
      const t = now();
      for (const k of keys) recent.set(k, t);
      if (running && !soon)
        soon = timers.after(HOLD_WRITE_BEAT_MS, () => {
          soon = null;
          beat();
        });
    },
    /** Takes the window lock, publishes at once and then every beat. */
    start(): void {
      if (running) return;
      running = true;
      const gen = ++generation;
      stopBeats = timers.every(HOLD_BEAT_MS, beat);
      void (async () => {
        if (locks) {
          try {
            const release = await locks.hold(windowLock);
            if (gen === generation) releaseWindow = release;
            else release();
          } catch {
            /* entries then live by their beat alone */
          }
        }
        if (gen === generation) beat();
      })();
    },
    /** Stops beating and takes this window's entry out (best effort: an entry left behind expires). */
    async stop(): Promise<void> {
      running = false;
      generation += 1;
      releaseWindow?.();
      releaseWindow = null;
      stopBeats?.();
      stopBeats = null;
      soon?.();
      soon = null;
      try {
        await locked(async () => {
          const reg = parse(await deps.kv.kvGet(HOLDS_KEY));
          if (!reg || !(id in reg.windows)) return;
          delete reg.windows[id];
          await deps.kv.kvPut(HOLDS_KEY, reg);
        });
      } catch {
        /* left behind, it expires */
      }
      published = false;
    },
    publish,
  };
}

export type ImageHolds = ReturnType<typeof createImageHolds>;
