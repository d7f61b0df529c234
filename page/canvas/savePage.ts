/**
 * The page's board save and sync: the engines over the active canvas, the
 * board store and the recovery record; the leave-page write and prompt; the
 * save-state line; and board switching, new boards and closing a board.
 */
import type { SaveRecovery } from '../runtime/saveRecovery';
import { QVUCrashLog } from '../runtime/crashLog';
import { containsBigDataUrl } from '../images/value';
import type { WorkspacePage } from '../storage/workspacePage';
import { uniqueCopyName } from '../storage/workspaceList';
import { exclusive } from '../storage/saveLock';
import { notice } from './actions';
import {
  activeBoardId,
  canvasFacade,
  canvasHistory,
  dropSession,
  openSessions,
  plugCanvasSave,
  refreshBoard,
  sessionOf,
} from './active';
import { newBoardName } from '../document/board';
import type { Board, BoardList, CanvasNode } from '../document/model';
import { isTextField } from './pointer';
import { createBoardSave, type BoardSave, type SaveResult, type SaveState, type Snapshot } from './save';
import {
  clashNotice,
  CONFLICT_ACTIVE,
  CONFLICT_ACTIVE_THEIRS,
  CONFLICT_OTHER,
  CONFLICT_OTHER_THEIRS,
  createBoardSync,
  SYNC_CHANNEL,
  type BoardSync,
} from './sync';
import { createBoardBases } from './merge';
import { uid } from '../document/uid';

export const LEAVE_PROMPT = '当前画布尚未安全保存，离开后可从恢复记录重试保存。';
export const SAVE_STATE_TEXT: Readonly<Record<SaveState, string>> = {
  idle: '',
  saving: '正在保存',
  saved: '保存成功',
  error: '保存失败',
};

export interface ConfirmAsk {
  title: string;
  text: string;
  ok: string;
}

/**
 * Where no in-page dialog was plugged in, a question that needs one is
 * answered "no": the browser's own dialogs stop the page and cannot be styled.
 */
export function refuseUnasked(a: ConfirmAsk): false {
  console.warn('[qvu] 确认对话框尚未接入，已取消：', a.title);
  return false;
}

export interface BoardSavePageDeps {
  boards: WorkspacePage;
  workspace: {
    view(): { list: BoardList | null; activeId: string };
    set(patch: { list?: BoardList; activeId?: string }): void;
    guardSave(): { ok: true } | { ok: false; error: string };
  };
  recovery: SaveRecovery;
  /** The home view's category filter, for new boards. */
  homeCategory?: () => string;
  confirm?: (ask: ConfirmAsk) => Promise<boolean> | boolean;
}

let pointerDown = false;
let composing = false;

/** An input method is composing text: the text is not committed yet. */
function trackComposition(): () => void {
  const start = () => {
    composing = true;
  };
  const end = () => {
    composing = false;
  };
  window.addEventListener('compositionstart', start, true);
  window.addEventListener('compositionend', end, true);
  return () => {
    window.removeEventListener('compositionstart', start, true);
    window.removeEventListener('compositionend', end, true);
  };
}

function trackPointer(): () => void {
  if (typeof window === 'undefined') return () => {};
  const down = () => {
    pointerDown = true;
  };
  const up = () => {
    pointerDown = false;
  };
  window.addEventListener('pointerdown', down, true);
  window.addEventListener('pointerup', up, true);
  window.addEventListener('pointercancel', up, true);
  window.addEventListener('blur', up);
  return () => {
    window.removeEventListener('pointerdown', down, true);
    window.removeEventListener('pointerup', up, true);
    window.removeEventListener('pointercancel', up, true);
    window.removeEventListener('blur', up);
  };
}

function broadcast(): void {
  try {
    const ch = new BroadcastChannel(SYNC_CHANNEL);
    ch.postMessage({ at: Date.now() });
    ch.close();
  } catch {
    /* other windows poll */
  }
}

function listenChannel(fn: () => void): () => void {
  try {
    const ch = new BroadcastChannel(SYNC_CHANNEL);
    ch.onmessage = () => fn();
    return () => ch.close();
  } catch {
    return () => {};
  }
}

