/**
 * The page's boards: one board store over this session's key space, the
 * reload guard, purge, and the operations the home view and tabs call. The
 * list on screen lives in the boot's workspace state; every change goes
 * through here so that it is saved the same way.
 */
import { newBoardName } from '../document/board';
import type { Board, BoardList, CanvasEdge, CanvasGroup, CanvasNode } from '../document/model';
import { uid } from '../document/uid';
import { QVUCrashLog } from '../runtime/crashLog';
import { fileStoreEnabled, fileStoreForSession } from './backend';
import { QVUStorageLocal } from './local';
import { browserLocalStorage } from '../lib/surface';
import { createReloadGuard } from './workspaceLoads';
import { QVUWorkspaceList, createOwnRevs } from './workspaceList';
import { createWorkspacePurge, type PurgeAnswer } from './workspacePurge';
import {
  createWorkspaceStore,
  withCacheRefs,
  type ListChange,
  type SaveAnswer,
  type WorkspaceStore,
} from './workspaceStore';
import { exclusive } from './saveLock';

type Graph = { nodes: readonly CanvasNode[]; edges: readonly CanvasEdge[]; groups: readonly CanvasGroup[] };

/** What the page around the boards offers; main.ts wires it. */
export interface WorkspacePagePorts {
  /** The list on screen and the active board. */
  view: () => { list: BoardList | null; activeId: string };
  setView: (patch: { list?: BoardList; activeId?: string }) => void;
  /** Refuses while the list on screen was not read from storage. */
  guardSave: () => { ok: true } | { ok: false; error: string };
  /** The live graph of the active board. */
  liveGraph: () => Graph;
  /** Puts a board on the canvas (its session's graph when it has one). */
  show: (id: string, graph: Graph) => void;
  /** The open session's graph of a board, if any. */
  sessionGraph?: (id: string) => Graph | null;
  dropSession?: (id: string) => void;
  toast?: (text: string, type: 'ok' | 'err' | 'info') => void;
  writeActive?: (id: string) => void;
  /** A big inline image as a browser-cache reference with its write started; the image itself when it cannot be. */
  cacheRef?: (dataUrl: string, nodeId: string, field: string) => unknown;
  /** Generation results reduced to what must persist; by default the generation module's, once it is there. */
  slim?: (boards: Board[]) => Board[];
}

interface ImageRefsLike {
  wSanitizeWorkspaceImages?: (list: {
    workspaces: Board[];
  }) => Promise<{ workspaces: Board[]; __sanitizeFailed?: true }>;
  wSweepImageStore?: () => Promise<unknown>;
  wReleaseImgUrls?: (keys?: Iterable<string> | null) => void;
  wCollectImgRefKeys?: (v: unknown) => Iterable<string>;
}

/** The image store is reached by name: the boards save fine (images inline) while it is absent. */
const imageRefs = (): ImageRefsLike | null => (globalThis as { QVUImageRefs?: ImageRefsLike }).QVUImageRefs ?? null;

/** The generation module is reached by name too: without it results are kept as they are. */
function slimByName(boards: Board[]): Board[] {
  const slimList = (globalThis as { QVUGenerationResults?: { slimList?: (b: Board[]) => Board[] } })
    .QVUGenerationResults?.slimList;
  return typeof slimList === 'function' ? slimList(boards) : boards;
}

function broadcast(): void {
  try {
    const ch = new BroadcastChannel('qvu_ws_sync');
    ch.postMessage({ at: Date.now() });
    ch.close();
  } catch {
    /* other windows poll */
  }
}

function listField(b: Board, field: 'name' | 'category' | 'starred' | 'deleted'): string | boolean {
  if (field === 'starred' || field === 'deleted') return b[field] === true;
  return typeof b[field] === 'string' ? b[field] : '';
}

const keysStore = () =>
  QVUStorageLocal.create({ storage: () => fileStoreForSession()?.storage ?? browserLocalStorage() });

