/**
 * Opening the boards at start. A slow read is covered by a placeholder board
 * after six seconds, a failed read by one at once; neither placeholder was
 * read from storage, so nothing may save it (its id is also the first real
 * board's). The read is retried until the real list arrives and replaces it.
 */
import { defaultBoard } from '../document/board';
import type { Board, BoardList, CanvasEdge, CanvasGroup, CanvasNode } from '../document/model';

export interface Viewport {
  x: number;
  y: number;
  scale: number;
}

export type LoadedVia = 'boards' | 'legacy' | 'demo' | 'fallback' | 'read-failed';

export interface WorkspaceView {
  loaded: boolean;
  loadedVia: LoadedVia | null;
  list: BoardList | null;
  /** The list came from storage (or storage was read and held none). Saving needs this. */
  fromStorage: boolean;
  /** The stored revision is known. */
  revKnown: boolean;
  activeId: string;
  /** Stored viewport of the active board; null means fit the view to the nodes. */
  viewport: Viewport | null;
  /** The last failed read, "" once a read succeeds. */
  readError: string;
}

export const PLACEHOLDER_REFUSAL = '画布列表尚未从存储读取，暂不保存（避免覆盖已有画布）';

export function createWorkspaceState() {
  let view: WorkspaceView = {
    loaded: false,
    loadedVia: null,
    list: null,
    fromStorage: false,
    revKnown: false,
    activeId: '',
    viewport: null,
    readError: '',
  };
  let listeners: ((v: WorkspaceView) => void)[] = [];
  return {
    view: () => view,
    set(patch: Partial<WorkspaceView>) {
      view = { ...view, ...patch };
      for (const fn of listeners) {
        try {
          fn(view);
        } catch {
          /* one listener must not stop the rest */
        }
      }
    },
    subscribe(fn: (v: WorkspaceView) => void): () => void {
      listeners = [...listeners, fn];
      return () => {
        listeners = listeners.filter((f) => f !== fn);
      };
    },
    /** Every board save asks first. */
    guardSave(): { ok: true } | { ok: false; error: string } {
      return view.fromStorage ? { ok: true } : { ok: false, error: PLACEHOLDER_REFUSAL };
    },
  };
}

export type WorkspaceState = ReturnType<typeof createWorkspaceState>;

type Graph = { nodes: CanvasNode[]; edges: CanvasEdge[]; groups: CanvasGroup[] };

export interface BootBoardsDeps {
  workspace: WorkspaceState;
  /** The stored list; null when none is stored. Throws or rejects when it cannot be read. */
  readList: () => BoardList | null | Promise<BoardList | null>;
  /** A single graph kept by older versions, or null. */
  readLegacyGraph?: () => unknown;
  demoBoard?: () => Board;
  normalize: (graph: unknown) => Graph;
  /** Puts a graph on the canvas without saving it. */
  show: (board: Board, graph: Graph) => void;
  /** `qvu_ws_active`, else null. */
  activeHint: () => string | null;
  viewportOf: (boardId: string) => unknown;
  /** Steps that follow a real list: re-grant files, offer interrupted runs, preload and prepare images. */
  afterList?: (list: BoardList, active: Board) => void;
  onLoaded?: (via: LoadedVia) => void;
  onReadError?: (message: string, attempt: number) => void;
  fallbackMs?: number;
  retryMs?: (attempt: number) => number;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (id: unknown) => void;
}

const isViewport = (v: unknown): v is Viewport =>
  !!v && typeof v === 'object' && typeof (v as Viewport).scale === 'number' && Number.isFinite((v as Viewport).scale);

const defaultRetry = (attempt: number) => Math.min(30_000, 1000 * 2 ** Math.max(0, attempt - 1));

const hasNodes = (g: unknown): boolean =>
  !!g &&
  typeof g === 'object' &&
  Array.isArray((g as { nodes?: unknown }).nodes) &&
  (g as { nodes: unknown[] }).nodes.length > 0;

