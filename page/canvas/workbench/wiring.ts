/**
 * Adapters from the page's existing stores to the workbench ports: the board
 * write and read-back, the image store, and the node-group library.
 */
import { fileStoreForSession } from '../../storage/backend';
import { QVUStorageIndexedDB } from '../../storage/idb';
import { QVUStorageLocal } from '../../storage/local';
import { browserLocalStorage } from '../../storage/surface';
import { createGroupsStore } from '../../storage/workspaceGroups';
import { isRef, keyOf } from '../../images/blobStore';
import { imagePage, QVUImageRefs } from '../../images/page';
import { isDataUrl } from '../../images/value';
import { activeBoardId, canvasFacade } from '../active';
import type { BoardList, CanvasEdge, CanvasGroup, CanvasNode } from '../model';
import type { WorkbenchPorts } from './page';
import type { GroupStorePort, ImagesPort, SavedGroupEntry } from './ports';

type Graph = { nodes: readonly CanvasNode[]; edges: readonly CanvasEdge[]; groups: readonly CanvasGroup[] };

export interface BoardIo {
  saveBoard(id: string, graph: Graph): { ok: true } | { ok: false; error: string } | Promise<{ ok: boolean; error?: string }>;
  readList(): BoardList | null | Promise<BoardList | null>;
}

/** Saving the active board now, and reading a node back from what storage holds. */
export function boardPorts(io: BoardIo): Pick<WorkbenchPorts, 'saveNow' | 'readSavedNode'> {
  return {
    async saveNow() {
      const r = await io.saveBoard(activeBoardId(), canvasFacade().snapshot());
      return r.ok ? { ok: true } : { ok: false, error: r.error || '保存失败' };
    },
    async readSavedNode(boardId, nodeId) {
      const list = await io.readList();
      return list?.workspaces.find((b) => b.id === boardId)?.nodes.find((n) => n.id === nodeId) ?? null;
    },
  };
}

/** The image store: a picture's identity is its blob key (hash and size of the bytes). */
export const imagesPort: ImagesPort = {
  write: (dataUrl) => QVUImageRefs.wImgRefWrite(dataUrl) as Promise<Record<string, string> | null>,
  resolveDataUrl: (value) => QVUImageRefs.wImgRefDataUrl(value),
  async identity(value) {
    if (isRef(value)) return value.__blob;
    return isDataUrl(value) ? keyOf(value) : '';
  },
  hydrateNodes: (nodes) => imagePage().refs.hydrateNodes(nodes),
};

/** The node-group library over IndexedDB with the key-space copy. */
export function groupStorePort(): GroupStorePort {
  const store = createGroupsStore({
    local: QVUStorageLocal.create({ storage: () => fileStoreForSession()?.storage ?? browserLocalStorage() }),
    idb: QVUStorageIndexedDB.create(),
  });
  return {
    async read() {
      const r = await store.read();
      if (!r.ok || !r.value) throw new Error(r.error?.message || '读取节点组失败');
      return { list: r.value.groups as SavedGroupEntry[], folders: r.value.groupGroups };
    },
    async write(list, folders) {
      const r = await store.write(list, folders);
      return r.ok ? { ok: true, degraded: r.degraded === true } : { ok: false, error: r.error?.message };
    },
  };
}