type BoardGraph = Pick<Board, 'nodes' | 'edges' | 'groups'>;
const graphOfBoard = (b: Snapshot): BoardGraph => ({
  nodes: (b.nodes ?? []) as Board['nodes'],
  edges: (b.edges ?? []) as Board['edges'],
  groups: (b.groups ?? []) as Board['groups'],
});

/**
 * The small save-state line over the canvas, drawn on a canvas of its own.
 * Any change to the text or look of an element over hundreds of cards —
 * even an opacity change — makes the browser re-layer the page (35–65 ms)
 * each time a save starts and ends; redrawing a canvas does not. The text is
 * also its accessible label, and `data-state` names the state.
 */
const STATE_W = 84;
const STATE_H = 22;

function mountStateLine(save: BoardSave): () => void {
  if (typeof document === 'undefined') return () => {};
  const el = document.createElement('canvas');
  el.className = 'qvu-save-state';
  el.setAttribute('data-testid', 'qvu-save-state');
  el.setAttribute('role', 'status');
  el.setAttribute('aria-live', 'polite');
  const ratio = Math.min(2, globalThis.devicePixelRatio || 1);
  el.width = Math.round(STATE_W * ratio);
  el.height = Math.round(STATE_H * ratio);
  const paint = () => {
    const s = save.state();
    el.dataset.state = s;
    el.setAttribute('aria-label', SAVE_STATE_TEXT[s]);
    const ctx = el.getContext('2d');
    if (!ctx) return;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, el.width, el.height);
    if (s === 'idle') return;
    const css = getComputedStyle(el);
    const v = (name: string, d: string) => css.getPropertyValue(name).trim() || d;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.beginPath();
    if (typeof ctx.roundRect === 'function') ctx.roundRect(0.5, 0.5, STATE_W - 1, STATE_H - 1, 6);
    else ctx.rect(0.5, 0.5, STATE_W - 1, STATE_H - 1);
    ctx.fillStyle = v('--qvu-panel', '#fff');
    ctx.fill();
    ctx.strokeStyle = v('--qvu-border', '#d0d4da');
    ctx.lineWidth = 1;
    ctx.stroke();
    ctx.font = `12px ${css.fontFamily || 'sans-serif'}`;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillStyle = s === 'error' ? v('--qvu-err', '#e05252') : v('--qvu-fg', '#1f2329');
    ctx.fillText(SAVE_STATE_TEXT[s], STATE_W / 2, STATE_H / 2 + 0.5);
  };
  document.body.appendChild(el);
  paint();
  const off = save.subscribe(paint);
  return () => {
    off();
    el.remove();
  };
}

export interface BoardSavePage {
  save: BoardSave;
  sync: BoardSync;
  switchBoard(id: string, opts?: { fromHome?: boolean }): Promise<SaveResult | { ok: false; error: string }>;
  newBoard(): Promise<{ ok: true; id: string } | { ok: false; error: string }>;
  /** `next` names the board to show when `id` is on screen; null leaves it there (no tab is left). */
  closeBoard(
    id: string,
    opts?: { next?: string | null },
  ): Promise<{ ok: boolean; error?: string; cancelled?: boolean }>;
  /** The list's copy of a board took this window's writes: they stay this window's changes until saved. */
  markListChanged(id: string): void;
  startSync(): () => void;
  stop(): void;
}

