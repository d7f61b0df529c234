/**
 * The page's undo commands over the canvas facade: what a snapshot holds, how
 * one is put back on the canvas, and the field edits that count as undoable.
 */
import { QVUCrashLog } from '../runtime/crashLog';
import { requireDeps } from '../lib/inject';
import { QVUMetricsSwallow } from '../runtime/swallow';
import type { CanvasHistory, CanvasSession } from '../document/board';
import type { CanvasFacade, CommitOptions } from '../document/facade';
import { markCommitted, nodeIndexOf, shareNodeIndex } from '../document/graphIndex';
import {
  HISTORY_IMG_REF_FIELDS,
  QVUHistoryStore,
  detachImageFields,
  historySnapshotBytes,
  type HistorySnapshot,
  type HistoryStore,
} from '../document/history';
import type { CanvasGroup, CanvasNode, NodeData } from '../document/model';

/** Field edits recorded through the debounced push: one undo step per pause. */
export const UNDO_KEYS = Object.freeze([
  'model',
  'provider',
  'keyGroup',
  'size',
  'custom',
  'customSize',
  'quality',
  'align16',
  'variants',
  'instruction',
  'text',
  'bg',
] as const);
const UNDO_KEY_SET: ReadonlySet<string> = new Set(UNDO_KEYS);

export interface HistoryCommandsDeps {
  facade: CanvasFacade;
  /** The active board's session. */
  session: () => CanvasSession | null | undefined;
  /** Clears the node and edge selection. */
  clearSelection: () => void;
  /** Other open boards' histories, least recently used first. */
  otherHistories?: () => readonly CanvasHistory[];
  /** Whether nodes hold image references that need resolving. */
  needsHydration?: (nodes: readonly CanvasNode[]) => boolean;
  /** Resolves image references of the given nodes (a private copy); answers the resolved nodes. */
  hydrate?: (nodes: CanvasNode[]) => readonly CanvasNode[] | PromiseLike<readonly CanvasNode[]>;
  /** Replaces big data URLs of a snapshot by stored references, in place. */
  unhydrate?: (snap: HistorySnapshot) => unknown;
  onDetached?: (swept: number) => void;
  /** A diagnostic event; the crash log by default. */
  recordEvent?: (kind: string, fields: { scope?: string; message?: string; boardId?: string }) => unknown;
  swallow?: (area: string, error: unknown) => void;
}

export interface HistoryCommands {
  readonly history: HistoryStore;
  /** The graph as a snapshot now, for a change whose undo step is recorded later. */
  captureHistory(): HistorySnapshot;
  /** Records the graph now, or the snapshot `captureHistory` gave. */
  pushHistory(captured?: HistorySnapshot): void;
  pushHistoryDebounced(): void;
  undo(): boolean;
  redo(): boolean;
  /** Puts a snapshot on the canvas; false when it belongs to another board. */
  restore(snap: HistorySnapshot): boolean;
  /** Merges a patch into a node's data; false when there is no such node. */
  updateNode(id: string, patch: Partial<NodeData> | null | undefined, options?: CommitOptions): boolean;
  /** Makes a newly opened board's history the active one. */
  openBoard(session: CanvasSession): void;
}

const copyNode = (n: CanvasNode): CanvasNode => ({
  ...n,
  data: n.data && typeof n.data === 'object' ? { ...n.data } : {},
});
const copyGroup = (g: CanvasGroup): CanvasGroup => ({
  ...g,
  memberIds: Array.isArray(g.memberIds) ? [...g.memberIds] : [],
});

/**
 * Board opening: the board's own history becomes the active one, a burst
 * still pending from the board left behind is not carried over, and new
 * snapshots are stamped with this board.
 */
export function openBoardHistory(history: HistoryStore, session: CanvasSession): void {
  if (!session.history || typeof session.history !== 'object') session.history = { stack: [], idx: -1 };
  history.setActive(session.history);
  history.discardPending();
  session.historyWsId = session.wsId;
}

