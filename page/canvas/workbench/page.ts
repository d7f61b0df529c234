/**
 * The page's one workbench: the command set over the active board and the
 * mounted canvas, the text-flow effect, drops onto the canvas, and the ports
 * later subsystems plug into. Ports not plugged yet make their actions fail
 * with a message.
 */
import { replaceRefPicture } from '../bodies/pictures';
import { activeBoardId, canvasFacade, canvasView } from '../active';
import type { CanvasState, CommitMeta } from '../../document/store';
import { DROP_PANELS, FIND_SPOT_PANELS, panelRects, type PlaceContext } from '../placement';
import { readInsets } from '../CanvasView';
import type { HistoryCommands } from '../historyCommands';
import type { CanvasNode } from '../../document/model';
import { keyFor } from '../../lib/keys';
import { storageSession } from '../../storage/session';
import { createWorkbenchCommands, type WorkbenchCommands } from './index';
import { dropDataOf, endOwnDrag } from './drop';
import type { Notice, Outcome, WorkbenchContext } from './ports';
import { rasterizeSvgBlob, fitEdge } from './svg';
import { runTextFlow, type PushMemory } from './textFlow';
import { askText } from '../askText';
import { QVUServiceConfig } from '../../generation/page';

/** What later subsystems and the boot wiring plug in. */
export type WorkbenchPorts = Partial<
  Pick<WorkbenchContext, 'runs' | 'images' | 'admission' | 'gallery' | 'groupStore' | 'canvasFile' | 'pluginKinds'>
> & {
  saveNow?: () => Promise<Outcome> | Outcome;
  readSavedNode?: (boardId: string, nodeId: string) => Promise<CanvasNode | null> | CanvasNode | null;
};

export const SAVE_NOT_READY = '画布保存尚未就绪，未能保存';

const ports: WorkbenchPorts = {};
let historyOf: (() => Pick<HistoryCommands, 'pushHistory' | 'pushHistoryDebounced' | 'updateNode'>) | null = null;

/** Plugs ports in; a later call replaces the ports it names. */
export function plugWorkbench(next: WorkbenchPorts): void {
  Object.assign(ports, next);
}

export function emitNotice(kind: 'notice' | 'toast', n: Notice): void {
  if (typeof window === 'undefined') return;
  window.dispatchEvent(new CustomEvent('qvu:toast', { detail: { type: n.type, text: n.text, kind } }));
}

type ViewLike = NonNullable<ReturnType<typeof canvasView>> & {
  clearSelection?(): void;
};
const view = () => canvasView() as ViewLike | null;

function placeContext(purpose: 'spot' | 'drop' | 'copy'): PlaceContext {
  const v = view();
  const el = v?.canvasElement();
  const r = el?.getBoundingClientRect();
  return {
    vp: v?.liveViewport() ?? { x: 0, y: 0, scale: 1 },
    size: el ? { w: el.clientWidth, h: el.clientHeight } : null,
    canvasRect: r ? { left: r.left, top: r.top } : { left: 0, top: 0 },
    nodes: canvasFacade().snapshot().nodes,
    measured: v?.measuredHeights() ?? null,
    panels: purpose === 'copy' ? [] : panelRects(purpose === 'drop' ? DROP_PANELS : FIND_SPOT_PANELS),
    insets: purpose === 'copy' ? readInsets() : undefined,
  };
}

function layoutLocked(boardId: string): boolean {
  try {
    return storageSession().keys.get<unknown>(keyFor('qvu_layout_locked_', boardId || 'default'), false) === true;
  } catch {
    return false;
  }
}

async function scaleDataUrl(dataUrl: string, max: number): Promise<string | null> {
  const img = new Image();
  await new Promise<void>((res, rej) => {
    img.onload = () => res();
    img.onerror = () => rej(new Error('decode'));
    img.src = dataUrl;
  });
  if (Math.max(img.naturalWidth, img.naturalHeight) <= max) return null;
  const s = fitEdge(img.naturalWidth, img.naturalHeight, max);
  const c = document.createElement('canvas');
  c.width = s.w;
  c.height = s.h;
  c.getContext('2d')?.drawImage(img, 0, 0, s.w, s.h);
  return c.toDataURL('image/png');
}

