/**
 * The canvas store: the active board's graph, committed whole. A read hands out
 * the committed state itself rather than three fresh arrays per call: the
 * arrays are the store's own copies and are never changed after the commit.
 * They are typed read-only but not frozen, because frozen arrays are several
 * times slower to search and walk in Chromium (bench/model). Code that edits
 * builds new arrays, or uses `transaction`, which gets its own copies.
 */
import { isCommitted, markCommitted } from './graphIndex';
import type { CanvasEdge, CanvasGroup, CanvasNode } from './model';

export interface CanvasState {
  readonly nodes: readonly CanvasNode[];
  readonly edges: readonly CanvasEdge[];
  readonly groups: readonly CanvasGroup[];
  readonly rev: number;
  readonly updatedAt: number;
}

/** A state whose arrays the holder may change in place (`transaction`). */
export interface DraftState {
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  groups: CanvasGroup[];
  rev: number;
  updatedAt: number;
}

export type GraphInput = {
  nodes?: readonly CanvasNode[] | null;
  edges?: readonly CanvasEdge[] | null;
  groups?: readonly CanvasGroup[] | null;
  rev?: unknown;
  updatedAt?: unknown;
};

export interface CommitMeta {
  reason?: string;
  kind?: string;
  [key: string]: unknown;
}

export type StoreListener = (next: CanvasState, prev: CanvasState, meta: CommitMeta | undefined) => void;

export interface StoreOptions {
  /** The diagnostic log; the console when absent. */
  log?: (line: string) => void;
  now?: () => number;
}

export interface CanvasStoreApi {
  getState(): CanvasState;
  replace(state: GraphInput | null | undefined, meta?: CommitMeta): CanvasState;
  patch(partial: GraphInput | null | undefined, meta?: CommitMeta): CanvasState;
  transaction(fn: (draft: DraftState) => void, meta?: CommitMeta): CanvasState;
  subscribe(fn: StoreListener): () => void;
  destroy(): void;
  readonly revision: number;
}

const finiteOr0 = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** The store's own array: a committed one as it is, anything else copied. */
function ownList<T>(v: readonly T[] | null | undefined): readonly T[] {
  if (!Array.isArray(v)) return markCommitted([]);
  // Spread, not slice: slice is very slow on frozen arrays callers may pass.
  return isCommitted(v) ? v : markCommitted([...v]);
}

/** Any value into a state: missing arrays become empty, odd numbers 0. */
export function normalize(value: unknown): CanvasState {
  const v = (value && typeof value === 'object' ? value : {}) as GraphInput;
  return Object.freeze({
    nodes: ownList(v.nodes),
    edges: ownList(v.edges),
    groups: ownList(v.groups),
    rev: finiteOr0(v.rev),
    updatedAt: finiteOr0(v.updatedAt),
  });
}

/** Edges removed by a commit although an endpoint survives: a likely slip in the caller. */
function droppedEdges(prev: CanvasState, next: CanvasState): CanvasEdge[] {
  if (prev.edges === next.edges || prev.edges.length === 0) return [];
  const a = prev.edges;
  const b = next.edges;
  // Appends and in-place replacements keep every old edge at its index.
  let i = 0;
  while (i < a.length && i < b.length && a[i] === b[i]) i++;
  if (i === a.length) return [];
  const kept = new Set<string>();
  for (const e of b) kept.add(e.id);
  const gone: CanvasEdge[] = [];
  for (let k = i; k < a.length; k++) if (!kept.has(a[k].id)) gone.push(a[k]);
  if (gone.length === 0) return gone;
  if (next.nodes.length === 0) return gone;
  const alive = new Set<string>();
  for (const n of next.nodes) alive.add(n.id);
  return gone.filter((e) => alive.has(e.from) || alive.has(e.to));
}

function shortTrace(): string {
  const stack = new Error().stack ?? '';
  return stack
    .split('\n')
    .slice(4, 8)
    .map((l) => l.trim().replace(/^at /, ''))
    .join(' < ')
    .slice(0, 300);
}

export function create(
  initialState?: unknown,
  onChange?: StoreListener | null,
  options: StoreOptions = {},
): CanvasStoreApi {
  let state = normalize(initialState);
  let listeners: StoreListener[] = [];
  let destroyed = false;
  const now = options.now ?? Date.now;

  const report = (line: string) => {
    try {
      if (options.log) options.log(line);
      else console.warn('[qvu] ' + line);
    } catch {
      /* diagnostics never fail a commit */
    }
  };

  function commit(
    nodes: readonly CanvasNode[],
    edges: readonly CanvasEdge[],
    groups: readonly CanvasGroup[],
    meta?: CommitMeta,
  ): CanvasState {
    if (destroyed) return state;
    const prev = state;
    const next: CanvasState = Object.freeze({ nodes, edges, groups, rev: prev.rev + 1, updatedAt: now() });
    state = next;
    const dropped = droppedEdges(prev, next);
    if (dropped.length) {
      const tag = meta?.reason || meta?.kind || '-';
      const list = dropped
        .slice(0, 3)
        .map((e) => `${e.id}:${e.from}>${e.to}`)
        .join(',');
      report(`edge-drop n=${dropped.length} meta=${tag} ${list} | ${shortTrace()}`);
    }
    if (onChange) {
      try {
        onChange(next, prev, meta);
      } catch {
        /* the commit stands */
      }
    }
    const current = listeners;
    for (const fn of current) {
      // Skip a listener another listener just removed.
      if (listeners !== current && !listeners.includes(fn)) continue;
      try {
        fn(next, prev, meta);
      } catch {
        /* the commit stands */
      }
    }
    return next;
  }

  return {
    getState: () => state,
    replace(next, meta) {
      const s = next && typeof next === 'object' ? next : {};
      return commit(ownList(s.nodes), ownList(s.edges), ownList(s.groups), meta);
    },
    patch(partial, meta) {
      const p = partial && typeof partial === 'object' ? partial : {};
      return commit(
        Array.isArray(p.nodes) ? ownList(p.nodes) : state.nodes,
        Array.isArray(p.edges) ? ownList(p.edges) : state.edges,
        Array.isArray(p.groups) ? ownList(p.groups) : state.groups,
        meta,
      );
    },
    transaction(fn, meta) {
      if (destroyed) return state;
      const draft: DraftState = {
        nodes: [...state.nodes],
        edges: [...state.edges],
        groups: [...state.groups],
        rev: state.rev,
        updatedAt: state.updatedAt,
      };
      fn(draft);
      return commit(ownList(draft.nodes), ownList(draft.edges), ownList(draft.groups), meta);
    },
    subscribe(fn) {
      if (destroyed || typeof fn !== 'function') return () => {};
      // Copy on write: a notification in progress keeps its own list.
      listeners = [...listeners, fn];
      return () => {
        listeners = listeners.filter((f) => f !== fn);
      };
    },
    destroy() {
      destroyed = true;
      listeners = [];
    },
    get revision() {
      return state.rev;
    },
  };
}

export const QVUCanvasStore = { create, normalize };
