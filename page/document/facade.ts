/**
 * The page's face of the canvas store: the commit verbs the canvas, node
 * actions and plugins use. Every commit is visible at once; saving is
 * scheduled through an injected function, so until the board save is wired a
 * commit simply saves nothing.
 */
import { markCommitted, nodeIndexOf, shareNodeIndex } from './graphIndex';
import type { CanvasEdge, CanvasGroup, CanvasNode } from './model';
import type { CanvasState, CanvasStoreApi, CommitMeta, StoreListener } from './store';

export interface CommitOptions extends CommitMeta {
  /** false: commit without scheduling the board save. */
  persist?: boolean;
  /** false: the commit shows what storage holds (a board opened or another window's save), not an edit. */
  edit?: boolean;
}

export interface CanvasFacadeDeps {
  saveDebounced?: () => void;
  /** Told of every edit, saved now, later or not at all: the board has changes storage may lack. */
  edited?: () => void;
}

type ListUpdate<T> = readonly T[] | ((current: readonly T[]) => readonly T[]);

export type Positions =
  ReadonlyMap<string, { x: number; y: number }> | Readonly<Record<string, { x: number; y: number }>>;

export interface CanvasFacade {
  snapshot(): CanvasState;
  replace(
    nodes?: readonly CanvasNode[] | null,
    edges?: readonly CanvasEdge[] | null,
    groups?: readonly CanvasGroup[] | null,
    options?: CommitOptions,
  ): CanvasState;
  updateNodes(next: ListUpdate<CanvasNode>, options?: CommitOptions): CanvasState;
  updateEdges(next: ListUpdate<CanvasEdge>, options?: CommitOptions): CanvasState;
  updateGroups(next: ListUpdate<CanvasGroup>, options?: CommitOptions): CanvasState;
  updateNodePositions(positions: Positions, options?: CommitOptions): CanvasState;
  commitCanvas(
    nodes?: readonly CanvasNode[] | null,
    edges?: readonly CanvasEdge[] | null,
    groups?: readonly CanvasGroup[] | null,
  ): CanvasState;
  /** For `useSyncExternalStore`: the snapshot changes identity exactly once per commit. */
  subscribe(fn: () => void): () => void;
}

function positionsList(positions: Positions): [string, { x: number; y: number }][] {
  if (positions instanceof Map) return [...positions.entries()];
  return Object.entries(positions as Record<string, { x: number; y: number }>);
}

export function createCanvasFacade(store: CanvasStoreApi, deps: CanvasFacadeDeps = {}): CanvasFacade {
  function afterCommit(options?: CommitOptions): void {
    if (options?.edit !== false) deps.edited?.();
    if (options?.persist === false || !deps.saveDebounced) return;
    try {
      deps.saveDebounced();
    } catch (e) {
      console.warn('[qvu][canvas] 保存调度失败', e);
    }
  }

  function replace(
    nodes?: readonly CanvasNode[] | null,
    edges?: readonly CanvasEdge[] | null,
    groups?: readonly CanvasGroup[] | null,
    options?: CommitOptions,
  ): CanvasState {
    const next = store.patch(
      { nodes: nodes ?? undefined, edges: edges ?? undefined, groups: groups ?? undefined },
      options,
    );
    afterCommit(options);
    return next;
  }

  const resolve = <T>(next: ListUpdate<T>, current: readonly T[]): readonly T[] =>
    typeof next === 'function' ? next(current) : next;

  return {
    snapshot: () => store.getState(),
    replace,
    updateNodes: (next, options) => replace(resolve(next, store.getState().nodes), undefined, undefined, options),
    updateEdges: (next, options) => replace(undefined, resolve(next, store.getState().edges), undefined, options),
    updateGroups: (next, options) => replace(undefined, undefined, resolve(next, store.getState().groups), options),
    updateNodePositions(positions, options) {
      const cur = store.getState();
      const index = nodeIndexOf(cur.nodes);
      let next: CanvasNode[] | null = null;
      for (const [id, p] of positionsList(positions)) {
        const i = index.get(id);
        if (i === undefined || !p) continue;
        const n = (next ?? cur.nodes)[i];
        if (n.x === p.x && n.y === p.y) continue;
        (next ??= [...cur.nodes])[i] = { ...n, x: p.x, y: p.y };
      }
      if (!next) return cur;
      // Built here and handed over whole: the store need not copy it again.
      markCommitted(next);
      // Same ids in the same order: the id index carries over.
      shareNodeIndex(cur.nodes, next);
      return replace(next, undefined, undefined, options);
    },
    commitCanvas: (nodes, edges, groups) => replace(nodes, edges, groups),
    subscribe: (fn) => store.subscribe(fn as StoreListener),
  };
}
