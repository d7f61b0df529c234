/**
 * Board access for the page's background work (image conversions and
 * sweeps, save recovery): reading the whole list and writing one board. The
 * read assembles like the board store but never writes, and refuses a list
 * in which a board that counts nodes came back empty, so that nothing treats
 * an unreadable board's images as unreferenced or its record as empty.
 */
import { uid } from '../document/uid';
import type { BoardList, CanvasEdge, CanvasGroup, CanvasNode } from '../document/model';
import { key, keyFor } from '../lib/keys';
import { errorFromException, failResult, okResult, storageError } from './result';
import { isSafeBoardId } from './workspaceList';
import { createWorkspaceStore } from './workspaceStore';
import { type Rec, arr, isRec } from '../lib/guards';

export interface KeyStore {
  get<T = unknown>(k: string, fallback?: T): T;
  set(k: string, v: unknown): boolean;
  remove?(k: string): unknown;
}

export interface GraphSnapshot {
  nodes: readonly CanvasNode[];
  edges: readonly CanvasEdge[];
  groups: readonly CanvasGroup[];
}

export type SaveAnswer = { ok: true; id: string; rev: number } | { ok: false; error: string };

const INDEX = key('qvu_web_workspaces');
const LEGACY = key('qvu_web_workspaces_legacy');
const boardKey = (id: string) => keyFor('qvu_ws_', id);

function summaryOf(b: Rec): Rec {
  return {
    id: b.id,
    name: typeof b.name === 'string' ? b.name : '未命名画布',
    nodeCount: arr(b.nodes).length,
    edgeCount: arr(b.edges).length,
    category: typeof b.category === 'string' ? b.category : '',
    starred: b.starred === true,
    deleted: b.deleted === true,
    lastUsed: typeof b.lastUsed === 'number' ? b.lastUsed : 0,
  };
}

const readOnly = () => failResult<never>(storageError('unavailable', 'read-only', '只读'));

/** The stored list, or null when nothing usable is stored. Throws when storage does, or when a board came back empty. */
export function readBoardList(keys: KeyStore): BoardList | null {
  const store = createWorkspaceStore({
    keys: {
      get<T>(k: string, fallback?: T) {
        try {
          return okResult(keys.get<T>(k, fallback));
        } catch (e) {
          return failResult<T>(errorFromException(e, 'unavailable'));
        }
      },
      set: readOnly,
      remove: readOnly,
      rawSet: readOnly,
    },
  });
  const r = store.read();
  if (!r.ok) throw new Error(r.error || '读取失败');
  if (r.incomplete.length) throw new Error(`画布记录读不到：${r.incomplete.slice(0, 5).join(', ')}`);
  return r.list && r.list.workspaces.length ? r.list : null;
}

const graphOf = (g: GraphSnapshot) => ({
  nodes: arr<CanvasNode>(g.nodes),
  edges: arr<CanvasEdge>(g.edges),
  groups: arr<CanvasGroup>(g.groups),
});

/** Puts a graph into one board, keeping its other fields; a board the index does not name is refused. */
export function saveBoardGraph(keys: KeyStore, id: string, graph: GraphSnapshot): SaveAnswer {
  const idx = keys.get<unknown>(INDEX, null);
  if (!isRec(idx) || !Array.isArray(idx.workspaces)) return { ok: false, error: '画布列表不存在' };
  const at = idx.workspaces.findIndex((s) => isRec(s) && s.id === id);
  if (at < 0 || !isSafeBoardId(id)) return { ok: false, error: '画布不存在' };
  const rev = (typeof idx.rev === 'number' && idx.rev >= 1 ? idx.rev : 0) + 1;
  const list = idx.workspaces.slice();
  if (idx.store === 'ws-keys') {
    const prev = keys.get<unknown>(boardKey(id), null);
    const rec = {
      ...(isRec(prev) ? prev : {}),
      ...summaryOf({ ...(list[at] as Rec), ...(isRec(prev) ? prev : {}), id }),
      ...graphOf(graph),
    };
    delete (rec as Rec).nodeCount;
    delete (rec as Rec).edgeCount;
    if (!keys.set(boardKey(id), rec)) return { ok: false, error: '画布写入失败' };
    list[at] = { ...(list[at] as Rec), ...summaryOf({ ...(list[at] as Rec), ...graphOf(graph) }) };
  } else {
    list[at] = { ...(list[at] as Rec), ...graphOf(graph) };
  }
  return writeIndex(keys, { ...idx, workspaces: list, rev }, id, rev);
}

/** The index, then its safety copy, which must never be older than what is on disk. */
function writeIndex(keys: KeyStore, index: Rec, id: string, rev: number): SaveAnswer {
  if (!keys.set(INDEX, index)) return { ok: false, error: '画布列表写入失败' };
  if (index.store === 'ws-keys' && !keys.set(LEGACY, index)) keys.remove?.(LEGACY);
  return { ok: true, id, rev };
}

/** Adds a board holding the graph at the end of the list. */
export function addBoardGraph(keys: KeyStore, graph: GraphSnapshot, name: string): SaveAnswer {
  const stored = keys.get<unknown>(INDEX, null);
  const idx: Rec =
    isRec(stored) && Array.isArray(stored.workspaces)
      ? stored
      : { schemaVersion: 1, store: 'ws-keys', activeId: '', rev: 0, workspaces: [] };
  const list = (idx.workspaces as unknown[]).slice();
  const taken = new Set(list.map((s) => (isRec(s) ? String(s.id) : '')));
  const id = uid('ws', taken);
  const board = { id, name, ...graphOf(graph), category: '', starred: false, deleted: false, lastUsed: 0 };
  const rev = (typeof idx.rev === 'number' && idx.rev >= 1 ? idx.rev : 0) + 1;
  if (idx.store === 'ws-keys') {
    if (!keys.set(boardKey(id), board)) return { ok: false, error: '画布写入失败' };
    list.push(summaryOf(board));
  } else {
    list.push(board);
  }
  return writeIndex(keys, { ...idx, workspaces: list, activeId: idx.activeId || id, rev }, id, rev);
}