export function startBoardSavePage(d: BoardSavePageDeps): BoardSavePage {
  const { boards, workspace, recovery } = d;
  const store = boards.store;
  const list = () => workspace.view().list;
  const sessions = () => openSessions();
  const sessionIfOpen = (id: string) => sessions().find((s) => s.wsId === id);
  // The stored copies this window knows: the list just read, then every copy saved or taken over.
  const bases = createBoardBases();
  for (const b of list()?.workspaces ?? []) bases.seen(b.id, b);
  // Boards whose copy in the list took this window's writes while not open here (a run's results), until saved.
  const listChanges = new Map<string, number>();
  const editedAt = (id: string) => sessionIfOpen(id)?.editedAt ?? listChanges.get(id) ?? 0;
  const changedHere = (id: string) => listChanges.has(id);
  let syncRef: BoardSync | null = null;

  /** Both windows changed the same things of a board: recorded, and told to the user. */
  function clashed(id: string, count: number, localWon: boolean): void {
    const active = id === activeBoardId();
    const message = active
      ? localWon
        ? CONFLICT_ACTIVE
        : CONFLICT_ACTIVE_THEIRS
      : localWon
        ? CONFLICT_OTHER
        : CONFLICT_OTHER_THEIRS;
    QVUCrashLog.record('sync-conflict', { scope: 'board-sync', message, boardId: id });
    notice('info', clashNotice(list()?.workspaces.find((b) => b.id === id)?.name ?? '', count, localWon));
  }

  const save = createBoardSave({
    activeId: activeBoardId,
    liveGraph: () => canvasFacade().snapshot(),
    list,
    storedRev() {
      const r = store.api({ light: true }) as { rev?: unknown; mark?: unknown } | null;
      if (!r || typeof r.rev !== 'number') return null;
      // Another window may have stored the same number: only this window's own revision, or one
      // whose list it took over, counts as the list's.
      if (typeof r.mark !== 'string' || boards.ownRevs.has(r.mark)) return r.rev;
      return r.mark === String(syncRef?.appliedRev()) ? r.rev : r.mark;
    },
    readStored() {
      const r = store.read();
      return r.ok ? r.list : null;
    },
    sessions,
    async write(payload) {
      const g = workspace.guardSave();
      if (!g.ok) return { ok: false, error: g.error };
      return store.save(payload);
    },
    async writeOne(id, graph) {
      const g = workspace.guardSave();
      if (!g.ok) return { ok: false, error: g.error };
      return store.saveBoard(id, graph);
    },
    writeSync(payload) {
      const g = workspace.guardSave();
      if (!g.ok) return { ok: false, error: g.error };
      // Pictures unchanged since the last save keep their stored references instead of going inline.
      const stored = store.read();
      const storedNodes = new Map<string, CanvasNode>();
      if (stored.ok && stored.list)
        for (const b of stored.list.workspaces) for (const n of b.nodes) storedNodes.set(`${b.id}\n${n.id}`, n);
      const workspaces = payload.workspaces.map((b) => {
        let nodes: CanvasNode[] | null = null;
        b.nodes.forEach((n, i) => {
          if (!containsBigDataUrl(n?.data) || !save.wasSaved(n)) return;
          const s = storedNodes.get(`${b.id}\n${n.id}`);
          if (s && !containsBigDataUrl(s.data))
            (nodes ??= b.nodes.slice())[i] = {
              ...n,
              data: { ...n.data, data: s.data.data, url: s.data.url, result: s.data.result },
            };
        });
        return nodes ? { ...b, nodes } : b;
      });
      const r = store.saveSync({ workspaces, activeId: payload.activeId });
      return r.ok ? { ok: true, rev: r.rev } : { ok: false, error: r.error };
    },
    adopt(saved, rev) {
      const cur = list();
      if (!cur) return;
      const byId = new Map(saved.map((b) => [b.id, b] as const));
      const workspaces = cur.workspaces.map((b) => {
        const s = byId.get(b.id);
        // Names and flags too: a save merged with another window's list writes those, and its revision counts as seen.
        return s
          ? {
              ...b,
              nodes: s.nodes,
              edges: s.edges,
              groups: s.groups,
              lastUsed: s.lastUsed ?? b.lastUsed,
              name: s.name ?? b.name,
              category: s.category ?? b.category,
              starred: s.starred ?? b.starred,
              deleted: s.deleted ?? b.deleted,
            }
          : b;
      });
      for (const b of saved) if (!cur.workspaces.some((x) => x.id === b.id)) workspaces.push(b);
      workspace.set({ list: { ...cur, workspaces, rev } });
    },
    forget: (ids) => boards.forget(ids),
    markClean: (id) => {
      const s = sessionIfOpen(id);
      if (s) s.dirty = false;
      listChanges.delete(id);
    },
    markDirty: (id) => {
      sessionOf(id).dirty = true;
    },
    recovery: {
      store: (r) => recovery.store(r),
      saved: (id) => recovery.saved(id),
    },
    broadcast,
    notify: (type, text) => notice(type, text),
    log: (line) => {
      console.info('[qvu][save]', line);
      QVUCrashLog.breadcrumb('save', line);
    },
    isTyping: () => canvasHistory().history.isTyping(),
    gestureBusy: () => pointerDown,
    bases,
    lostOwn: (rev) => boards.ownRevs.overwritten(String(rev)),
    editedAt,
    changedHere,
    takeMerged(id, graph) {
      if (id === activeBoardId()) {
        refreshBoard(graph);
        return canvasFacade().snapshot();
      }
      const s = sessionIfOpen(id);
      if (!s) return graph;
      s.nodes = graph.nodes;
      s.edges = graph.edges;
      s.groups = graph.groups;
      return s;
    },
    clashed,
    exclusive,
  });

  const sync = createBoardSync({
    lightRev() {
      const r = store.api({ light: true }) as { mark?: unknown } | null;
      return r && typeof r.mark === 'string' ? r.mark : null;
    },
    readFull() {
      const r = store.read();
      return r.ok && r.list ? { ...r.list, purged: r.purged } : null;
    },
    list,
    setList: (l) => workspace.set({ list: l }),
    activeId: activeBoardId,
    liveGraph: () => canvasFacade().snapshot(),
    sessions,
    load(board) {
      if (board.id === activeBoardId()) refreshBoard(graphOfBoard(board));
      else boards.switchTo(board.id, 'sync');
    },
    startSave: () => {
      void save.saveNow();
    },
    saveBusy: () => save.isRunning() || save.isPending(),
    // Only typing holds the sync off: a focused field left alone must not keep other windows' work away.
    textFocused: () =>
      typeof document !== 'undefined' &&
      isTextField(document.activeElement) &&
      (composing || canvasHistory().history.isTyping()),
    gestureBusy: () => pointerDown,
    paused: () => boards.guard.isSyncPaused(),
    lastSelfSaveAt: () => Math.max(save.lastSelfSaveAt(), boards.lastSelfSaveAt()),
    ownRevs: boards.ownRevs,
    bases,
    editedAt,
    changedHere,
    onApplied: ({ unsaved }) => {
      if (!unsaved) save.synced();
    },
    notify: (type, text) => notice(type, text),
    record: (kind, message, boardId) => {
      QVUCrashLog.record(kind, { scope: 'board-sync', message, boardId });
    },
    log: (line) => {
      console.info('[qvu][sync]', line);
      QVUCrashLog.breadcrumb('sync', line);
    },
    listen: listenChannel,
  });

  syncRef = sync;

  const confirm = d.confirm ?? refuseUnasked;

  /** The board left behind keeps its graph in the list; an empty canvas never replaces a stored graph. */
  function keepCurrentInList(): void {
    const cur = list();
    const id = activeBoardId();
    if (!cur) return;
    const live = canvasFacade().snapshot();
    if (live.nodes.length === 0) return;
    workspace.set({
      list: { ...cur, workspaces: cur.workspaces.map((b) => (b.id === id ? { ...b, ...graphOfBoard(live) } : b)) },
    });
  }

  async function switchBoard(
    id: string,
    opts: { fromHome?: boolean } = {},
  ): Promise<SaveResult | { ok: false; error: string }> {
    if (!list()?.workspaces.some((b) => b.id === id)) return { ok: false, error: '画布不存在' };
    if (id === activeBoardId()) return { ok: true };
    keepCurrentInList();
    if (!boards.switchTo(id, opts.fromHome ? 'home' : 'tab')) return { ok: false, error: '画布不存在' };
    return save.saveNow();
  }

  async function newBoard(): Promise<{ ok: true; id: string } | { ok: false; error: string }> {
    const cur = list();
    if (!cur) return { ok: false, error: '画布列表尚未载入' };
    const id = uid('ws', new Set(cur.workspaces.map((b) => b.id)));
    const board: Board = {
      id,
      name: uniqueCopyName(cur.workspaces, newBoardName(cur.workspaces.length)),
      nodes: [],
      edges: [],
      groups: [],
      category: d.homeCategory?.() ?? '',
      starred: false,
      deleted: false,
      lastUsed: Date.now(),
    };
    workspace.set({ list: { ...cur, workspaces: [...cur.workspaces, board] } });
    const r = await switchBoard(id);
    return r.ok ? { ok: true, id } : { ok: false, error: r.error };
  }

  async function closeBoard(
    id: string,
    opts: { next?: string | null } = {},
  ): Promise<{ ok: boolean; error?: string; cancelled?: boolean }> {
    const s = sessionIfOpen(id);
    const name = list()?.workspaces.find((b) => b.id === id)?.name || '未命名画布';
    const dirty = id === activeBoardId() ? (s?.dirty ?? false) || save.isPending() : !!s?.dirty;
    if (dirty) {
      const yes = await confirm({
        title: '关闭画布',
        text: `「${name}」有未保存修改，关闭前将先保存。确定关闭？`,
        ok: '关闭并保存',
      });
      if (!yes) return { ok: false, cancelled: true };
      const graph = id === activeBoardId() ? canvasFacade().snapshot() : s!;
      const r = await save.saveNow({ nodes: graph.nodes, edges: graph.edges, groups: graph.groups }, id);
      if (!r.ok) return r;
    }
    if (id === activeBoardId()) {
      // The last tab closed: the board stays loaded behind the library, its session with it.
      if (opts.next === null) return { ok: true };
      const others = sessions()
        .map((x) => x.wsId)
        .filter((x) => x !== id);
      const next = opts.next ?? others.at(-1) ?? list()?.workspaces.find((b) => b.id !== id && !b.deleted)?.id;
      if (!next) return { ok: false, error: '至少保留一个画布' };
      const r = await switchBoard(next);
      if (!r.ok) return r;
    }
    dropSession(id);
    return { ok: true };
  }

  // ---- leaving the page ----
  const onLeave = () => {
    save.leavePage();
  };
  const onVisibility = () => {
    if (document.visibilityState === 'hidden') save.leavePage();
  };
  const onBeforeUnload = (e: BeforeUnloadEvent) => {
    save.leavePage();
    if (recovery.view().record) {
      e.preventDefault();
      e.returnValue = LEAVE_PROMPT;
      return LEAVE_PROMPT;
    }
    return undefined;
  };
  const offs: (() => void)[] = [];
  if (typeof window !== 'undefined') {
    window.addEventListener('pagehide', onLeave);
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('beforeunload', onBeforeUnload);
    offs.push(() => {
      window.removeEventListener('pagehide', onLeave);
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('beforeunload', onBeforeUnload);
    });
    offs.push(trackPointer());
    offs.push(trackComposition());
    offs.push(mountStateLine(save));
  }
  plugCanvasSave(() => save.saveDebounced());
  offs.push(() => plugCanvasSave(null));

  return {
    save,
    sync,
    switchBoard,
    newBoard,
    closeBoard,
    markListChanged(id) {
      listChanges.set(id, Date.now());
    },
    startSync() {
      const stop = sync.startSyncPolling();
      offs.push(stop);
      return stop;
    },
    stop() {
      for (const f of offs.splice(0)) f();
    },
  };
}

