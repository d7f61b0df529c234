/**
 * The one place where page modules are wired together and started. The start
 * order is fixed (runtime/boot.ts); an area that arrives later plugs its
 * function into its slot here and leaves the order alone.
 */
import { createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { activeBoardId, canvasFacade, canvasView, dropSession, openBoard, subscribeBoard } from './canvas/active';
import { createCanvasNormalizer } from './document/normalize';
import { defaultBoard } from './document/board';
import { demoGraph } from './canvas/workbench/commands';
import { startPageWorkbench } from './canvas/workbench/start';
import { plugWorkbench } from './canvas/workbench/page';
import { plugClipboard } from './canvas/workbench/clipboardPage';
import { installBoardSavePage, startBoardSavePage, type BoardSavePage } from './canvas/savePage';
import { injectCanvasActions, notice } from './canvas/actions';
import { cancelRunsFor, plugRuns, runLLM, runNode, setResumeOffers } from './canvas/runs';
import { createWBExportCanvas, installCanvasFilePage } from './canvas/canvasFilePage';
import type { Board, BoardList } from './document/model';
import { createCacheForm } from './images/cacheStore';
import { QVUImageRefs, convertInlineImages, startImages, startRemoteCache } from './images/page';
import { publishGlobals } from './registry';
import { AWAITED_LOAD, AWAITED_START, LOAD_ORDER, START_ORDER, createStepOrder } from './runtime/boot';
import { createBootBoards, createWorkspaceState, type BootBoardsDeps } from './runtime/bootBoards';
import { createBootLog, memLine, viewportLine } from './runtime/bootLog';
import { QVUBootProgress } from './runtime/bootProgress';
import { QVURuntimeMetrics } from './runtime/metrics';
import { planResume, type ResumeOffer } from './runtime/recovery';
import { createSaveRecovery } from './runtime/saveRecovery';
import { createSessionLog, createStorageCheckState, installCrashLog } from './boot/startup';
import {
  applyDocumentFlags,
  applyStartTheme,
  CANVAS_FLAG_KEY,
  settleThemeMode,
  THEME_KEY,
  type ThemeMode,
} from './runtime/theme';
import { hasHostBridge } from './platform/bridge';
import { QVUDesktop } from './platform/desktop';
import { createDesktopImpl } from './platform/desktopImpl';
import { Root } from './shell/Root';
import { ask } from './shell/confirm';
import { createShellPage } from './shell/shellPage';
import { fade } from './shell/Splash';
import { chooseStorageBackend } from './storage/backend';
import { key, keyFor } from './lib/keys';
import { storageSession } from './storage/session';
import { createWorkspacePage, installWorkspacePage } from './storage/workspacePage';
import { plugOutputsOperation, secretStoreDiagnosticsReady, startServiceConfig, wRawCfg } from './generation/page';
import { plugGallery, plugGalleryThumbs, startGallery, startOriginalsPurge } from './gallery/page';
import { makeThumb } from './images/compress';
import type { BoardPort } from './gallery/gallery';
import { workbench, workbenchContext } from './canvas/workbench/page';
import { graphIds, uid } from './document/uid';
import type { CanvasNode } from './document/model';

declare const __QVU_VERSION__: string;
const VERSION = __QVU_VERSION__;

const start = createStepOrder('boot', START_ORDER, { awaited: AWAITED_START });
const load = createStepOrder('boot', LOAD_ORDER, { awaited: AWAITED_LOAD });
const bootLog = createBootLog();
const workspace = createWorkspaceState();
const normalizer = createCanvasNormalizer();
let resumeOffers: ResumeOffer[] = [];

const keys = () => storageSession().keys;
const opLog = createSessionLog((text, type) => notice(type, text));
const storageCheck = createStorageCheckState((kind, msg, detail) => opLog.log(kind, msg, detail));

// ---- boards: the board store reads and writes the list; boot and recovery reach it through these ports ----
const imageCache = createCacheForm();
const boards = createWorkspacePage({
  view: () => workspace.view(),
  setView: (patch) => workspace.set(patch),
  guardSave: () => workspace.guardSave(),
  liveGraph: () => canvasFacade().snapshot(),
  show: (id, graph) => openBoard({ id, ...graph }),
  writeActive: (id) => {
    keys().rawSet(key('qvu_ws_active'), id);
  },
  dropSession: (id) => dropSession(id),
  toast: (text, type) => notice(type, text),
  cacheRef: (dataUrl, nodeId, field) => cacheRef(dataUrl, nodeId, field),
});
function cacheRef(value: unknown, nodeId: string, field: string): unknown {
  return QVUImageRefs.stripBigValueSync(value, nodeId, field, (_url, bytes) => {
    if (typeof caches === 'undefined') return false;
    void imageCache.write(bytes);
    return true;
  });
}
installWorkspacePage(boards);
type Snapshot = { nodes: Board['nodes']; edges: Board['edges']; groups: Board['groups'] };

const boardPorts: Omit<BootBoardsDeps, 'workspace' | 'afterList' | 'onLoaded' | 'onReadError'> & {
  saveBoard: (
    id: string,
    graph: Snapshot,
  ) => Promise<{ ok: true; id: string; rev: number } | { ok: false; error: string }>;
  saveAsNew: (graph: Snapshot) => Promise<{ ok: true; id: string; rev: number } | { ok: false; error: string }>;
  offerResume: (offers: ResumeOffer[]) => void;
} = {
  // A read failure must not look like an empty store: that would open a fresh "ws_default" over the real one.
  readList: () => {
    const r = boards.store.read();
    if (!r.ok) throw new Error(r.error || '读取失败');
    return r.list;
  },
  readLegacyGraph: () => null,
  demoBoard: () => ({ ...defaultBoard(), ...demoGraph() }),
  normalize: (g) => normalizer.normalizeGraph(g as Board),
  show: (board, graph) => openBoard({ id: board.id, ...graph }),
  activeHint: () => keys().rawGet(key('qvu_ws_active'), null),
  viewportOf: (id) =>
    [keyFor('qvu_viewport_', id), key('qvu_viewport')]
      .map((k) => keys().get<{ scale?: unknown } | null>(k, null))
      .find((v) => typeof v?.scale === 'number') ?? null,
  saveBoard: (id, graph) => boards.store.saveBoard(id, graph),
  saveAsNew: (graph) => boards.store.addBoard(graph, `工作台 ${(workspace.view().list?.workspaces.length ?? 0) + 1}`),
  offerResume: (offers) => {
    resumeOffers = offers;
  },
};
// ---- end of boards ----

/** Automation seam: a test rig may wrap the storage ports before the bundle runs (the shipped page runs no script before it). */
function applyPortWrappers(): void {
  const wrap = (globalThis as { __QVU_BOOT_PORTS__?: Record<string, unknown> }).__QVU_BOOT_PORTS__;
  if (!wrap || typeof wrap !== 'object') return;
  for (const [name, fn] of Object.entries(wrap)) {
    const inner = (boardPorts as Record<string, unknown>)[name];
    if (typeof fn === 'function' && typeof inner === 'function')
      (boardPorts as Record<string, unknown>)[name] = fn(inner);
  }
}

const recovery = createSaveRecovery({
  keys: { get: (k, d) => keys().get(k, d), set: (k, v) => keys().set(k, v), remove: (k) => keys().remove(k) },
  guard: () => workspace.guardSave(),
  boardExists: (id) => !!workspace.view().list?.workspaces.some((b) => b.id === id),
  saveBoard: (id, graph) => boardPorts.saveBoard(id, graph),
  saveAsNew: (graph) => boardPorts.saveAsNew(graph),
  onSaved: (id, graph) => {
    const v = workspace.view();
    if (!v.list) return;
    const has = v.list.workspaces.some((b) => b.id === id);
    const workspaces = has
      ? v.list.workspaces.map((b) => (b.id === id ? { ...b, ...graph } : b))
      : [...v.list.workspaces, { id, name: `工作台 ${v.list.workspaces.length + 1}`, ...graph }];
    workspace.set({ list: { ...v.list, workspaces } });
    // The open board must show what was just stored, or its next save would write the old graph back.
    if (id === v.activeId) {
      const g = normalizer.normalizeGraph(graph);
      canvasFacade().replace(g.nodes, g.edges, g.groups, { persist: false, edit: false, reason: 'save-recovery' });
    }
  },
});

/** What a real board list sets off: interrupted runs are offered, or their record dropped. */
function afterList(list: BoardList, active: Board): void {
  boards.guard.boardLoaded(active.id, { nodes: active.nodes.length, loaded: 1, via: 'boot', quiet: true });
  const running = key('qvu_web_running');
  const plan = planResume(
    keys().get(running, null),
    list.workspaces.flatMap((b) => b.nodes ?? []),
  );
  if (plan.candidateRuns) QVURuntimeMetrics.add('recoveryCandidateCount', plan.candidateRuns);
  if (plan.discard) keys().remove(running);
  else boardPorts.offerResume(plan.offers);
}

// ---- board save and sync: plugged once the list was read, so no save can write a placeholder over it ----
let savePage: BoardSavePage | null = null;
function startSaving(): void {
  if (savePage) return;
  savePage = startBoardSavePage({
    boards,
    workspace,
    recovery,
    confirm: (a) => ask({ title: a.title, text: a.text, okText: a.ok }),
  });
  installBoardSavePage(savePage);
  const page = savePage;
  plugWorkbench({
    saveNow: async () => {
      const r = await page.save.saveNow();
      return r.ok ? { ok: true } : { ok: false, error: r.error };
    },
  });
  injectCanvasActions({ save: () => page.save.saveNow() });
  plugRuns({
    boardList: () => workspace.view().list,
    setBoardList: (list) => workspace.set({ list }),
    listChanged: (id) => page.markListChanged(id),
    saveNow: () => page.save.saveNow(),
    switchBoard: (id) => page.switchBoard(id),
    canvasShown: () => canvasView() !== null,
    archiveGenerationResults: (entries) => {
      const gallery = startGallery();
      // A run never fails because its pictures could not be archived.
      return Promise.all(entries.map((e) => gallery.archiveEntryNow(e))).catch((e) =>
        console.warn('[qvu] 图库归档失败', e instanceof Error ? e.message : e),
      );
    },
  });
  plugWorkbench({ runs: { cancel: (id) => cancelRunsFor(id) } });
  injectCanvasActions({
    runNode: (id) => runNode(id),
    polish: (id) => runLLM(id),
    confirm: (q) => ask({ title: q.title, text: q.text, okText: q.okText }),
  });
  setResumeOffers(resumeOffers);
  page.startSync();
  const files = createWBExportCanvas({
    confirm: (a) => ask({ title: a.title, text: a.text, okText: a.ok }),
    boardName: () => workspace.view().list?.workspaces.find((b) => b.id === workspace.view().activeId)?.name ?? '',
  });
  installCanvasFilePage(files);
  plugWorkbench({ canvasFile: files.port });
  injectCanvasActions({
    exportCanvas: () => files.exportCanvas(),
    exportSelection: (ids) => files.exportSelection(ids),
  });
}
// ---- end of board save and sync ----

// ---- gallery: records, local copies, the `outputs` operation; gallery images go onto the shown board ----
function galleryBoard(): BoardPort | null {
  if (!canvasView()) return null;
  const ctx = workbenchContext();
  return {
    freeSpot: () => workbench().findSpot('ref'),
    addNodes: (nodes) => {
      const f = canvasFacade();
      const taken = graphIds(f.snapshot().nodes);
      const made = nodes.map((n) => {
        const id = uid('n', taken);
        taken.add(id);
        return { ...n, id } as CanvasNode;
      });
      ctx.history.pushHistory();
      f.commitCanvas([...f.snapshot().nodes, ...made]);
      return made.map((n) => n.id);
    },
    select: (ids) => ctx.select(ids),
  };
}
function startGalleryPage(): void {
  // Thumbnails are re-encoded in the image worker, off the page's thread.
  plugGalleryThumbs(makeThumb);
  const gallery = startGallery();
  plugOutputsOperation((payload) => gallery.outputs(payload));
  plugGallery({ board: galleryBoard });
  // Pictures dragged from the gallery onto the canvas come as their local copy.
  const byName = (name: string) => gallery.recent().find((r) => r.name === name) ?? null;
  plugWorkbench({
    gallery: {
      byName,
      byUrlOrName: (v) => gallery.recent().find((r) => r.url === v) ?? byName(v),
      localOf: async (entry) => {
        const rec = entry.name ? byName(entry.name) : null;
        return (rec && (await gallery.localCopySrcOf(rec))) || null;
      },
    },
  });
  startOriginalsPurge();
}
// ---- end of gallery ----

function loaded(): void {
  fade();
  document.documentElement.dataset.qvuBoot = 'loaded';
  try {
    performance.mark('qvu-loaded');
  } catch {
    /* marks are diagnostics only */
  }
}

function domReady(): Promise<void> {
  if (document.readyState !== 'loading') return Promise.resolve();
  return new Promise((r) => document.addEventListener('DOMContentLoaded', () => r(), { once: true }));
}

function registerOfflineCache(): void {
  if (
    hasHostBridge() ||
    !('serviceWorker' in navigator) ||
    (location.protocol !== 'http:' && location.protocol !== 'https:')
  )
    return;
  navigator.serviceWorker.register('/sw.js').catch((e) => console.warn('[qvu][sw] 注册失败', e));
}

// ---- start order: each line plugs one function into its slot ----
let mirroredTheme: ThemeMode = 'light';
start.plug('theme', () => {
  mirroredTheme = applyStartTheme();
});
start.plug('globals', () => publishGlobals());
start.plug('fileStore', () => chooseStorageBackend());
start.plug('shell', () => QVUDesktop.configure(createDesktopImpl()));
start.plug('shell', () => registerOfflineCache());
start.plug('storage', () => {
  storageSession();
});
start.plug('storage', () => {
  mirroredTheme = settleThemeMode(() => keys().rawGet(THEME_KEY, null), mirroredTheme);
});
start.plug('storage', () => recovery.reload());
start.plug('storage', () => startServiceConfig());
start.plug('storage', () => {
  applyDocumentFlags((k) => keys().get(k, false));
  keys().rawSet(CANVAS_FLAG_KEY, '0');
});
start.plug('storage', () => {
  startImages({
    canvas: canvasFacade(),
    subscribeBoard,
    activeBoardId,
    boards: () => workspace.view().list?.workspaces ?? [],
  });
  // Oversized inline pictures of older boards are shrunk once, when the first board read from storage
  // is shown (not the placeholder shown while the list is still being read: nothing is written then).
  const compressOnce = (v: { loaded: boolean; fromStorage: boolean }) => {
    if (!v.loaded || !v.fromStorage) return false;
    const facade = canvasFacade();
    void QVUImageRefs.wSafeCompressStart({
      nodes: () => facade.snapshot().nodes,
      config: () => wRawCfg().imageTransfer?.compression as Record<string, unknown> | undefined,
      commit: (nodes) => facade.updateNodes(nodes, { reason: 'safe-compress' }),
    }).catch(() => {
      /* the flag stays unset: tried again at the next start */
    });
    return true;
  };
  if (!compressOnce(workspace.view())) {
    const stop = workspace.subscribe((v) => {
      if (compressOnce(v)) stop();
    });
  }
});
start.plug('storage', () => {
  startPageWorkbench();
  // A copied graph carries big pictures as the stored board does: as cache references.
  plugClipboard({ bigValue: cacheRef });
});
start.plug('storage', () => startGalleryPage());
start.plug('crashLog', () => installCrashLog(() => ({ version: VERSION, boardId: workspace.view().activeId })));
start.plug('crashLog', () => secretStoreDiagnosticsReady());
start.plug('conversions', () => convertInlineImages());
start.plug('render', async () => {
  await domReady();
  const el = document.getElementById('root');
  if (!el) throw new Error('缺少根元素 #root');
  const shell = createShellPage(workspace);
  createRoot(el).render(
    createElement(Root, {
      version: VERSION,
      recovery,
      workspace,
      shell,
      storageCheck,
      onAppear: () => void load.run(),
    }),
  );
});

// ---- boot load, once the main view has appeared ----
load.plug('progress', () => QVUBootProgress.report('finalize', 1, 1));
load.plug('viewportLine', () => bootLog.line(viewportLine(window)));
load.plug('memLines', () => {
  bootLog.line(memLine('after-refreshOutputs'));
  for (const [tag, ms] of [
    ['ready-2s', 2000],
    ['30s', 30_000],
    ['60s', 60_000],
  ] as const)
    setTimeout(() => bootLog.line(memLine(tag)), ms);
});
load.plug('boards', () => {
  applyPortWrappers();
  return createBootBoards({
    ...boardPorts,
    workspace,
    afterList,
    onLoaded: loaded,
    onReadError: (message, attempt) => {
      bootLog.line(`boards read-failed attempt=${attempt} ${message}`);
      void opLog.log('boards', '画布列表读取失败', { attempt, message });
      console.error('[qvu][boot] 画布列表读取失败', message);
    },
  }).start();
});
load.plug('background', () => storageCheck.run());
load.plug('background', () => startSaving());
load.plug('background', () => {
  startRemoteCache({ canvas: canvasFacade(), active: () => canvasView() !== null });
});

/** The boot's state for diagnostics, tests and benchmarks. */
export const QVUBoot = Object.freeze({
  steps: () => ({ start: start.results(), load: load.results() }),
  workspace: () => workspace.view(),
  guardSave: () => workspace.guardSave(),
  resumeOffers: () => resumeOffers.slice(),
  saveRecovery: recovery,
  log: () => bootLog.recent(),
  storageCheck: () => storageCheck.view(),
  operations: () => opLog.entries(),
  canvas: () => canvasFacade().snapshot(),
});
Object.defineProperty(globalThis, 'QVUBoot', { value: QVUBoot, enumerable: true });

void start.run();
