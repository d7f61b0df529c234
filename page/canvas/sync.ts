/**
 * Other windows' saves: a cheap revision check every few seconds and on
 * their broadcast, and the merge of their board list into this window. A
 * board with changes not yet saved here is never overwritten.
 */
import { requireDeps } from '../lib/inject';
import { sameBoardContent, syncAlignOnly } from '../storage/workspaceList';
import type { Board, BoardList, CanvasEdge, CanvasNode } from '../document/model';
import type { Snapshot } from './save';
import { isRec } from '../lib/guards';

export const SYNC_POLL_MS = 3000;
export const SYNC_CHANNEL = 'qvu_ws_sync';
export const LIVE_NEWER_MS = 1000;
export const RESULT_MAX = 60;
export const CONFLICT_OTHER = '非激活画布本地修改与同步冲突，保留本地';
export const CONFLICT_ACTIVE = '活动画布本地修改与同步冲突，保留本地';

export interface SyncSession extends Snapshot {
  wsId: string;
  dirty: boolean;
}

export interface BoardSyncDeps {
  /** The stored revision alone, as a number or a mark naming its writer; null when none can be read. */
  lightRev(): number | string | null;
  readFull(): BoardList | null;
  list(): BoardList | null;
  setList(list: BoardList): void;
  activeId(): string;
  liveGraph(): Snapshot;
  sessions(): Iterable<SyncSession>;
  /** Puts the incoming active board on the canvas, keeping the viewport, and prepares its images. */
  load(board: Board): void;
  /** This window's save: started, and whether one runs or waits. */
  startSave(): void;
  saveBusy(): boolean;
  /** A text field has focus. */
  textFocused(): boolean;
  /** A drag, resize, connection, pan or marquee is in progress. */
  gestureBusy(): boolean;
  paused(): boolean;
  lastSelfSaveAt(): number;
  ownRevs?: { has(rev: string): boolean; overwritten?(rev: string): boolean } | null;
  onApplied?(): void;
  record(kind: string, message: string, boardId: string): void;
  log(line: string): void;
  now?: () => number;
  setInterval?: (fn: () => void, ms: number) => unknown;
  clearInterval?: (h: unknown) => void;
  /** Subscribes to other windows' save messages; answers an unsubscribe. */
  listen?: (fn: () => void) => () => void;
}

const atOf = (e: unknown): number => (isRec(e) && typeof e.at === 'number' && Number.isFinite(e.at) ? e.at : 0);

/** Result entries of both sides: per task variant the later one, ties to `mine`; at most 60, oldest first. */
export function mergeEntries(mine: unknown, theirs: unknown): unknown {
  const a = Array.isArray(mine) ? mine : [];
  const b = Array.isArray(theirs) ? theirs : [];
  if (!b.length) return Array.isArray(mine) ? cap(a) : theirs;
  if (!a.length) return cap(b);
  const byKey = new Map<string, unknown>();
  for (const e of [...a, ...b]) {
    const k = isRec(e) ? `${String(e.promptId)}#${String(e.vi)}` : JSON.stringify(e);
    const had = byKey.get(k);
    if (had === undefined || atOf(e) > atOf(had)) byKey.set(k, e);
  }
  return cap([...byKey.values()]);
}

function cap(list: unknown[]): unknown[] {
  const sorted = list
    .map((e, i) => [e, i] as const)
    .sort((x, y) => atOf(x[0]) - atOf(y[0]) || x[1] - y[1])
    .map(([e]) => e);
  return sorted.length > RESULT_MAX ? sorted.slice(sorted.length - RESULT_MAX) : sorted;
}

/** Incoming nodes, with each generation node's results merged with this window's. */
export function mergeResults(incoming: readonly CanvasNode[], live: readonly CanvasNode[]): CanvasNode[] {
  const mine = new Map(live.filter((n) => n?.type === 'gen').map((n) => [n.id, n] as const));
  if (!mine.size) return incoming as CanvasNode[];
  return incoming.map((n) => {
    const m = n?.type === 'gen' ? mine.get(n.id) : undefined;
    if (!m) return n;
    const result = mergeEntries(m.data?.result, n.data?.result);
    return result === n.data?.result ? n : { ...n, data: { ...n.data, result } };
  });
}

const EDGE_TIME = /^[ne](\d{10,})_/;