let installed: BoardSavePage | null = null;

export function installBoardSavePage(p: BoardSavePage | null): void {
  installed = p;
}

const notReady = (name: string) => ({ ok: false as const, error: `[qvu][canvas] 模块未就绪: ${name}` });

/** The page's board save and sync for the shell, plugins and tests. */
export const QVUCanvasSave = Object.freeze({
  saveNow: (snapshot?: Snapshot | null, boardId?: string | null) =>
    installed ? installed.save.saveNow(snapshot, boardId) : Promise.resolve(notReady('saveNow')),
  saveDebounced: (snapshot?: Snapshot | null) => {
    installed?.save.saveDebounced(snapshot);
  },
  state: (): SaveState => installed?.save.state() ?? 'idle',
  isPending: () => installed?.save.isPending() ?? false,
  isRunning: () => installed?.save.isRunning() ?? false,
  syncOnceNow: () => installed?.sync.syncOnceNow() ?? 'skipped',
  applyLatestSync: (l: BoardList) => installed?.sync.applyLatestSync(l) ?? false,
  switchBoard: (id: string, opts?: { fromHome?: boolean }) =>
    installed ? installed.switchBoard(String(id), opts) : Promise.resolve(notReady('switchBoard')),
  newBoard: () => (installed ? installed.newBoard() : Promise.resolve(notReady('newBoard'))),
  closeBoard: (id: string, opts?: { next?: string | null }) =>
    installed ? installed.closeBoard(String(id), opts) : Promise.resolve(notReady('closeBoard')),
});
