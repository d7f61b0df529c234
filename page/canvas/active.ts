/**
 * The active board: one canvas store for the page, the board it holds, the
 * per-board sessions that keep a board's viewport and heights between
 * switches, and the handle the mounted canvas view registers so that other
 * parts of the page (shell, node actions, plugins) can drive it.
 */
import { makeCanvasSession, type CanvasSession } from '../document/board';
import { createCanvasFacade, type CanvasFacade } from '../document/facade';
import { imageHistoryDeps } from '../images/page';
import { createHistoryCommands, type HistoryCommands } from './historyCommands';
import type { Viewport } from './geometry';
import { DEFAULT_BOARD_ID, type CanvasEdge, type CanvasGroup, type CanvasNode } from '../document/model';
import { createSessionsStore } from '../storage/workspaceSessions';
import { createCanvasNormalizer } from '../document/normalize';
import { QVUCanvasStore } from '../document/store';

/** What the mounted canvas view offers; null while no view is mounted. */
export interface CanvasViewHandle {
  canvasElement(): HTMLElement | null;
  viewport(): Viewport;
  liveViewport(): Viewport;
  setViewport(vp: Viewport): void;
  doFit(): void;
  fitSelection(): void;
  zoomToNode(id: string): void;
  resetView(): void;
  select(ids: readonly string[]): void;
  /** Clears the node and the edge selection. */
  clearSelection(): void;
  selection(): readonly string[];
  /** Selects one edge (null: none); deleting an edge clears it through here. */
  selectEdge(id: string | null): void;
  selectedEdge(): string | null;
  mountedNodeIds(): string[];
  measuredHeights(): Readonly<Record<string, number>>;
  lodOf(id: string): string | null;
  /** Edges painted in the last frame of the edge surface. */
  paintedEdges(): number;
  /** Cards painted on the edge surface (far out, without elements) in the last frame. */
  paintedCards(): number;
}

export interface OpenBoardInput {
  id: string;
  nodes?: readonly CanvasNode[] | null;
  edges?: readonly CanvasEdge[] | null;
  groups?: readonly CanvasGroup[] | null;
}

const normalizer = createCanvasNormalizer();
const store = QVUCanvasStore.create({ nodes: [], edges: [], groups: [] });
// The board save plugs in late (main.ts); until then commits save nothing.
const facadeDeps: { saveDebounced?: () => void; edited: () => void } = {
  // Every edit makes the board unsaved, also one whose save is started at once and fails.
  edited: () => {
    const s = sessions.get(boardId);
    if (!s) return;
    s.dirty = true;
    s.editedAt = Date.now();
  },
};
const facade = createCanvasFacade(store, facadeDeps);

/** Every committed change schedules this; null unplugs it. */
export function plugCanvasSave(fn: (() => void) | null): void {
  facadeDeps.saveDebounced = fn ?? undefined;
}
// At most five open boards keep a session (graph, viewport, undo history); the least recently used goes first.
const sessions = createSessionsStore<CanvasSession>({
  makeSession: makeCanvasSession,
  log: (kind, id) => console.warn(`[qvu][canvas] ${kind}`, id),
});
let boardId = DEFAULT_BOARD_ID;
let boardSerial = 0;
let view: CanvasViewHandle | null = null;
const boardListeners = new Set<() => void>();
const keep = new Map<string, number>();
const keepListeners = new Set<() => void>();
let keepSnapshot: ReadonlySet<string> = new Set();

// Undo for every open board; each board's stack lives in its session.
const history: HistoryCommands = createHistoryCommands({
  facade,
  session: () => sessionOf(boardId),
  clearSelection: () => view?.clearSelection(),
  otherHistories: () => [...sessions.values()].filter((s) => s.wsId !== boardId).map((s) => s.history),
  // Snapshots keep big images as stored references; every open board's graph and history count for the image sweep.
  ...imageHistoryDeps(() => [...sessions.values()].map((s) => ({ nodes: s.nodes, history: s.history }))),
});

export const canvasHistory = (): HistoryCommands => history;

export function sessionOf(id: string): CanvasSession {
  return sessions.ensure(id);
}

