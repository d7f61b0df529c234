/**
 * The board save: when the canvas writes its boards, what goes into the list,
 * and what a failure leaves behind. At most one save runs and at most one
 * waits; a failed save keeps its graph in the recovery record.
 */
import { requireDeps } from '../lib/inject';
import type { Board, BoardList, CanvasEdge, CanvasGroup, CanvasNode } from '../document/model';
import { messageOf } from '../lib/guards';
import { createBoardBases, mergeBoard, mergeResults, type BoardBases } from './merge';

export const SAVE_DEBOUNCE_MS = 1500;
export const SAVE_DEBOUNCE_TYPING_MS = 2600;
export const SAVE_GESTURE_RETRY_MS = 250;
export const ERROR_IDLE_MS = 3000;
export const STORAGE_ERROR_IDLE_MS = 4000;
export const FALLBACK_FAILED = '工作台保存失败';
export const LEAVE_FAILED = '离开页面前的本地保存失败';
export const DEFAULT_SAVE_NAME = '工作台';

export type SaveState = 'idle' | 'saving' | 'saved' | 'error';

export interface Snapshot {
  nodes: readonly CanvasNode[];
  edges: readonly CanvasEdge[];
  groups: readonly CanvasGroup[];
}

export interface SessionView extends Snapshot {
  wsId: string;
  dirty: boolean;
}

/** `dropped`: boards purged in another window, left out of the write. */
export type StoreAnswer =
  { ok: true; rev: number; warn?: string; dropped?: string[] } | { ok: false; error?: string } | null | undefined;

export type SaveResult = { ok: true; warn?: string } | { ok: false; error: string };