/** The newest creation time embedded in edge ids; -Infinity when none carries one. */
export function newestEdgeTime(edges: readonly CanvasEdge[]): number {
  let best = -Infinity;
  for (const e of edges) {
    const m = typeof e?.id === 'string' ? EDGE_TIME.exec(e.id) : null;
    if (m) best = Math.max(best, Number(m[1]));
  }
  return best;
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
  let knownRev: number | string | null = null;
  let appliedRev: number | string | null = null;
  // One record per clash: the poll meets the same one every few seconds until it is saved.
  const clashes = new Set<string>();
  const clash = (message: string, boardId: string, rev: unknown) => {
    const k = `${boardId}@${String(rev)}`;
    if (clashes.has(k)) return;
    if (clashes.size > 200) clashes.clear();
    clashes.add(k);
    deps.record('sync-conflict', message, boardId);
  };

  const liveBoard = (): Board | null => {
    const id = deps.activeId();
    const b = deps.list()?.workspaces.find((x) => x.id === id);
    if (!b) return null;
    const g = deps.liveGraph();
    return {
      ...b,
      nodes: g.nodes as CanvasNode[],
      edges: g.edges as CanvasEdge[],
      groups: g.groups as Board['groups'],
    };
  };

  /**
   * The incoming list becomes this window's, results merged; other boards'
   * sessions take it over unless they hold unsaved changes.
   */
  function takeList(list: BoardList, opts: { keepActive: boolean }): void {
    const activeId = deps.activeId();
    const cur = deps.list();
    const sessions = new Map([...deps.sessions()].map((s) => [s.wsId, s] as const));
    const mine = new Map((cur?.workspaces ?? []).map((b) => [b.id, b] as const));
    const workspaces = list.workspaces.map((b) => {
      const s = sessions.get(b.id);
      const local = b.id === activeId ? deps.liveGraph().nodes : (s?.nodes ?? mine.get(b.id)?.nodes ?? []);
      const nodes = mergeResults(b.nodes ?? [], local);
      const next = nodes === b.nodes ? b : { ...b, nodes };
      if (b.id === activeId) return opts.keepActive && mine.get(b.id) ? { ...next, ...pick(mine.get(b.id)!) } : next;
      if (s?.dirty) {
        clash(CONFLICT_OTHER, b.id, list.rev);
        return {
          ...next,
          nodes: s.nodes as CanvasNode[],
          edges: s.edges as CanvasEdge[],
          groups: s.groups as Board['groups'],
        };
      }
      if (s) {
        s.nodes = next.nodes;
        s.edges = next.edges;
        s.groups = next.groups;
      }
      return next;
    });
    // Boards only this window knows stay listed; the next save stores them.
    const known = new Set(workspaces.map((b) => b.id));
    for (const b of cur?.workspaces ?? []) if (!known.has(b.id)) workspaces.push(b);
    deps.setList({ ...list, workspaces, activeId: cur?.activeId ?? list.activeId });
  }

  const pick = (b: Board) => ({ nodes: b.nodes, edges: b.edges, groups: b.groups });

  function applyLatestSync(list: BoardList | null): boolean {
    if (deps.paused() || !list || !Array.isArray(list.workspaces) || list.workspaces.length === 0) return false;
    if (deps.saveBusy() || deps.gestureBusy()) return false;
    const liveId = deps.activeId();
    const live = deps.liveGraph();
    const activeSession = [...deps.sessions()].find((s) => s.wsId === liveId);
    takeList(list, { keepActive: true });
    const incoming = list.workspaces.find((b) => b.id === liveId) ?? list.workspaces[0];
    const liveTs = newestEdgeTime(live.edges);
    const diskTs = newestEdgeTime(incoming.edges ?? []);
    if (incoming.id === liveId && liveTs > diskTs + LIVE_NEWER_MS) {
      deps.log(`board-sync-skip ws=${liveId} localTs=${liveTs} diskTs=${diskTs}（本地更新，不覆盖）`);
      deps.startSave();
      return false;
    }
    if (activeSession?.dirty) {
      clash(CONFLICT_ACTIVE, liveId, list.rev);
      return false;
    }
    const line = edgeChangeLine(incoming.id, live.edges, incoming.edges ?? []);
    if (line) deps.log(line);
    const merged = deps.list()?.workspaces.find((b) => b.id === incoming.id) ?? incoming;
    deps.load({
      ...merged,
      nodes: mergeResults(incoming.nodes ?? [], live.nodes),
      edges: incoming.edges ?? [],
      groups: incoming.groups ?? [],
    });
    return true;
  }

  function syncOnceNow(): 'skipped' | 'first' | 'same' | 'aligned' | 'equal' | 'applied' | 'kept' {
    const result = syncStep();
    if (result === 'equal' || result === 'applied') {
      const rev = String(knownRev);
      // Two windows stored one revision at once and this one's index lost: the boards it wrote
      // are on disk but the other window was never told. A new revision tells it.
      if (deps.ownRevs?.overwritten?.(rev)) {
        deps.log(`board-sync-republish rev=${rev}`);
        deps.startSave();
      }
    }
    return result;
  }

  function syncStep(): 'skipped' | 'first' | 'same' | 'aligned' | 'equal' | 'applied' | 'kept' {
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
    const stored = list.workspaces.find((b) => b.id === deps.activeId());
    if (stored && sameBoardContent(stored, liveBoard())) {
      // Nothing to show here; other boards' copies are still taken over, so a later switch or save is not stale.
      if (!deps.paused()) takeList(list, { keepActive: true });
      knownRev = rev;
      appliedRev = rev;
      return 'equal';
    }
    if (applyLatestSync(list)) {
      knownRev = rev;
      appliedRev = rev;
      deps.onApplied?.();
      return 'applied';
    }
    return 'kept';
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
