/**
 * QVUHistoryStore: snapshot undo for the open boards. One store serves the
 * page; each board keeps its own history record in its session and the store
 * works on whichever is active.
 *
 * Layout of a history: `stack` holds graphs oldest first and `idx` is where
 * the live graph stands. After a push the live graph is past the last entry
 * (idx === stack.length) and is not stored; the snapshot just pushed is the
 * graph before that change. Leaving a position by undo or redo first stores
 * the live graph there, so redo brings back exactly what undo left and the
 * stack never holds one graph twice. An empty history's first snapshot is its
 * baseline: the graph before any recorded change.
 */
import { requireDeps } from '../lib/inject';
import type { CanvasHistory } from './board';
import type { CanvasEdge, CanvasGroup, CanvasNode } from './model';

export const HISTORY_MAX = 20;
export const HISTORY_BYTES_BUDGET = 60 * 1024 * 1024;
export const HISTORY_MIN_KEEP = 3;
/** Node data fields whose big values a snapshot keeps as stored references. */
export const HISTORY_IMG_REF_FIELDS = Object.freeze(['data', 'url', 'result'] as const);
export const HISTORY_DEBOUNCE_MS = 800;
export const DETACH_STEP_MS = 120;
export const DETACH_MAX_SNAPSHOTS = 8;
export const DETACH_MAX_MS = 8000;
export const TYPING_WINDOW_MS = 1600;
export const TYPING_DETACH_DELAY_MS = 1700;
/** A data URL longer than this is kept as a reference in stored forms. */
export const BIG_VALUE_CHARS = 3000;

export interface HistorySnapshot {
  /** The board the graph belongs to; empty when unknown. */
  boardId: string;
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  groups: CanvasGroup[];
}

/** The record kept in a board's session. */
export interface HistoryRecord extends CanvasHistory {
  stack: HistorySnapshot[];
  idx: number;
}

export interface HistoryStoreDeps {
  /** A private copy of the active board's graph as it is now. */
  snapshot: () => HistorySnapshot;
  /** Puts a snapshot on the canvas; false when it was refused. */
  restore: (snap: HistorySnapshot) => boolean | void;
  /** Characters a snapshot holds; `historySnapshotBytes` when absent. */
  size?: (snap: HistorySnapshot) => number;
  /** Other open boards' histories, least recently used first. */
  otherHistories?: () => readonly CanvasHistory[];
  /** Whether a snapshot still holds a big inline image; `historySnapHasBigImage` when absent. */
  hasBigImage?: (snap: HistorySnapshot) => boolean;
  /**
   * Replaces big data URLs of a snapshot by stored references, in place.
   * Without it there is no background detaching.
   */
  unhydrate?: (snap: HistorySnapshot) => unknown;
  /** Told the running count of swept snapshots. */
  onDetached?: (swept: number) => void;
  /** Failures nobody is shown. */
  swallow?: (area: string, error: unknown) => void;
}

export interface DetachState {
  running: boolean;
  swept: number;
}

export interface HistoryStore {
  setActive(history: CanvasHistory | null | undefined): void;
  getActive(): HistoryRecord;
  /** Records the graph as it is now, or a snapshot captured earlier (a gesture's starting graph). */
  push(captured?: HistorySnapshot): void;
  pushDebounced(): void;
  discardPending(): void;
  /** Stores a pending debounced snapshot now. */
  flushPending(): void;
  undo(): boolean;
  redo(): boolean;
  canUndo(): boolean;
  canRedo(): boolean;
  /** Empties the active history (memory reclaim). */
  clear(): void;
  subscribe(fn: () => void): () => void;
  snapshotVersion(): number;
  evictGlobal(): void;
  schedule(): void;
  noteTyping(): void;
  clearTyping(): void;
  isTyping(): boolean;
  /** The background pass that moves old snapshots' pictures to the image store (the public name is historical). */
  sweepState(): DetachState;
}

