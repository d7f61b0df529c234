/**
 * Board access for the page's background work (image conversions and
 * sweeps): reading the whole list and writing one board. The
 * read assembles like the board store but never writes, and refuses a list
 * in which a board that counts nodes came back empty, so that nothing treats
 * an unreadable board's images as unreferenced or its record as empty.
 */
import type { BoardList, CanvasEdge, CanvasGroup, CanvasNode } from '../document/model';
import { errorFromException, failResult, okResult, storageError } from './result';
import { installedBoardStore } from './workspacePage';
import { createWorkspaceStore } from './workspaceStore';

/** Reads of the key space; a read that throws is a failure, not an absent value. */
export interface KeyStore {
  get<T = unknown>(k: string, fallback?: T): T;
  set?(k: string, v: unknown): boolean;
}

export interface GraphSnapshot {
  nodes: readonly CanvasNode[];
  edges: readonly CanvasEdge[];
  groups: readonly CanvasGroup[];
}

export type SaveAnswer = { ok: true; id: string; rev: number } | { ok: false; error: string };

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

/**
 * Puts a graph into one board, keeping its other fields; a board the index
 * does not name is refused. Written by the page's board store, so the index
 * has one writer in this window and other windows see this window's revision.
 */
export function saveBoardGraph(id: string, graph: GraphSnapshot): Promise<SaveAnswer> {
  const store = installedBoardStore();
  if (!store) return Promise.resolve({ ok: false, error: '[qvu][storage] 模块未就绪: saveBoardGraph' });
  return store.saveBoard(id, graph);
}