export function createWorkspacePage(ports: WorkspacePagePorts) {
  const ownRevs = createOwnRevs();
  let lastSelfSaveAt = 0;
  const store: WorkspaceStore = createWorkspaceStore({
    keys: keysStore(),
    fileStoreEnabled,
    // The light copy written before the images are stored must be small enough to fit where the full one may not.
    slim: ports.slim ?? slimByName,
    markCache: ports.cacheRef ? (boards) => withCacheRefs(boards, ports.cacheRef!) : undefined,
    sanitize: (l) => imageRefs()?.wSanitizeWorkspaceImages?.(l) ?? Promise.resolve(l),
    sweep: async () => imageRefs()?.wSweepImageStore?.(),
    record: (kind, fields) => QVUCrashLog.record(kind, fields),
    onOwnRev: (_rev, mark) => {
      ownRevs.add(mark);
      lastSelfSaveAt = Date.now();
    },
  });
  const guard = createReloadGuard({
    record: (kind, fields) => QVUCrashLog.record(kind, fields),
    breadcrumb: (kind, detail) => QVUCrashLog.breadcrumb(kind, detail),
  });

  /** The list with the active board's live graph in it. */
  function current(): BoardList | null {
    const v = ports.view();
    if (!v.list) return null;
    const live = ports.liveGraph();
    // The live arrays themselves: records are immutable, and an unchanged array lets the save skip the board cheaply.
    const workspaces = v.list.workspaces.map((b) =>
      b.id === v.activeId
        ? {
            ...b,
            nodes: live.nodes as Board['nodes'],
            edges: live.edges as Board['edges'],
            groups: live.groups as Board['groups'],
          }
        : b,
    );
    return { ...v.list, workspaces, activeId: v.activeId };
  }

  async function persist(workspaces: Board[], activeId: string): Promise<SaveAnswer> {
    const g = ports.guardSave();
    if (!g.ok) return { ok: false, error: g.error };
    const r = await store.save({ workspaces, activeId });
    if (r.ok) {
      const v = ports.view();
      if (v.list) ports.setView({ list: { ...v.list, rev: r.rev } });
      // Boards another window added: the list on screen learns of them.
      if (r.kept?.length) learnStored(r.kept);
      if (r.dropped?.length) forget(r.dropped);
      broadcast();
    }
    return r;
  }

  /** Boards storage lists that the list on screen lacks: they join it as stored. */
  function learnStored(ids: readonly string[]): void {
    const mine = new Set((ports.view().list?.workspaces ?? []).map((b) => b.id));
    if (!ids.some((id) => !mine.has(id))) return;
    const back = store.read();
    if (!back.ok || !back.list) return;
    const extra = back.list.workspaces.filter((b) => ids.includes(b.id) && !mine.has(b.id));
    const vl = ports.view().list;
    if (vl && extra.length) ports.setView({ list: { ...vl, workspaces: [...vl.workspaces, ...extra] } });
  }

  /**
   * Boards purged in another window leave the list on screen and everything
   * this page holds of them; when the open board went, the first board left
   * opens, as when the sync finds the active board gone.
   */
  function forget(ids: readonly string[]): void {
    const v = ports.view();
    if (!v.list) return;
    const gone = new Set(ids);
    let left = v.list.workspaces.filter((b) => !gone.has(b.id));
    if (left.length === v.list.workspaces.length) return;
    const opens = (b: Board) => !b.damaged;
    // Nothing here left to open: the boards storage lists join.
    if (gone.has(v.activeId) && !left.some(opens)) {
      const back = store.read();
      const have = new Set(left.map((b) => b.id));
      if (back.ok && back.list) left = [...left, ...back.list.workspaces.filter((b) => !have.has(b.id))];
    }
    ports.setView({ list: { ...v.list, workspaces: left } });
    if (gone.has(v.activeId)) {
      const next = left.find((b) => opens(b) && !b.deleted) ?? left.find(opens);
      if (next) switchTo(next.id, 'sync');
    }
    for (const id of gone) purge.dropLocalStateOf(id);
  }

  /**
   * A list operation: `fn` changes the list on screen at once; storage gets
   * only `change`, onto its index as stored now, under the profile's write
   * lock. A stale list here writes nothing of what it is stale about.
   */
  async function changeList(
    fn: ((boards: Board[]) => Board[]) | null,
    change: ListChange,
  ): Promise<{ ok: true; rev: number; kept?: string[]; added?: string } | { ok: false; error: string }> {
    const g = ports.guardSave();
    if (!g.ok) return { ok: false, error: g.error };
    const v = ports.view();
    if (!v.list) return { ok: false, error: '画布列表尚未载入' };
    if (fn) ports.setView({ list: { ...v.list, workspaces: fn(v.list.workspaces) } });
    const known = (ports.view().list?.workspaces ?? []).map((b) => b.id);
    const r = await exclusive(() => store.changeList({ ...change, known }));
    if (!r.ok) return r;
    // A save that finished meanwhile put back what it wrote; the fields as now stored go on top.
    const fields = change.fields;
    const vl = ports.view().list;
    if (fields?.size && vl)
      ports.setView({
        list: { ...vl, workspaces: vl.workspaces.map((b) => (fields.has(b.id) ? { ...b, ...fields.get(b.id) } : b)) },
      });
    learnStored(r.ids);
    broadcast();
    return { ok: true, rev: r.rev, ...(r.kept ? { kept: r.kept } : {}), ...(r.added ? { added: r.added } : {}) };
  }

  /** Only the fields the operation changes: another window's change of a different field stays. */
  function fieldOp<K extends 'name' | 'category' | 'starred' | 'deleted'>(
    ids: readonly string[],
    field: K,
    fn: (boards: Board[]) => Board[],
  ) {
    const v = ports.view();
    const next = v.list ? fn(v.list.workspaces) : [];
    const fields: NonNullable<ListChange['fields']> = new Map(
      next.filter((b) => ids.includes(b.id)).map((b) => [b.id, { [field]: listField(b, field) }]),
    );
    return changeList(() => next, { fields });
  }

  /** The boards on screen changed by `fn` and written whole, without the write lock: for the save before the board save runs. */
  function update(fn: (boards: Board[]) => Board[]): Promise<SaveAnswer> {
    const l = current();
    if (!l) return Promise.resolve({ ok: false, error: '画布列表尚未载入' });
    const next = fn(l.workspaces);
    ports.setView({ list: { ...l, workspaces: next } });
    return persist(next, l.activeId);
  }

  const purge = createWorkspacePurge({
    list: () => current()?.workspaces ?? [],
    activeId: () => ports.view().activeId,
    sessions: { drop: (id) => ports.dropSession?.(id) },
    releaseImages: (id) => {
      const refs = imageRefs();
      const b = ports.view().list?.workspaces.find((x) => x.id === id);
      if (refs?.wReleaseImgUrls && refs.wCollectImgRefKeys && b) refs.wReleaseImgUrls(refs.wCollectImgRefKeys(b.nodes));
    },
    purgeIntent: { add: (id) => store.intendPurge([id]) },
    setList: (workspaces) => {
      const v = ports.view();
      if (v.list) ports.setView({ list: { ...v.list, workspaces } });
    },
    persist: (_remaining, activeId, purged) => changeList(null, { purge: purged, activeId }),
    toast: (t, type) => ports.toast?.(t, type),
    activate: (id) => switchTo(id),
  });

  /** Opens a board on the canvas; the board left behind keeps its graph in the list and its session. */
  function switchTo(id: string, via?: string): boolean {
    const l = current();
    const target = l?.workspaces.find((b) => b.id === id);
    // A damaged board's record cannot be read: opened, it would show empty and its edits could not be kept.
    if (!l || !target || target.damaged) return false;
    const workspaces = l.workspaces.map((b) => (b.id === id ? { ...b, lastUsed: Date.now() } : b));
    ports.setView({ list: { ...l, workspaces, activeId: id }, activeId: id });
    const graph = ports.sessionGraph?.(id) ?? target;
    ports.show(id, graph);
    ports.writeActive?.(id);
    guard.boardLoaded(id, { nodes: graph.nodes.length, loaded: 1, via });
    return true;
  }

  async function create(name?: string): Promise<{ ok: true; id: string; rev: number } | { ok: false; error: string }> {
    const l = ports.view().list;
    if (!l) return { ok: false, error: '画布列表尚未载入' };
    const id = uid('ws', new Set(l.workspaces.map((b) => b.id)));
    const board: Board = {
      id,
      name: QVUWorkspaceList.uniqueCopyName(l.workspaces, name || newBoardName(l.workspaces.length)),
      nodes: [],
      edges: [],
      groups: [],
      category: '',
      starred: false,
      deleted: false,
      lastUsed: Date.now(),
    };
    const r = await changeList((boards) => [...boards, board], { add: board });
    if (!r.ok) return r;
    // Another window stored a board under the same id meanwhile: this one took a fresh id.
    const added = r.added ?? id;
    if (added !== id) {
      const vl = ports.view().list;
      if (vl)
        ports.setView({
          list: { ...vl, workspaces: vl.workspaces.map((b) => (b.id === id ? { ...b, id: added } : b)) },
        });
    }
    return { ok: true, id: added, rev: r.rev };
  }

  return {
    store,
    guard,
    ownRevs,
    lastSelfSaveAt: () => lastSelfSaveAt,
    current,
    persist,
    update,
    forget,
    changeList,
    fieldOp,
    create,
    switchTo,
    purgeWs: (id: string): PurgeAnswer => purge.purgeWs(id),
    emptyTrash: (): PurgeAnswer => purge.emptyTrash(),
    dropLocalStateOf: (id: string) => purge.dropLocalStateOf(id),
    /** Saves the active board's live graph with the list. */
    saveNow: (): Promise<SaveAnswer> => update((b) => b),
  };
}