export function createHistoryCommands(input: HistoryCommandsDeps): HistoryCommands {
  const deps = requireDeps<HistoryCommandsDeps>('QVUHistoryStore', input, ['facade', 'session', 'clearSelection']);
  const { facade } = deps;
  const swallow = deps.swallow ?? QVUMetricsSwallow;
  const recordEvent = deps.recordEvent ?? ((kind, fields) => QVUCrashLog.record(kind, fields));
  const currentBoard = (): string => deps.session()?.historyWsId || '';

  // A snapshot's size is the sum of its nodes' data, measured on the live records: an edit gives a node a
  // new data object, so a push on a big board measures only what changed since the last one.
  const dataChars = new WeakMap<object, number>();
  const sizeOfSnap = new WeakMap<HistorySnapshot, number>();
  function snapshot(): HistorySnapshot {
    const st = facade.snapshot();
    let chars = 0;
    for (const n of st.nodes) {
      if (!n?.data || typeof n.data !== 'object') continue;
      let c = dataChars.get(n.data);
      if (c === undefined)
        dataChars.set(n.data, (c = historySnapshotBytes({ boardId: '', nodes: [n], edges: [], groups: [] })));
      chars += c;
    }
    const snap: HistorySnapshot = {
      boardId: currentBoard(),
      nodes: st.nodes.map(copyNode),
      edges: [...st.edges],
      groups: st.groups.map(copyGroup),
    };
    sizeOfSnap.set(snap, chars);
    return snap;
  }

  /** Resolves image references of restored nodes and swaps them in where nobody changed them since. */
  function hydrateLater(restored: readonly CanvasNode[]): void {
    const { hydrate, needsHydration } = deps;
    if (!hydrate || !needsHydration) return;
    try {
      if (!needsHydration(restored)) return;
    } catch (e) {
      swallow('history', e);
      return;
    }
    const copy = restored.map(copyNode);
    detachImageFields(copy);
    Promise.resolve()
      .then(() => hydrate(copy))
      .then((resolved) => {
        if (!Array.isArray(resolved)) return;
        const byId = new Map<string, CanvasNode>();
        for (const n of resolved) if (n && n.data) byId.set(n.id, n);
        const before = new Map(restored.map((n) => [n.id, n] as const));
        const cur = facade.snapshot().nodes;
        let next: CanvasNode[] | null = null;
        cur.forEach((n, i) => {
          const r = byId.get(n.id);
          const o = before.get(n.id);
          if (!r || !o) return;
          let data: NodeData | null = null;
          for (const f of HISTORY_IMG_REF_FIELDS) {
            // Only values still as restored: a field changed since, or another
            // board's node of the same id, is not ours to overwrite.
            if (n.data[f] === o.data[f] && r.data[f] !== o.data[f]) (data ??= { ...n.data })[f] = r.data[f];
          }
          if (data) (next ??= [...cur])[i] = { ...n, data };
        });
        if (!next) return;
        markCommitted(next);
        shareNodeIndex(cur, next);
        facade.updateNodes(next, { persist: false, reason: 'history-hydrate' });
      })
      .catch((e) => swallow('history', e));
  }

  function restore(snap: HistorySnapshot): boolean {
    try {
      deps.clearSelection();
    } catch (e) {
      swallow('history', e);
    }
    const current = currentBoard();
    if (snap.boardId && current && snap.boardId !== current) {
      try {
        recordEvent('restore-guard', {
          scope: 'history',
          message: `拒绝跨画板恢复：快照 ${snap.boardId} ≠ 当前 ${current}`,
          boardId: current,
        });
      } catch (e) {
        swallow('history', e);
      }
      return false;
    }
    // The snapshot stays private to the stack: a later sweep rewrites it in place.
    const nodes = snap.nodes.map(copyNode);
    facade.replace(nodes, [...snap.edges], snap.groups.map(copyGroup), { reason: 'history-restore' });
    hydrateLater(nodes);
    return true;
  }

  const { unhydrate } = deps;
  const history = QVUHistoryStore.create({
    snapshot,
    restore,
    size: (snap) => sizeOfSnap.get(snap) ?? historySnapshotBytes(snap),
    otherHistories: deps.otherHistories,
    // A sweep rewrites the snapshot in place: it is measured again afterwards.
    unhydrate:
      unhydrate &&
      ((snap) => {
        sizeOfSnap.delete(snap);
        return unhydrate(snap);
      }),
    onDetached: deps.onDetached,
    swallow,
  });

  /** Every command works on the board that is active now. */
  function sync(): void {
    const s = deps.session();
    if (!s) return;
    if (!s.history || typeof s.history !== 'object') s.history = { stack: [], idx: -1 };
    history.setActive(s.history);
  }

  function pushHistoryDebounced(): void {
    sync();
    history.pushDebounced();
  }

  return {
    history,
    captureHistory: snapshot,
    pushHistory(captured) {
      sync();
      history.push(captured);
    },
    pushHistoryDebounced,
    undo() {
      sync();
      return history.undo();
    },
    redo() {
      sync();
      return history.redo();
    },
    restore,
    updateNode(id, patch, options) {
      if (!patch || typeof patch !== 'object') return false;
      const i = nodeIndexOf(facade.snapshot().nodes).get(id);
      if (i === undefined) return false;
      if (Object.keys(patch).some((k) => UNDO_KEY_SET.has(k))) pushHistoryDebounced();
      const cur = facade.snapshot().nodes;
      const n = cur[i];
      const next = [...cur];
      next[i] = { ...n, data: { ...n.data, ...patch } };
      markCommitted(next);
      shareNodeIndex(cur, next);
      facade.updateNodes(next, options);
      return true;
    },
    openBoard: (session) => openBoardHistory(history, session),
  };
}
