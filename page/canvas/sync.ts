/**
 * Other windows' saves: a cheap revision check every few seconds and on
 * their broadcast, and the merge of their board list into this window. A
 * board without changes here takes the other window's copy; one with unsaved
 * changes is merged with it, and the merge is saved.
 */
import { requireDeps } from '../lib/inject';
import { syncAlignOnly } from '../storage/workspaceList';
import type { Board, BoardList, CanvasEdge, CanvasNode } from '../document/model';
import type { Snapshot } from './save';
import { createBoardBases, mergeBoard, mergeResults, type BoardBases } from './merge';

export { mergeEntries, mergeResults, RESULT_MAX } from './merge';

export const SYNC_POLL_MS = 3000;
export const SYNC_CHANNEL = 'qvu_ws_sync';
export const CONFLICT_OTHER = '非激活画布本地修改与同步冲突，保留本地';
export const CONFLICT_ACTIVE = '活动画布本地修改与同步冲突，保留本地';
export const CONFLICT_OTHER_THEIRS = '非激活画布本地修改与同步冲突，采用另一窗口较晚的修改';
export const CONFLICT_ACTIVE_THEIRS = '活动画布本地修改与同步冲突，采用另一窗口较晚的修改';

/** The visible notice of a clash: the board's name, how many things both windows changed, who won. */
export function clashNotice(name: string, count: number, localWon: boolean): string {
  return `「${name || '未命名画布'}」与另一窗口同时改动了 ${count} 处相同内容，${localWon ? '已保留本窗口较晚的修改' : '已采用另一窗口较晚的修改'}`;
}

export interface SyncSession extends Snapshot {
  wsId: string;
  dirty: boolean;
}

export interface BoardSyncDeps {
  /** The stored revision alone, as a number or a mark naming its writer; null when none can be read. */
  lightRev(): number | string | null;
  /** The stored list; `purged`: ids the store names as purged for good. */
  readFull(): StoredList | null;
  list(): BoardList | null;
  setList(list: BoardList): void;
  activeId(): string;
  liveGraph(): Snapshot;
  sessions(): Iterable<SyncSession>;
  /** Puts the active board's new graph on the canvas in place (viewport and selection kept) and prepares its images; another board is opened. */
  load(board: Board): void;
  /** This window's save: started, and whether one runs or waits. */
  startSave(): void;
  saveBusy(): boolean;
  /** The user is typing in a text field. */
  textFocused(): boolean;
  /** A drag, resize, connection, pan or marquee is in progress. */
  gestureBusy(): boolean;
  paused(): boolean;
  lastSelfSaveAt(): number;
  ownRevs?: { has(rev: string): boolean; overwritten?(rev: string): boolean } | null;
  /** The stored copy of each board this window last saw; shared with the save. */
  bases?: BoardBases;
  /** When this window last changed a board; 0 when never. */
  editedAt?(id: string): number;
  /** This window's copy of a board holds changes not yet stored, made while the board was not open here. */
  changedHere?(id: string): boolean;
  /** Another window's list was taken over; `unsaved`: changes of this window stay to be saved. */
  onApplied?(state: { unsaved: boolean }): void;
  notify?(type: 'info' | 'err', text: string): void;
  record(kind: string, message: string, boardId: string): void;
  log(line: string): void;
  now?: () => number;
  setInterval?: (fn: () => void, ms: number) => unknown;
  clearInterval?: (h: unknown) => void;
  /** Subscribes to other windows' save messages; answers an unsubscribe. */
  listen?: (fn: () => void) => () => void;
}

export type StoredList = BoardList & { purged?: readonly string[] };

interface Taken {
  unsaved: boolean;
  merged: boolean;
}

const pair = (e: CanvasEdge) => `${e.from}>${e.to}`;

export function edgeChangeLine(
  id: string,
  live: readonly CanvasEdge[],
  incoming: readonly CanvasEdge[],
): string | null {
  const a = new Set(live.map((e) => e.id));
  const b = new Set(incoming.map((e) => e.id));
  const gone = live.filter((e) => !b.has(e.id));
  const added = incoming.filter((e) => !a.has(e.id));
  if (!gone.length && !added.length) return null;
  return (
    `board-sync-apply ws=${id} edges ${live.length}→${incoming.length} gone=${gone.length} added=${added.length}` +
    ` goneE=${gone.slice(0, 2).map(pair).join(',')} addE=${added.slice(0, 2).map(pair).join(',')}`
  );
}

