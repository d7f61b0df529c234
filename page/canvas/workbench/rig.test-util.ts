// Shared rig for the workbench unit tests: the real store, facade and history.
import { vi } from 'vitest';
import { makeCanvasSession } from '../../document/board';
import { createCanvasFacade } from '../../document/facade';
import { createHistoryCommands } from '../historyCommands';
import type { CanvasEdge, CanvasGroup, CanvasNode } from '../../document/model';
import { create } from '../../document/store';
import { createWorkbenchCommands } from './index';
import type { Notice, Outcome, WorkbenchContext } from './ports';

export function rig(
  graph: { nodes?: CanvasNode[]; edges?: CanvasEdge[]; groups?: CanvasGroup[] },
  over: Partial<WorkbenchContext> = {},
) {
  const store = create(graph);
  const saveDebounced = vi.fn();
  const facade = createCanvasFacade(store, { saveDebounced });
  const session = makeCanvasSession('ws_a');
  const history = createHistoryCommands({
    facade,
    session: () => session,
    clearSelection: () => {},
    recordEvent: () => {},
    swallow: () => {},
  });
  history.openBoard(session);
  let sel: readonly string[] = [];
  const notices: Notice[] = [];
  const toasts: Notice[] = [];
  const saved: { nodes: readonly CanvasNode[] }[] = [];
  const pushes = vi.spyOn(history, 'pushHistory');
  const ctx: WorkbenchContext = {
    facade,
    history,
    boardId: () => 'ws_a',
    selection: () => sel,
    select: (ids) => {
      sel = [...ids];
    },
    selectEdge: () => {},
    placeContext: () => ({
      vp: { x: 0, y: 0, scale: 1 },
      size: { w: 2000, h: 1400 },
      canvasRect: { left: 0, top: 0 },
      nodes: facade.snapshot().nodes,
      panels: [],
    }),
    measured: () => ({}),
    liveViewport: () => ({ x: 0, y: 0, scale: 1 }),
    canvasRect: () => ({ left: 0, top: 0 }),
    setViewport: () => {},
    doFit: () => {},
    notify: (n) => notices.push(n),
    toast: (n) => toasts.push(n),
    saveNow: (): Outcome => {
      saved.push({ nodes: facade.snapshot().nodes });
      return { ok: true };
    },
    readSavedNode: async (_b, id) => saved.at(-1)?.nodes.find((n) => n.id === id) ?? null,
    layoutLocked: () => false,
    setTimer: (fn) => fn(),
    ...over,
  };
  const cmds = createWorkbenchCommands(ctx);
  const node = (id: string) => facade.snapshot().nodes.find((n) => n.id === id);
  return {
    ctx,
    cmds,
    facade,
    history,
    pushes,
    notices,
    toasts,
    saved,
    saveDebounced,
    node,
    sel: () => sel,
    setSel: (ids: string[]) => {
      sel = ids;
    },
  };
}