function pageContext(): WorkbenchContext {
  const history = () => {
    if (!historyOf) throw new Error('[qvu][workbench] 模块未就绪: history');
    return historyOf();
  };
  return {
    facade: canvasFacade(),
    history: {
      pushHistory: () => history().pushHistory(),
      pushHistoryDebounced: () => history().pushHistoryDebounced(),
      updateNode: (id, patch, options) => history().updateNode(id, patch, options),
    },
    boardId: activeBoardId,
    selection: () => view()?.selection() ?? [],
    select: (ids) => view()?.select(ids),
    selectEdge: (id) => view()?.selectEdge(id),
    placeContext,
    measured: () => view()?.measuredHeights() ?? {},
    liveViewport: () => view()?.liveViewport() ?? { x: 0, y: 0, scale: 1 },
    canvasRect: () => {
      const r = view()?.canvasElement()?.getBoundingClientRect();
      return r ? { left: r.left, top: r.top } : null;
    },
    setViewport: (vp) => view()?.setViewport(vp),
    doFit: () => view()?.doFit(),
    notify: (n) => emitNotice('notice', n),
    toast: (n) => emitNotice('toast', n),
    async saveNow() {
      if (!ports.saveNow) {
        emitNotice('notice', { type: 'err', text: SAVE_NOT_READY });
        return { ok: false, error: SAVE_NOT_READY };
      }
      try {
        return await ports.saveNow();
      } catch (e) {
        return { ok: false, error: (e as Error)?.message || SAVE_NOT_READY };
      }
    },
    async readSavedNode(boardId, nodeId) {
      return ports.readSavedNode ? await ports.readSavedNode(boardId, nodeId) : null;
    },
    layoutLocked,
    releaseFocus: () => {
      const a = document.activeElement as HTMLElement | null;
      if (a && a !== document.body && typeof a.blur === 'function') a.blur();
      window.getSelection()?.removeAllRanges();
    },
    rasterizeSvg: (blob, max) => rasterizeSvgBlob(blob, max),
    // New configuration nodes take the default model the settings chose.
    kindDefaults: (kind) => (kind === 'gen' ? { ...QVUServiceConfig.newNodeDefaults() } : null),
    get runs() {
      return ports.runs ?? null;
    },
    get images() {
      return ports.images ?? null;
    },
    get admission() {
      return ports.admission ?? null;
    },
    get gallery() {
      return ports.gallery ?? null;
    },
    get groupStore() {
      return ports.groupStore ?? null;
    },
    get canvasFile() {
      return ports.canvasFile ?? null;
    },
    get pluginKinds() {
      return ports.pluginKinds ?? null;
    },
  };
}

let commands: WorkbenchCommands | null = null;
let context: WorkbenchContext | null = null;

/** The page context the command sets work over. */
export function workbenchContext(): WorkbenchContext {
  return (context ??= pageContext());
}

/** The page's command set, built on first use. */
export function workbench(): WorkbenchCommands {
  return (commands ??= createWorkbenchCommands(workbenchContext(), { scaleDataUrl }));
}

// ---- text flow ----

/** Commits that load or sync a board: the text flow they cause is not saved. */
const LOAD_REASONS = new Set(['open-board', 'save-recovery', 'sync', 'demo', 'history-hydrate', 'image-hydrate']);

export interface TextFlowEffect {
  memory: PushMemory;
  flush(): void;
  stop(): void;
}

/** Runs the text flow after commits that change nodes or edges, once per burst. */
export function attachTextFlow(facade = canvasFacade(), opts: { defaultSep?: () => string } = {}): TextFlowEffect {
  const memory: PushMemory = new Map();
  let queued = false;
  let quiet = true; // the first pass after loading does not save
  const run = () => {
    queued = false;
    const st = facade.snapshot();
    const next = runTextFlow(st.nodes, st.edges, memory, { defaultSep: opts.defaultSep?.() });
    const persist = !quiet;
    quiet = false;
    if (next !== st.nodes) facade.updateNodes(next, { persist, reason: 'text-flow' });
  };
  const listener = (next: CanvasState, prev: CanvasState, meta: CommitMeta | undefined) => {
    if (meta?.reason === 'text-flow') return;
    if (next.nodes === prev.nodes && next.edges === prev.edges) return;
    if (meta?.reason && LOAD_REASONS.has(meta.reason)) quiet = true;
    if (queued) return;
    queued = true;
    queueMicrotask(() => {
      if (queued) run();
    });
  };
  const unsub = facade.subscribe(listener as unknown as () => void);
  queued = true;
  queueMicrotask(() => {
    if (queued) run();
  });
  return {
    memory,
    flush: () => {
      if (queued) run();
    },
    stop: unsub,
  };
}

