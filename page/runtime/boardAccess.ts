/**
 * Reading the board list and writing one board over the per-board key layout
 * (an index plus one key per board). This is the page's board access until the
 * board store takes the `boards` slots over; it never writes while reading.
 */
import { uid } from '../canvas/uid';
import type { Board, BoardList, CanvasEdge, CanvasGroup, CanvasNode } from '../canvas/model';
import { key, keyFor } from '../storage/keys';

export interface KeyStore {
  get<T = unknown>(k: string, fallback?: T): T;
  set(k: string, v: unknown): boolean;
}

export interface GraphSnapshot { nodes: readonly CanvasNode[]; edges: readonly CanvasEdge[]; groups: readonly CanvasGroup[] }

export type SaveAnswer = { ok: true; id: string; rev: number } | { ok: false; error: string };

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => !!v && typeof v === 'object' && !Array.isArray(v);
const arr = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
const INDEX = key('qvu_web_workspaces');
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

/** The stored list, or null when nothing usable is stored. Throws only when storage itself does. */
export function readBoardList(keys: KeyStore): BoardList | null {
  const idx = keys.get<unknown>(INDEX, null);
  if (!isRec(idx) || !Array.isArray(idx.workspaces)) return null;
  const summaries = idx.workspaces.filter((s): s is Rec => isRec(s) && typeof s.id === 'string' && s.id !== '');
  let boards: Board[];
  if (idx.store === 'ws-keys') {
    boards = summaries.map((s) => {
      const rec = keys.get<unknown>(boardKey(s.id as string), null);
      const body = isRec(rec) && Array.isArray(rec.nodes) ? rec : { nodes: [], edges: [], groups: [] };
      const category = typeof s.category === 'string' && s.category ? s.category : body.category;
      return { ...body, id: s.id, name: (body.name ?? s.name ?? '未命名画布'), starred: s.starred, deleted: s.deleted, lastUsed: s.lastUsed, category,
        nodes: arr(body.nodes), edges: arr(body.edges), groups: arr(body.groups) } as Board;
    });
  } else {
    boards = summaries.map((b) => ({ ...b, nodes: arr(b.nodes), edges: arr(b.edges), groups: arr(b.groups) }) as Board);
  }
  if (boards.length === 0) return null;
  const activeId = typeof idx.activeId === 'string' && idx.activeId ? idx.activeId : boards[0].id;
  const rev = typeof idx.rev === 'number' && idx.rev >= 1 ? idx.rev : 1;
  return { schemaVersion: 1, workspaces: boards, activeId, rev };
}

const graphOf = (g: GraphSnapshot) => ({ nodes: arr<CanvasNode>(g.nodes), edges: arr<CanvasEdge>(g.edges), groups: arr<CanvasGroup>(g.groups) });

/** Puts a graph into one board, keeping its other fields; a board the index does not name is refused. */
export function saveBoardGraph(keys: KeyStore, id: string, graph: GraphSnapshot): SaveAnswer {
  const idx = keys.get<unknown>(INDEX, null);
  if (!isRec(idx) || !Array.isArray(idx.workspaces)) return { ok: false, error: '画布列表不存在' };
  const at = idx.workspaces.findIndex((s) => isRec(s) && s.id === id);
  if (at < 0) return { ok: false, error: '画布不存在' };
  const rev = (typeof idx.rev === 'number' && idx.rev >= 1 ? idx.rev : 0) + 1;
  const list = idx.workspaces.slice();
  if (idx.store === 'ws-keys') {
    const prev = keys.get<unknown>(boardKey(id), null);
    const rec = { ...(isRec(prev) ? prev : {}), ...summaryOf({ ...(list[at] as Rec), ...(isRec(prev) ? prev : {}), id }), ...graphOf(graph) };
    delete (rec as Rec).nodeCount;
    delete (rec as Rec).edgeCount;
    if (!keys.set(boardKey(id), rec)) return { ok: false, error: '画布写入失败' };
    list[at] = { ...(list[at] as Rec), ...summaryOf({ ...(list[at] as Rec), ...graphOf(graph) }) };
  } else {
    list[at] = { ...(list[at] as Rec), ...graphOf(graph) };
  }
  if (!keys.set(INDEX, { ...idx, workspaces: list, rev })) return { ok: false, error: '画布列表写入失败' };
  return { ok: true, id, rev };
}

/** Adds a board holding the graph at the end of the list. */
export function addBoardGraph(keys: KeyStore, graph: GraphSnapshot, name: string): SaveAnswer {
  const stored = keys.get<unknown>(INDEX, null);
  const idx: Rec = isRec(stored) && Array.isArray(stored.workspaces) ? stored : { schemaVersion: 1, store: 'ws-keys', activeId: '', rev: 0, workspaces: [] };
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
  if (!keys.set(INDEX, { ...idx, workspaces: list, activeId: idx.activeId || id, rev })) return { ok: false, error: '画布列表写入失败' };
  return { ok: true, id, rev };
}