export const isBigDataUrl = (v: unknown): v is string =>
  typeof v === 'string' && v.length > BIG_VALUE_CHARS && v.startsWith('data:');

// Node data is JSON; the depth cap only keeps a malformed plugin value from recursing forever.
const MAX_DEPTH = 64;

function walkStrings(v: unknown, visit: (s: string) => boolean, depth = 0): boolean {
  if (typeof v === 'string') return visit(v);
  if (!v || typeof v !== 'object' || depth > MAX_DEPTH) return false;
  if (Array.isArray(v)) {
    for (const x of v) if (walkStrings(x, visit, depth + 1)) return true;
    return false;
  }
  for (const k in v) if (walkStrings((v as Record<string, unknown>)[k], visit, depth + 1)) return true;
  return false;
}

/** Characters of every string inside the snapshot's node data. */
export function historySnapshotBytes(snap: HistorySnapshot | null | undefined): number {
  let total = 0;
  for (const n of snap?.nodes ?? []) {
    walkStrings(n?.data, (s) => {
      total += s.length;
      return false;
    });
  }
  return total;
}

export function historySnapHasBigImage(snap: HistorySnapshot | null | undefined): boolean {
  for (const n of snap?.nodes ?? []) if (walkStrings(n?.data, isBigDataUrl)) return true;
  return false;
}

/** Arrays and objects copied, strings shared: a tree safe to change in place. */
function copyTree(v: unknown, depth = 0): unknown {
  if (!v || typeof v !== 'object' || depth > MAX_DEPTH) return v;
  if (Array.isArray(v)) return v.map((x) => copyTree(x, depth + 1));
  const out: Record<string, unknown> = {};
  for (const k in v) out[k] = copyTree((v as Record<string, unknown>)[k], depth + 1);
  return out;
}

/**
 * Snapshots share everything below a node's data with the live graph, so the
 * image fields get their own copy before anything rewrites them in place.
 */
export function detachImageFields(nodes: readonly CanvasNode[]): void {
  for (const n of nodes) {
    if (!n || !n.data) continue;
    for (const f of HISTORY_IMG_REF_FIELDS) {
      const v = n.data[f];
      if (v && typeof v === 'object') n.data[f] = copyTree(v);
    }
  }
}

const emptyHistory = (): HistoryRecord => ({ stack: [], idx: -1 });

function asRecord(h: CanvasHistory | null | undefined): HistoryRecord {
  const r = (h && typeof h === 'object' ? h : emptyHistory()) as HistoryRecord;
  if (!Array.isArray(r.stack)) r.stack = [];
  if (!Number.isInteger(r.idx)) r.idx = r.stack.length ? r.stack.length : -1;
  return r;
}

/** Where the live graph stands: 0..stack.length. */
const position = (h: HistoryRecord): number => Math.min(Math.max(h.idx, 0), h.stack.length);

const isThenable = (v: unknown): v is PromiseLike<unknown> =>
  !!v && typeof (v as { then?: unknown }).then === 'function';