export type WorkspacePage = ReturnType<typeof createWorkspacePage>;

let page: WorkspacePage | null = null;

export function installWorkspacePage(p: WorkspacePage | null): void {
  page = p;
}

/** The board store of the installed page: every index write of this window goes through it. */
export const installedBoardStore = (): WorkspaceStore | null => page?.store ?? null;

const notReady = (name: string) => ({ ok: false as const, error: `[qvu][storage] 模块未就绪: ${name}` });
const withPage = <T>(name: string, fn: (p: WorkspacePage) => T): T | ReturnType<typeof notReady> =>
  page ? fn(page) : notReady(name);
const op = (name: string, fn: (p: WorkspacePage, l: typeof QVUWorkspaceList) => Promise<unknown> | unknown) => () =>
  withPage(name, (p) => fn(p, QVUWorkspaceList));

/** The page's boards for the shell, plugins and tests. Answers result records; nothing throws. */
export const QVUWorkspaces = Object.freeze({
  /** The storage entry `workspaces`. */
  api: (payload?: unknown) => withPage('api', (p) => p.store.api(payload)),
  read: () => withPage('read', (p) => p.store.read()),
  list: () => withPage('list', (p) => p.current()),
  create: (name?: string) => withPage('create', (p) => p.create(name)),
  rename: (id: string, name: string) =>
    withPage('rename', (p) => p.fieldOp([id], 'name', (b) => QVUWorkspaceList.rename(b, id, name))),
  toggleStar: (id: string) =>
    withPage('toggleStar', (p) => p.fieldOp([id], 'starred', (b) => QVUWorkspaceList.toggleStar(b, id))),
  assignCategory: (ids: string | string[], category: string) =>
    withPage('assignCategory', (p) =>
      p.fieldOp(typeof ids === 'string' ? [ids] : ids, 'category', (b) =>
        QVUWorkspaceList.assignCategory(b, ids, category),
      ),
    ),
  setDeleted: (id: string, flag: boolean) =>
    withPage('setDeleted', (p) => p.fieldOp([id], 'deleted', (b) => QVUWorkspaceList.setDeleted(b, id, flag))),
  move: (from: number, to: number) =>
    withPage('move', (p) => {
      const ids = (p.current()?.workspaces ?? []).map((b) => b.id);
      return p.changeList((b) => QVUWorkspaceList.move(b, from, to), { order: QVUWorkspaceList.move(ids, from, to) });
    }),
  purgeWs: (id: string) => withPage('purgeWs', (p) => p.purgeWs(id)),
  emptyTrash: op('emptyTrash', (p) => p.emptyTrash()),
  switchTo: (id: string) => withPage('switchTo', (p) => p.switchTo(String(id))),
  saveNow: op('saveNow', (p) => p.saveNow()),
  isSyncPaused: () => page?.guard.isSyncPaused() ?? false,
});