export function createBoardSync(input: BoardSyncDeps) {
  const deps = requireDeps<BoardSyncDeps>('QVUBoardSync', input, [
    'lightRev',
    'readFull',
    'list',
    'setList',
    'activeId',
    'liveGraph',
    'sessions',
    'load',
    'startSave',
    'saveBusy',
    'textFocused',
    'gestureBusy',
    'paused',
    'lastSelfSaveAt',
    'record',
    'log',
  ]);
  const now = deps.now ?? Date.now;
  const bases = deps.bases ?? createBoardBases();
  let knownRev: number | string | null = null;
  let appliedRev: number | string | null = null;
  // One record per clash: the poll meets the same one every few seconds until it is saved.
  const clashes = new Set<string>();
  const clash = (board: Board, count: number, active: boolean, localWon: boolean, rev: unknown) => {
    const k = `${board.id}@${String(rev)}`;
    if (clashes.has(k)) return;
    if (clashes.size > 200) clashes.clear();
    clashes.add(k);
    const message = active
      ? localWon
        ? CONFLICT_ACTIVE
        : CONFLICT_ACTIVE_THEIRS
      : localWon
        ? CONFLICT_OTHER
        : CONFLICT_OTHER_THEIRS;
    deps.record('sync-conflict', message, board.id);
    deps.notify?.('info', clashNotice(board.name, count, localWon));
  };

  const sameGraph = (a: Snapshot, b: Snapshot) => a.nodes === b.nodes && a.edges === b.edges && a.groups === b.groups;

  /**
   * Takes over another window's list. Each board this window holds is
   * brought together with its incoming copy: without changes here it takes
   * that copy (records equal to this window's kept, so unchanged cards stay);
   * with changes it is merged against the copy last seen. `lost`: that
   * window saved without seeing this window's last save, which then counts
   * as changes here again. Answers whether changes of this window remain
   * unsaved, whether a merge holds both windows' changes and so must be
   * saved, and the active board when its graph changed.
   */
  function takeList(stored: StoredList, lost: boolean): Taken & { shown: Board | null } {
    const { purged, ...list } = stored;
    const activeId = deps.activeId();
    const cur = deps.list();
    const sessions = new Map([...deps.sessions()].map((s) => [s.wsId, s] as const));
    const mine = new Map((cur?.workspaces ?? []).map((b) => [b.id, b] as const));
    let unsaved = false;
    let merged = false;
    let shown: Board | null = null;
    const workspaces = list.workspaces.map((inc0) => {
      const id = inc0.id;
      const s = sessions.get(id);
      const listed = mine.get(id);
      const active = id === activeId;
      if (!listed && !active) {
        bases.seen(id, inc0);
        return inc0;
      }
      const here = !!deps.changedHere?.(id);
      // Not open here and unchanged: nothing to keep, the incoming graph as it is.
      const graph: Snapshot = active
        ? deps.liveGraph()
        : s && (s.dirty || here)
          ? s
          : s || lost || here
            ? (listed ?? inc0)
            : inc0;
      const local: Board = {
        ...(listed ?? inc0),
        nodes: graph.nodes as CanvasNode[],
        edges: graph.edges as CanvasEdge[],
        groups: graph.groups as Board['groups'],
      };
      // Generation results of both windows stay.
      const resultNodes = mergeResults(inc0.nodes ?? [], local.nodes);
      const inc = resultNodes === inc0.nodes ? inc0 : { ...inc0, nodes: resultNodes };
      const changed = !!s?.dirty || lost || here;
      const seen = lost ? bases.before(id) : bases.get(id);
      // Names and flags always merge: list operations are written at once.
      const from = changed
        ? seen
        : { ...(seen ?? local), nodes: local.nodes, edges: local.edges, groups: local.groups };
      const localLater = (deps.editedAt?.(id) ?? 0) >= (inc0.lastUsed ?? 0);
      const r = mergeBoard(from, local, inc, { localLater });
      bases.seen(id, inc0);
      if (r.clashes) clash(r.board, r.clashes, active, localLater, list.rev);
      if (r.keptLocal) unsaved = true;
      // Changes of both windows: stored nowhere yet. Nothing new from there leaves the save as it was (failed, or due).
      if (r.keptLocal && !sameGraph(r.board, graph)) merged = true;
      if (s) s.dirty = changed && r.keptLocal;
      if (active) {
        if (!sameGraph(r.board, graph)) shown = r.board;
      } else if (s) {
        s.nodes = r.board.nodes;
        s.edges = r.board.edges;
        s.groups = r.board.groups;
      }
      return r.board;
    });
    // Boards only this window knows stay listed; the next save stores them. One purged in another window is gone.
    const known = new Set([...workspaces.map((b) => b.id), ...(purged ?? [])]);
    for (const b of cur?.workspaces ?? []) if (!known.has(b.id)) workspaces.push(b);
    deps.setList({ ...list, workspaces, activeId: cur?.activeId ?? list.activeId });
    return { unsaved, merged, shown };
  }

  const wentBack = (rev: number | string): boolean => {
    const n = Number.parseInt(String(rev), 10);
    const have = deps.list()?.rev;
    return Number.isFinite(n) && typeof have === 'number' && n < have;
  };

  function refused(list: BoardList | null): boolean {
    if (deps.paused() || !list || !Array.isArray(list.workspaces) || list.workspaces.length === 0) return true;
    return deps.saveBusy() || deps.gestureBusy();
  }

  /** Takes over the list and shows the outcome; false when refused. */
  function apply(list: StoredList, lost: boolean): (Taken & { shown: boolean }) | false {
    if (refused(list)) return false;
    const liveId = deps.activeId();
    const live = deps.liveGraph();
    const r = takeList(list, lost);
    // The active board is gone from the other window's list: the first of it is shown.
    const incoming = list.workspaces.find((b) => b.id === liveId) ?? list.workspaces[0];
    const board =
      incoming.id === liveId ? r.shown : (deps.list()?.workspaces.find((b) => b.id === incoming.id) ?? null);
    if (!board) return { ...r, shown: false };
    const line = edgeChangeLine(board.id, live.edges, board.edges ?? []);
    if (line) deps.log(line);
    deps.load(board);
    return { ...r, shown: true };
  }

  function applyLatestSync(list: StoredList | null): boolean {
    return !!list && apply(list, false) !== false;
  }

  function syncOnceNow(): 'skipped' | 'first' | 'same' | 'aligned' | 'equal' | 'applied' | 'kept' {
    if (deps.textFocused() || deps.gestureBusy() || deps.saveBusy()) return 'skipped';
    const rev = deps.lightRev();
    if (rev === null) return 'skipped';
    if (knownRev === null) {
      knownRev = rev;
      return 'first';
    }
    if (rev === knownRev) return 'same';
    if (
      syncAlignOnly({
        now: now(),
        lastSelfSaveAt: deps.lastSelfSaveAt(),
        incomingRev: rev,
        appliedRev,
        ownRevs: deps.ownRevs ?? null,
      })
    ) {
      knownRev = rev;
      return 'aligned';
    }
    const list = deps.readFull();
    if (!list) return 'skipped';
    // Two windows stored one revision at once and this one's index lost, or a save that started
    // before this window's last one finished after it (the number went back): that window never
    // saw what this one holds.
    const lost = !!deps.ownRevs?.overwritten?.(String(rev)) || wentBack(rev);
    const r = apply(list, lost);
    if (r === false) return 'kept';
    knownRev = rev;
    appliedRev = rev;
    // After a lost index the other window learns of this one's boards only from a new revision.
    if (lost) deps.log(`board-sync-republish rev=${String(rev)}`);
    if (r.merged || lost) deps.startSave();
    else if (r.shown) deps.onApplied?.({ unsaved: r.unsaved });
    return r.shown ? 'applied' : 'equal';
  }

  function startSyncPolling(): () => void {
    const setI = deps.setInterval ?? ((fn: () => void, ms: number) => setInterval(fn, ms));
    const clearI = deps.clearInterval ?? ((h: unknown) => clearInterval(h as ReturnType<typeof setInterval>));
    const tick = () => {
      try {
        syncOnceNow();
      } catch (e) {
        console.warn('[qvu][sync] 同步失败', e);
      }
    };
    // The revision at start is the one to compare with: a save another window makes before the first tick counts.
    tick();
    const h = setI(tick, SYNC_POLL_MS);
    const unlisten = deps.listen?.(tick) ?? (() => {});
    return () => {
      clearI(h);
      unlisten();
    };
  }

  return {
    syncOnceNow,
    startSyncPolling,
    applyLatestSync,
    knownRev: () => knownRev,
    appliedRev: () => appliedRev,
  };
}

export type BoardSync = ReturnType<typeof createBoardSync>;
