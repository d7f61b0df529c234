/**
 * Adapters from the page's existing stores to the workbench ports: the board
 * write and read-back, the image store, and the node-group library.
 */
import { fileStoreForSession } from '../../storage/backend';
import { QVUStorageIndexedDB } from '../../storage/idb';
import { QVUStorageLocal } from '../../storage/local';
import { browserLocalStorage } from '../../lib/surface';
import { createGroupsStore } from '../../storage/workspaceGroups';
import { isRef, keyOf } from '../../images/blobStore';
import { imagePage, QVUImageRefs } from '../../images/page';
import { isDataUrl } from '../../images/value';
import { QVUWorkspaces } from '../../storage/workspacePage';
import type { BoardList } from '../../document/model';
import type { WorkbenchPorts } from './page';
import type { GroupStorePort, ImagesPort, SavedGroupEntry } from './ports';

type SaveAnswer = { ok: boolean; error?: string };

export interface BoardIo {
  /** Writes the board list with the live graph of the active board. */
  saveNow(): SaveAnswer | Promise<SaveAnswer>;
  /** What storage holds now. */
  readList(): { ok: boolean; list?: BoardList | null } | Promise<{ ok: boolean; list?: BoardList | null }>;
}

/** The page's board store. */
export const pageBoardIo: BoardIo = {
  saveNow: () => QVUWorkspaces.saveNow() as SaveAnswer | Promise<SaveAnswer>,
  readList: () => QVUWorkspaces.read() as { ok: boolean; list?: BoardList | null },
};

/** Saving the active board now, and reading a node back from what storage holds. */
export function boardPorts(io: BoardIo = pageBoardIo): Pick<WorkbenchPorts, 'saveNow' | 'readSavedNode'> {
  return {
    async saveNow() {
      const r = await io.saveNow();
      return r.ok ? { ok: true } : { ok: false, error: r.error || '保存失败' };
    },
    async readSavedNode(boardId, nodeId) {
      const r = await io.readList();
      if (!r.ok) return null;
      return r.list?.workspaces.find((b) => b.id === boardId)?.nodes.find((n) => n.id === nodeId) ?? null;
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
  let made: ReturnType<typeof createGroupsStore> | null = null;
  // Built on first use: the database opens only when the library is used.
  const store = () =>
    (made ??= createGroupsStore({
      local: QVUStorageLocal.create({ storage: () => fileStoreForSession()?.storage ?? browserLocalStorage() }),
      idb: QVUStorageIndexedDB.create(),
    }));
  return {
    async read() {
      const r = await store().read();
      if (!r.ok || !r.value) throw new Error(r.error?.message || '读取节点组失败');
      return { list: r.value.groups as SavedGroupEntry[], folders: r.value.groupGroups };
    },
    async write(list, folders) {
      const r = await store().write(list, folders);
      return r.ok ? { ok: true, degraded: r.degraded === true } : { ok: false, error: r.error?.message };
    },
  };
}