function create(input: HistoryStoreDeps): HistoryStore {
  const deps = requireDeps<HistoryStoreDeps>('QVUHistoryStore', input, ['snapshot', 'restore']);
  const swallow = (area: string, e: unknown) => {
    try {
      deps.swallow?.(area, e);
    } catch {
      /* last resort */
    }
  };
  const sizeFn = deps.size ?? historySnapshotBytes;
  const bigFn = deps.hasBigImage ?? historySnapHasBigImage;

  let active = emptyHistory();
  let listeners: (() => void)[] = [];
  let pending: { history: HistoryRecord; snap: HistorySnapshot; timer: ReturnType<typeof setTimeout> } | null = null;
  // Sizes are cached per snapshot; a snapshot changes only when swept.
  const sizes = new WeakMap<HistorySnapshot, number>();
  const swept = new WeakSet<HistorySnapshot>();
  let detach: DetachState & { startedAt: number; timer: ReturnType<typeof setTimeout> | null } = {
    running: false,
    swept: 0,
    startedAt: 0,
    timer: null,
  };
  let typingUntil = 0;
  let typingTimer: ReturnType<typeof setTimeout> | null = null;

  function notify(): void {
    for (const fn of listeners) {
      try {
        fn();
      } catch (e) {
        swallow('history', e);
      }
    }
  }

  function sizeOf(snap: HistorySnapshot): number {
    let n = sizes.get(snap);
    if (n !== undefined) return n;
    try {
      n = Number(sizeFn(snap));
      if (!Number.isFinite(n) || n < 0) n = 0;
    } catch (e) {
      swallow('history', e);
      n = 0;
    }
    sizes.set(snap, n);
    return n;
  }

  function store(h: HistoryRecord, snap: HistorySnapshot): void {
    // Redo entries, and the stale copy of a restored graph, give way to the new snapshot.
    h.stack = h.stack.slice(0, position(h));
    h.stack.push(snap);
    if (h.stack.length > HISTORY_MAX) h.stack.splice(0, h.stack.length - HISTORY_MAX);
    h.idx = h.stack.length;
  }

  function afterChange(): void {
    evictGlobal();
    schedule();
    notify();
  }

  function takePending(): { history: HistoryRecord; snap: HistorySnapshot } | null {
    const p = pending;
    if (!p) return null;
    clearTimeout(p.timer);
    pending = null;
    return p;
  }

  function flushPending(): void {
    const p = takePending();
    if (!p) return;
    store(p.history, p.snap);
    afterChange();
  }

  function capture(): HistorySnapshot | null {
    try {
      return deps.snapshot();
    } catch (e) {
      swallow('history', e);
      return null;
    }
  }

  function push(captured?: HistorySnapshot): void {
    // A burst captured earlier comes first in time.
    const p = takePending();
    if (p) store(p.history, p.snap);
    const snap = captured ?? capture();
    if (snap) store(active, snap);
    if (p || snap) afterChange();
  }

  function pushDebounced(): void {
    if (pending) {
      clearTimeout(pending.timer);
      pending.timer = setTimeout(flushPending, HISTORY_DEBOUNCE_MS);
      return;
    }
    const snap = capture();
    if (!snap) return;
    pending = { history: active, snap, timer: setTimeout(flushPending, HISTORY_DEBOUNCE_MS) };
    notify();
  }

  function discardPending(): void {
    if (takePending()) notify();
  }

  /** Moves the live graph to `target`, storing it where it stood. */
  function moveTo(target: number): boolean {
    const h = active;
    const from = position(h);
    const snap = h.stack[target];
    if (!snap) return false;
    const current = capture();
    let ok: boolean | void;
    try {
      ok = deps.restore(snap);
    } catch (e) {
      swallow('history', e);
      return false;
    }
    if (ok === false) return false;
    if (current) h.stack[from] = current;
    h.idx = target;
    afterChange();
    return true;
  }

  function undo(): boolean {
    flushPending();
    const at = position(active);
    return at > 0 ? moveTo(at - 1) : false;
  }

  function redo(): boolean {
    flushPending();
    const at = position(active);
    return at < active.stack.length - 1 ? moveTo(at + 1) : false;
  }

  function evictGlobal(): void {
    const histories = [active];
    try {
      for (const h of deps.otherHistories?.() ?? []) {
        const r = asRecord(h);
        if (r !== active && !histories.includes(r)) histories.push(r);
      }
    } catch (e) {
      swallow('history', e);
    }
    let total = 0;
    for (const h of histories) for (const s of h.stack) total += sizeOf(s);
    if (total <= HISTORY_BYTES_BUDGET) return;
    for (const h of histories) {
      // A graph restored into the oldest entry is where the user stands: keep it.
      while (h.stack.length > HISTORY_MIN_KEEP && total > HISTORY_BYTES_BUDGET && position(h) > 0) {
        const gone = h.stack.shift() as HistorySnapshot;
        total -= sizeOf(gone);
        if (h.idx > 0) h.idx -= 1;
      }
      if (total <= HISTORY_BYTES_BUDGET) return;
    }
  }

  function endDetach(): void {
    if (detach.timer) clearTimeout(detach.timer);
    detach.timer = null;
    detach.running = false;
  }

  function detachStep(): void {
    const run = detach;
    run.timer = null;
    if (!run.running) return;
    if (isTyping() || run.swept >= DETACH_MAX_SNAPSHOTS || Date.now() - run.startedAt >= DETACH_MAX_MS)
      return endDetach();
    let next: HistorySnapshot | undefined;
    for (const s of active.stack) {
      if (swept.has(s)) continue;
      let big = false;
      try {
        big = bigFn(s);
      } catch (e) {
        swallow('history', e);
      }
      if (big) {
        next = s;
        break;
      }
      swept.add(s);
    }
    if (!next) return endDetach();
    const snap = next;
    // Marked at once, so a later pass never takes a snapshot still in progress.
    swept.add(snap);
    const done = () => {
      sizes.delete(snap);
      // A step finishing after its pass was ended or replaced reports nothing.
      if (detach !== run || !run.running) return;
      run.swept += 1;
      try {
        deps.onDetached?.(run.swept);
      } catch (e) {
        swallow('history', e);
      }
      run.timer = setTimeout(detachStep, DETACH_STEP_MS);
    };
    let result: unknown;
    try {
      detachImageFields(snap.nodes);
      result = deps.unhydrate?.(snap);
    } catch (e) {
      swallow('history', e);
    }
    if (isThenable(result)) {
      result.then(done, (e) => {
        swallow('history', e);
        done();
      });
    } else {
      done();
    }
  }

  function schedule(): void {
    if (isTyping() || detach.running || !deps.unhydrate) return;
    detach = { running: true, swept: 0, startedAt: Date.now(), timer: null };
    detach.timer = setTimeout(detachStep, DETACH_STEP_MS);
  }

  function isTyping(): boolean {
    return Date.now() < typingUntil;
  }

  function noteTyping(): void {
    typingUntil = Date.now() + TYPING_WINDOW_MS;
    if (typingTimer) clearTimeout(typingTimer);
    typingTimer = setTimeout(() => {
      typingTimer = null;
      schedule();
    }, TYPING_DETACH_DELAY_MS);
  }

  function clearTyping(): void {
    typingUntil = 0;
    if (typingTimer) clearTimeout(typingTimer);
    typingTimer = null;
    schedule();
  }

  return {
    setActive(history) {
      const next = asRecord(history);
      if (next === active) return;
      // A burst belongs to the board it was typed on, not to the next one.
      const p = takePending();
      if (p) store(p.history, p.snap);
      active = next;
      if (detach.running) endDetach();
      if (p) evictGlobal();
      notify();
    },
    getActive: () => active,
    push,
    pushDebounced,
    discardPending,
    flushPending,
    undo,
    redo,
    canUndo: () => (pending !== null && pending.history === active) || position(active) > 0,
    canRedo: () => pending === null && position(active) < active.stack.length - 1,
    clear() {
      takePending();
      endDetach();
      active.stack = [];
      active.idx = -1;
      notify();
    },
    subscribe(fn) {
      if (typeof fn !== 'function') return () => {};
      listeners = [...listeners, fn];
      return () => {
        listeners = listeners.filter((f) => f !== fn);
      };
    },
    snapshotVersion: () => (active.idx + 1) * 100000 + active.stack.length,
    evictGlobal,
    schedule,
    noteTyping,
    clearTyping,
    isTyping,
    sweepState: () => ({ running: detach.running, swept: detach.swept }),
  };
}

export const QVUHistoryStore = Object.freeze({
  create,
  HISTORY_MAX,
  HISTORY_BYTES_BUDGET,
  HISTORY_MIN_KEEP,
  HISTORY_IMG_REF_FIELDS,
  historySnapshotBytes,
  historySnapHasBigImage,
});