/** Opens a board: the current one is written back into its session, the new graph normalised and committed without a save. */
export function openBoard(input: OpenBoardInput): void {
  const cur = sessionOf(boardId);
  const st = store.getState();
  cur.nodes = st.nodes;
  cur.edges = st.edges;
  cur.groups = st.groups;
  if (view) {
    // The view over an empty board (the placeholder shown while the list loads) is not worth
    // coming back to: the board that replaces it under the same id must be fitted instead.
    cur.viewport = st.nodes.length ? view.viewport() : null;
    cur.measuredH = { ...view.measuredHeights() };
  }
  const g = normalizer.normalizeGraph({
    nodes: input.nodes ?? [],
    edges: input.edges ?? [],
    groups: input.groups ?? [],
  });
  boardId = String(input.id);
  boardSerial++;
  const next = sessions.open(boardId);
  history.openBoard(next);
  facade.replace(g.nodes, g.edges, g.groups, { persist: g.migrated, edit: g.migrated, reason: 'open-board' });
  for (const fn of [...boardListeners]) fn();
}

/**
 * Shows another version of the active board in place (another window's save,
 * or this window's changes merged with it): viewport, selection and undo
 * history stay, and its images are prepared. Not an edit.
 */
export function refreshBoard(input: Omit<OpenBoardInput, 'id'>): void {
  const g = normalizer.normalizeGraph({
    nodes: input.nodes ?? [],
    edges: input.edges ?? [],
    groups: input.groups ?? [],
  });
  facade.replace(g.nodes, g.edges, g.groups, { persist: false, edit: false, reason: 'board-sync' });
  // The board did not change: listeners that prepare images run, the view keeps its state.
  for (const fn of [...boardListeners]) fn();
}

export const activeBoardId = (): string => boardId;
/** The open boards' sessions, least recently used first. */
export const openSessions = (): CanvasSession[] => sessions.values();
/** A board's session is closed (its tab closed or the board purged). */
export const dropSession = (id: string): boolean => (id === boardId ? false : sessions.drop(id));
/** Changes on every opening, also when the same board is opened again. */
export const boardOpenSerial = (): number => boardSerial;

export function subscribeBoard(fn: () => void): () => void {
  boardListeners.add(fn);
  return () => {
    boardListeners.delete(fn);
  };
}

export function registerView(handle: CanvasViewHandle | null): void {
  view = handle;
}

export const canvasView = (): CanvasViewHandle | null => view;

/**
 * Keeps a node mounted whatever the culling says, until the returned
 * function is called. Native web panes anchor to their node's element, which
 * must stay in the document while the pane lives.
 */
export function keepNodeMounted(id: string): () => void {
  keep.set(id, (keep.get(id) ?? 0) + 1);
  publishKeep();
  let done = false;
  return () => {
    if (done) return;
    done = true;
    const n = (keep.get(id) ?? 1) - 1;
    if (n <= 0) keep.delete(id);
    else keep.set(id, n);
    publishKeep();
  };
}

function publishKeep(): void {
  keepSnapshot = new Set(keep.keys());
  for (const fn of [...keepListeners]) fn();
}

export const keptNodes = (): ReadonlySet<string> => keepSnapshot;
export function subscribeKept(fn: () => void): () => void {
  keepListeners.add(fn);
  return () => {
    keepListeners.delete(fn);
  };
}

export const canvasFacade = (): CanvasFacade => facade;

function requireView(): CanvasViewHandle {
  if (!view) throw new Error('[qvu][canvas] 模块未就绪: canvasView');
  return view;
}

/** The page's canvas, for the shell, tests and benchmarks. */
export const QVUCanvasView = {
  openBoard,
  activeBoardId,
  facade: canvasFacade,
  history: canvasHistory,
  undo: () => history.undo(),
  redo: () => history.redo(),
  keepNodeMounted,
  isMounted: () => view !== null,
  canvasElement: () => view?.canvasElement() ?? null,
  viewport: () => requireView().viewport(),
  liveViewport: () => requireView().liveViewport(),
  setViewport: (vp: Viewport) => requireView().setViewport(vp),
  doFit: () => requireView().doFit(),
  fitSelection: () => requireView().fitSelection(),
  zoomToNode: (id: string) => requireView().zoomToNode(id),
  resetView: () => requireView().resetView(),
  select: (ids: readonly string[]) => requireView().select(ids),
  selection: () => requireView().selection(),
  selectedEdge: () => requireView().selectedEdge(),
  mountedNodeIds: () => requireView().mountedNodeIds(),
  measuredHeights: () => requireView().measuredHeights(),
  lodOf: (id: string) => requireView().lodOf(id),
  paintedEdges: () => requireView().paintedEdges(),
  paintedCards: () => requireView().paintedCards(),
};