// ---- drops ----

/** Accepts drags over the canvas and hands drops to the workbench. */
export function attachCanvasDrop(doc: Document = document): () => void {
  const onCanvas = (t: EventTarget | null) => t instanceof Element && !!t.closest('.qvu-canvas');
  const over = (e: DragEvent) => {
    if (!onCanvas(e.target)) return;
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
  };
  const drop = (e: DragEvent) => {
    if (!onCanvas(e.target)) return;
    e.preventDefault();
    const data = dropDataOf(e);
    workbench()
      .startCanvasDrop(data)
      .catch((err) =>
        emitNotice('notice', { type: 'err', text: '拖入失败：' + ((err as Error)?.message || String(err)) }),
      )
      .finally(endOwnDrag);
  };
  const end = () => endOwnDrag();
  doc.addEventListener('dragover', over);
  doc.addEventListener('drop', drop);
  doc.addEventListener('dragend', end);
  return () => {
    doc.removeEventListener('dragover', over);
    doc.removeEventListener('drop', drop);
    doc.removeEventListener('dragend', end);
  };
}

// ---- the actions record the canvas's menus, hotkeys and toolbar call ----

/** Workbench actions under the names the canvas's action record uses. */
export function workbenchActions() {
  const w = () => workbench();
  return {
    addNode: (kind: string, x?: number, y?: number, seed?: { x: number; y: number }) => w().addNode(kind, x, y, seed),
    addPluginNode: (variant: string, x?: number, y?: number) => w().addPluginNode(variant, x, y),
    deleteNodes: (ids: readonly string[]) => w().deleteNodes(ids),
    deleteEdge: (id: string) => w().deleteEdge(id),
    replaceRefPicture: (id: string, file: File) => replaceRefPicture(id, file),
    duplicateNodes: (ids: readonly string[]) => w().duplicateNodes(ids),
    makeGroup: (ids?: readonly string[]) => w().makeGroup(ids),
    ungroup: (groupId: string) => w().ungroup(groupId),
    renameGroup: (groupId: string, name: string) => w().renameGroup(groupId, name),
    ungroupNode: (id: string) => w().ungroupNode(id),
    joinGroup: (id: string) => w().joinGroupOf(id),
    toggleEnabled: (ids: readonly string[]) => w().toggleEnabled(ids),
    refineSelection: (ids?: readonly string[]) => w().refineSelection(ids),
    saveGroupSnapshot: (groupId: string) => {
      const g = canvasFacade()
        .snapshot()
        .groups.find((x) => x.id === groupId);
      return g ? w().saveGroupSnapshot(g) : false;
    },
    saveSelectionAsGroup: async (ids: readonly string[]) => {
      const name = await askText({
        title: '收藏选中节点为节点组',
        value: await w().selectionNameProposal(ids),
        ok: '收藏',
      });
      return name === null ? false : w().saveSelectionAsGroup(ids, name);
    },
  };
}

/** Starts the workbench for the page: history, text flow and drops. */
export function startWorkbench(opts: {
  history: () => Pick<HistoryCommands, 'pushHistory' | 'pushHistoryDebounced' | 'updateNode'>;
}): () => void {
  historyOf = opts.history;
  const flow = attachTextFlow();
  const detachDrop = typeof document !== 'undefined' ? attachCanvasDrop() : () => {};
  return () => {
    flow.stop();
    detachDrop();
  };
}

/** The page's workbench for the shell, plugins and tests. */
export const QVUWorkbenchPage = Object.freeze({ page: workbench, plug: plugWorkbench });