export interface BoardSaveDeps {
  activeId(): string;
  liveGraph(): Snapshot;
  /** The list on screen; null until it was read from storage. */
  list(): BoardList | null;
  /** The stored revision, read cheaply (a mark when the number alone may name another window's save); null when unknown. */
  storedRev(): number | string | null;
  /** The stored list, read whole; null when it cannot be read. */
  readStored(): BoardList | null;
  /** Open sessions other than the active board's live graph. */
  sessions(): Iterable<SessionView>;
  /** The full save through the board store. */
  write(payload: { workspaces: Board[]; activeId: string; rev: number }): Promise<StoreAnswer>;
  /** One board written alone, leaving the other records as stored. */
  writeOne(id: string, graph: Snapshot): Promise<{ ok: boolean; error?: string }>;
  /** The leave-page write: synchronous, through the board store. */
  writeSync(payload: {
    workspaces: Board[];
    activeId: string;
    rev: number;
  }): { ok: true; rev: number } | { ok: false; error?: string };
  /** The saved boards and the revision taken over into the list on screen. */
  adopt(boards: readonly Board[], rev: number): void;
  /** Boards purged in another window leave this one; another board opens if the active one went. */
  forget?(ids: readonly string[]): void;
  markClean(id: string): void;
  markDirty(id: string): void;
  recovery: {
    store(input: { wsId: string; snapshot: Snapshot; error: unknown }): boolean;
    saved(wsId?: string): void;
  };
  broadcast(): void;
  notify(type: 'ok' | 'err' | 'info', text: string): void;
  log(line: string): void;
  isTyping(): boolean;
  /** A drag, marquee or other pointer gesture is under way: a due save waits for its end. */
  gestureBusy?(): boolean;
  /** The stored copy of each board this window last saw; shared with the sync. */
  bases?: BoardBases;
  /** Another window stored this revision without seeing this window's save of the same number. */
  lostOwn?(rev: number | string): boolean;
  /** When this window last changed a board; 0 when never. */
  editedAt?(id: string): number;
  /**
   * This window's copy of a board holds changes not yet stored, made while
   * the board was not open here (a run's results written into the list).
   * Such a copy is written and merged like an open board with unsaved changes.
   */
  changedHere?(id: string): boolean;
  /**
   * A board's graph merged with another window's save goes where this window
   * keeps it (the canvas, or the board's session) without counting as an
   * edit; answers the graph as now held.
   */
  takeMerged?(id: string, graph: Snapshot): Snapshot;
  /** Both windows changed the same things of a board: `count` clashes, decided for this window's changes or not. */
  clashed?(id: string, count: number, localWon: boolean): void;
  /** Runs a save while no other window of this profile runs one. */
  exclusive?<T>(fn: () => Promise<T>): Promise<T>;
  now?: () => number;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

interface Request {
  snapshot?: Snapshot;
  boardId?: string;
}

function graphOf(s: Snapshot): Pick<Board, 'nodes' | 'edges' | 'groups'> {
  return { nodes: s.nodes as CanvasNode[], edges: s.edges as CanvasEdge[], groups: s.groups as CanvasGroup[] };
}

const sameGraph = (a: Snapshot, b: Snapshot): boolean =>
  a.nodes === b.nodes && a.edges === b.edges && a.groups === b.groups;

export function createBoardSave(input: BoardSaveDeps) {
  const deps = requireDeps<BoardSaveDeps>('QVUBoardSave', input, [
    'activeId',
    'liveGraph',
    'list',
    'storedRev',
    'readStored',
    'sessions',
    'write',
    'writeOne',
    'writeSync',
    'adopt',
    'markClean',
    'markDirty',
    'recovery',
    'broadcast',
    'notify',
    'log',
    'isTyping',
  ]);
  const now = deps.now ?? Date.now;
  const bases = deps.bases ?? createBoardBases();
  const setTimer = deps.setTimer ?? ((fn: () => void, ms: number) => setTimeout(fn, ms));
  const clearTimer = deps.clearTimer ?? ((h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>));

  let state: SaveState = 'idle';
  let idleTimer: unknown = null;
  let debounceTimer: unknown = null;
  let debounced: Snapshot | undefined;
  let running = false;
  let pending: (Request & { waiters: ((r: SaveResult) => void)[] }) | null = null;
  let lastSelfSaveAt = 0;
  const listeners = new Set<() => void>();
  // Node records as last written: an unchanged one may take its stored copy (images as references) when leaving the page.
  let savedNodes = new WeakSet<object>();

  function setState(next: SaveState, idleAfter = 0): void {
    if (idleTimer !== null) {
      clearTimer(idleTimer);
      idleTimer = null;
    }
    state = next;
    if (idleAfter > 0)
      idleTimer = setTimer(() => {
        idleTimer = null;
        setState('idle');
      }, idleAfter);
    for (const fn of [...listeners]) {
      try {
        fn();
      } catch {
        /* a display must not stop the save */
      }
    }
  }

  function graphFor(id: string): Snapshot | null {
    if (id === deps.activeId()) return deps.liveGraph();
    for (const s of deps.sessions()) if (s.wsId === id) return s;
    const b = deps.list()?.workspaces.find((x) => x.id === id);
    return b ? { nodes: b.nodes ?? [], edges: b.edges ?? [], groups: b.groups ?? [] } : null;
  }

  /**
   * The list to write: the target record, the sessions with unsaved changes,
   * and every other board as this window holds it. When another window saved
   * since (`stored`), each board is merged with its stored copy: what that
   * window changed stays, and a board without changes here takes its copy.
   */
  function compose(
    target: Board,
    stored: { list: BoardList; lost: boolean } | null,
  ): { workspaces: Board[]; written: Map<string, Snapshot>; took: Map<string, Board> } {
    const list = deps.list();
    const activeId = deps.activeId();
    const written = new Map<string, Snapshot>();
    // The list's copies of boards not open here, as taken: the list alone holds their graph.
    const took = new Map<string, Board>();
    for (const b of list?.workspaces ?? []) if (!held(b.id)) took.set(b.id, b);
    const dirty = new Map<string, Snapshot>();
    for (const s of deps.sessions()) if (s.dirty && s.wsId !== activeId) dirty.set(s.wsId, s);
    const activeSession = [...deps.sessions()].find((s) => s.wsId === activeId);
    if (activeSession?.dirty) dirty.set(activeId, deps.liveGraph());
    for (const b of list?.workspaces ?? [])
      if (!dirty.has(b.id) && deps.changedHere?.(b.id)) dirty.set(b.id, graphFor(b.id) ?? b);
    const fresh = new Map((stored?.list.workspaces ?? []).map((b) => [b.id, b] as const));
    const settle = (local: Board, changed: boolean): Board => {
      const inc = fresh.get(local.id);
      if (!inc) return local;
      const r = mergeWith(local, inc, changed, stored!.lost);
      if (sameGraph(r.board, local)) return r.board;
      return { ...r.board, ...graphOf(show(local, r.board)) };
    };
    const base = list?.workspaces ?? [];
    const out: Board[] = base.map((b) => {
      if (b.id === target.id) return settle(target, true);
      const d = dirty.get(b.id);
      if (d) return settle({ ...b, ...graphOf(d) }, true);
      if (b.id === activeId) return settle({ ...b, ...graphOf(deps.liveGraph()) }, false);
      // Not open here: nothing on screen to keep, the stored graph as it is.
      const inc = fresh.get(b.id);
      return settle(inc && !held(b.id) && !stored?.lost ? { ...b, ...graphOf(inc) } : b, false);
    });
    if (!base.some((b) => b.id === target.id)) out.push(settle(target, true));
    for (const b of out) if (b.id === target.id || dirty.has(b.id)) written.set(b.id, b);
    return { workspaces: out, written, took };
  }

  /**
   * This window's copy against another window's stored one. A copy without
   * changes here takes the stored graph; names and flags always merge, since
   * list operations are written at once.
   */
  function mergeWith(local: Board, stored: Board, changed: boolean, lost: boolean) {
    const seen = lost ? bases.before(local.id) : bases.get(local.id);
    const from = changed ? seen : { ...(seen ?? local), ...graphOf(local) };
    const localLater = (deps.editedAt?.(local.id) ?? 0) >= (stored.lastUsed ?? 0);
    // Generation results of both windows stay.
    const nodes = mergeResults(stored.nodes ?? [], local.nodes);
    const inc = nodes === stored.nodes ? stored : { ...stored, nodes };
    const r = mergeBoard(from, local, inc, { localLater });
    if (r.clashes) deps.clashed?.(local.id, r.clashes, localLater);
    return r;
  }

  /**
   * The merged graph goes where this window keeps the board. Edits made
   * there since `local` was taken stay on top of it; then the graph held
   * differs from the one written and the board stays unsaved.
   */
  function show(local: Board, merged: Board): Snapshot {
    const cur = graphFor(local.id);
    if (!cur || !deps.takeMerged) return merged;
    if (sameGraph(cur, local)) return deps.takeMerged(local.id, merged);
    deps.takeMerged(local.id, mergeBoard(local, { ...local, ...graphOf(cur) }, merged, { localLater: true }).board);
    return merged;
  }

  const held = (id: string): boolean => id === deps.activeId() || [...deps.sessions()].some((s) => s.wsId === id);

  /** Stored boards are read again only when another writer came between. */
  function storedIfChanged(): { list: BoardList; lost: boolean } | null {
    const known = deps.list()?.rev;
    const rev = deps.storedRev();
    if (rev === null || rev === known) return null;
    const list = deps.readStored();
    return list ? { list, lost: deps.lostOwn?.(rev) ?? false } : null;
  }

  function recordFor(id: string, snapshot?: Snapshot): Board | null {
    const g = snapshot ?? graphFor(id);
    if (!g) return null;
    const b = deps.list()?.workspaces.find((x) => x.id === id);
    return { ...(b ?? {}), id, name: b?.name || DEFAULT_SAVE_NAME, ...graphOf(g), lastUsed: now() };
  }

  function succeeded(
    workspaces: Board[],
    written: Map<string, Snapshot>,
    rev: number,
    took: ReadonlyMap<string, Board>,
  ): void {
    lastSelfSaveAt = now();
    deps.adopt(
      workspaces.map((b) => {
        const was = took.get(b.id);
        const cur = deps.list()?.workspaces.find((x) => x.id === b.id);
        if (!was || !cur || sameGraph(graphOf(cur), graphOf(was))) return b;
        // Written into the list while the save ran (a run's results): kept on top of what was saved, still unsaved.
        return { ...b, ...graphOf(mergeBoard(was, { ...b, ...graphOf(cur) }, b, { localLater: true }).board) };
      }),
      rev,
    );
    for (const b of workspaces) bases.wrote(b.id, b);
    savedNodes = new WeakSet();
    for (const b of workspaces) for (const n of b.nodes ?? []) if (n && typeof n === 'object') savedNodes.add(n);
    // Only what is still exactly what was written becomes clean; an edit made meanwhile stays unsaved.
    for (const [id, g] of written) {
      const cur = graphFor(id);
      if (cur && cur.nodes === g.nodes && cur.edges === g.edges && cur.groups === g.groups) deps.markClean(id);
    }
    try {
      deps.broadcast();
    } catch {
      /* other windows poll */
    }
  }

  async function run(req: Request): Promise<SaveResult> {
    const id = req.boardId || deps.activeId();
    const first = id ? recordFor(id, req.snapshot) : null;
    if (!first) return { ok: true };
    let snapshot: Snapshot = { nodes: first.nodes, edges: first.edges, groups: first.groups };
    running = true;
    setState('saving');
    let result: SaveResult;
    // One window at a time reads, merges and writes: a save composed before another window's write
    // landed would write over it. The record is taken once it is this window's turn.
    const attempt = async (): Promise<SaveResult> => {
      const target = recordFor(id, req.snapshot) ?? first;
      const { workspaces, written, took } = compose(target, storedIfChanged());
      // What is written: the target merged with another window's save, if any.
      const record = workspaces.find((b) => b.id === id) ?? target;
      snapshot = { nodes: record.nodes, edges: record.edges, groups: record.groups };
      const answer = await deps.write({ workspaces, activeId: id, rev: deps.list()?.rev ?? 1 });
      if (answer && answer.ok === true) {
        const gone = new Set(answer.dropped ?? []);
        for (const g of gone) written.delete(g);
        succeeded(gone.size ? workspaces.filter((b) => !gone.has(b.id)) : workspaces, written, answer.rev, took);
        if (gone.size) deps.forget?.([...gone]);
        if (gone.has(id)) {
          // Its edits here are kept for the recovery bar, which offers them as a new board.
          const warn = '这块画布已在另一个窗口中被彻底删除；此处的修改可从恢复提示另存为新画布';
          deps.recovery.store({ wsId: id, snapshot, error: warn });
          deps.notify('err', warn);
          setState('error', STORAGE_ERROR_IDLE_MS);
          return { ok: true, warn };
        }
        deps.log(`画布已保存：节点 ${snapshot.nodes.length} 个${req.snapshot ? '（显式快照）' : '（自动）'}`);
        deps.recovery.saved(id);
        setState('saved');
        if (!answer.warn) return { ok: true };
        deps.notify('err', answer.warn);
        return { ok: true, warn: answer.warn };
      }
      if (answer && typeof answer.error === 'string' && answer.error) {
        deps.recovery.store({ wsId: id, snapshot, error: answer.error });
        deps.notify('err', answer.error);
        setState('error', STORAGE_ERROR_IDLE_MS);
        return { ok: false, error: answer.error };
      }
      // No usable answer: the board alone, written so that its result is real.
      const one = await deps
        .writeOne(id, snapshot)
        .catch((e: unknown) => ({ ok: false, error: messageOf(e) || '保存失败' }));
      if (!one.ok) {
        deps.recovery.store({ wsId: id, snapshot, error: FALLBACK_FAILED });
        deps.notify('err', FALLBACK_FAILED);
        setState('error', ERROR_IDLE_MS);
        return { ok: false, error: FALLBACK_FAILED };
      }
      bases.wrote(id, record);
      deps.recovery.saved(id);
      if (id === deps.activeId()) {
        const cur = deps.liveGraph();
        if (cur.nodes === snapshot.nodes && cur.edges === snapshot.edges && cur.groups === snapshot.groups)
          deps.markClean(id);
      }
      lastSelfSaveAt = now();
      try {
        deps.broadcast();
      } catch {
        /* other windows poll */
      }
      setState('saved');
      return { ok: true };
    };
    try {
      result = await (deps.exclusive ? deps.exclusive(attempt) : attempt());
    } catch (e) {
      deps.recovery.store({ wsId: id, snapshot, error: e });
      deps.notify('err', messageOf(e) || '保存失败');
      setState('error', ERROR_IDLE_MS);
      result = { ok: false, error: messageOf(e) || '保存失败' };
    } finally {
      running = false;
    }
    const next = pending;
    pending = null;
    if (next)
      void run(next).then((r) => {
        for (const fn of next.waiters) fn(r);
      });
    return result;
  }

  function start(req: Request): Promise<SaveResult> {
    if (running) {
      // A later request replaces an earlier waiting one; its callers learn how the later one went.
      const waiting = pending?.waiters ?? [];
      pending = { ...req, waiters: waiting };
      return new Promise((resolve) => {
        waiting.push(resolve);
      });
    }
    return run(req);
  }

  function cancelDebounce(): void {
    if (debounceTimer !== null) {
      clearTimer(debounceTimer);
      debounceTimer = null;
    }
  }

  function saveNow(snapshot?: Snapshot | null, boardId?: string | null): Promise<SaveResult> {
    cancelDebounceIfMine(boardId);
    return start({ snapshot: snapshot ?? undefined, boardId: boardId ?? undefined });
  }

  /** An explicit save of the active board supersedes the scheduled one. */
  function cancelDebounceIfMine(boardId?: string | null): void {
    if (!boardId || boardId === deps.activeId()) {
      cancelDebounce();
      debounced = undefined;
    }
  }

  function saveDebounced(snapshot?: Snapshot | null): void {
    const id = deps.activeId();
    if (id) deps.markDirty(id);
    cancelDebounce();
    debounced = snapshot ?? undefined;
    const fire = () => {
      // Serialising and writing a big board takes frames the gesture needs; its release comes soon.
      if (deps.gestureBusy?.()) {
        debounceTimer = setTimer(fire, SAVE_GESTURE_RETRY_MS);
        return;
      }
      debounceTimer = null;
      const snap = debounced;
      debounced = undefined;
      void start({ snapshot: snap });
    };
    debounceTimer = setTimer(fire, deps.isTyping() ? SAVE_DEBOUNCE_TYPING_MS : SAVE_DEBOUNCE_MS);
  }

  /**
   * Leaving the page: a save that is due is written at once, synchronously.
   * A save still running would then write its older graph over it, so a save
   * of the live graph is queued behind it.
   */
  function leavePage(): SaveResult | null {
    if (!running && debounceTimer === null && !pending) return null;
    cancelDebounce();
    debounced = undefined;
    const id = deps.activeId();
    const target = id ? recordFor(id) : null;
    if (!target) return null;
    const snapshot: Snapshot = { nodes: target.nodes, edges: target.edges, groups: target.groups };
    let answer: ReturnType<BoardSaveDeps['writeSync']>;
    let workspaces: Board[] = [];
    let written = new Map<string, Snapshot>();
    try {
      const c = compose(target, storedIfChanged());
      workspaces = c.workspaces;
      written = c.written;
      answer = deps.writeSync({ workspaces, activeId: id, rev: deps.list()?.rev ?? 1 });
    } catch (e) {
      answer = { ok: false, error: messageOf(e) || '保存失败' };
    }
    if (!answer.ok) {
      deps.recovery.store({ wsId: id, snapshot, error: LEAVE_FAILED });
      return { ok: false, error: LEAVE_FAILED };
    }
    // Written at once: nothing can change the list in between.
    succeeded(workspaces, written, answer.rev, new Map());
    deps.recovery.saved(id);
    if (running) pending = { boardId: id, waiters: pending?.waiters ?? [] };
    return { ok: true };
  }

  return {
    saveNow,
    saveDebounced,
    leavePage,
    state: (): SaveState => state,
    subscribe(fn: () => void): () => void {
      listeners.add(fn);
      return () => {
        listeners.delete(fn);
      };
    },
    /** Another window's save was taken over and nothing here is unsaved: what is shown is what storage holds. */
    synced(): void {
      if (!running && debounceTimer === null && !pending) setState('saved');
    },
    isRunning: () => running,
    /** Scheduled or waiting behind the running save. */
    isPending: () => debounceTimer !== null || pending !== null,
    lastSelfSaveAt: () => lastSelfSaveAt,
    /** Whether a node record is the one last written. */
    wasSaved: (n: object) => savedNodes.has(n),
  };
}

export type BoardSave = ReturnType<typeof createBoardSave>;