export function createBootBoards(deps: BootBoardsDeps) {
  const ws = deps.workspace;
  const setTimer = deps.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  const clearTimer = deps.clearTimer ?? ((id) => clearTimeout(id as ReturnType<typeof setTimeout>));
  let fallbackTimer: unknown = null;
  let attempt = 0;
  let settled = false;

  function open(list: BoardList, via: LoadedVia, fromStorage: boolean, revKnown: boolean): Board {
    const hint = deps.activeHint();
    // A damaged board is listed but never opened, whatever another writer's hint says.
    const openable = list.workspaces.filter((b) => !b.damaged);
    const active =
      openable.find((b) => b.id === hint) ??
      openable.find((b) => b.id === list.activeId) ??
      openable[0] ??
      list.workspaces[0];
    let viewport: Viewport | null = null;
    if (fromStorage) {
      const v = deps.viewportOf(active.id);
      viewport = isViewport(v) ? { x: Number(v.x) || 0, y: Number(v.y) || 0, scale: v.scale } : null;
    }
    deps.show(active, deps.normalize(active));
    ws.set({
      list: { ...list, activeId: active.id },
      activeId: active.id,
      fromStorage,
      revKnown,
      viewport,
      loaded: true,
      loadedVia: via,
    });
    try {
      deps.onLoaded?.(via);
    } catch {
      /* the boards are shown either way */
    }
    return active;
  }

  function placeholder(via: 'fallback' | 'read-failed'): void {
    if (ws.view().list) return;
    const board = defaultBoard();
    open({ schemaVersion: 1, workspaces: [board], activeId: board.id, rev: 1 }, via, false, false);
  }

  async function read(): Promise<void> {
    attempt += 1;
    let list: BoardList | null;
    try {
      list = await deps.readList();
    } catch (e) {
      const message = e instanceof Error ? e.message : String(e);
      placeholder('read-failed');
      ws.set({ readError: message || '读取失败' });
      try {
        deps.onReadError?.(message, attempt);
      } catch {
        /* shown through the state anyway */
      }
      setTimer(
        () => {
          void read();
        },
        (deps.retryMs ?? defaultRetry)(attempt),
      );
      return;
    }
    settled = true;
    if (fallbackTimer !== null) clearTimer(fallbackTimer);
    ws.set({ readError: '' });
    if (list && Array.isArray(list.workspaces) && list.workspaces.length > 0) {
      const active = open(list, 'boards', true, true);
      try {
        deps.afterList?.(list, active);
      } catch (e) {
        console.error('[qvu][boot] 画布后续步骤失败', e);
      }
      return;
    }
    // Storage was read and holds no boards: what is opened now is the first real board.
    let legacy: unknown;
    try {
      legacy = deps.readLegacyGraph?.() ?? null;
    } catch {
      legacy = null;
    }
    if (hasNodes(legacy)) {
      const g = legacy as Partial<Board>;
      const board: Board = { ...defaultBoard(), nodes: g.nodes ?? [], edges: g.edges ?? [], groups: g.groups ?? [] };
      open({ schemaVersion: 1, workspaces: [board], activeId: board.id, rev: 1 }, 'legacy', true, true);
      return;
    }
    let demo: Board | null;
    try {
      demo = deps.demoBoard?.() ?? null;
    } catch {
      demo = null;
    }
    const board = demo && typeof demo.id === 'string' ? demo : defaultBoard();
    open({ schemaVersion: 1, workspaces: [board], activeId: board.id, rev: 1 }, 'demo', true, true);
  }

  return {
    /** Starts the fallback clock, then reads; resolves after the first read attempt. */
    start(): Promise<void> {
      fallbackTimer = setTimer(() => {
        fallbackTimer = null;
        if (!settled) placeholder('fallback');
      }, deps.fallbackMs ?? 6000);
      return read();
    },
  };
}
