/** The storage self-check copied with a render failure's diagnostics: only presence and counts. */
import { hasHostBridge } from '../platform/bridge';
import { fileStoreForSession, storageBackend } from './backend';
import { key } from '../lib/keys';
import { browserLocalStorage, surfaceKeys } from '../lib/surface';

export interface SelfCheck {
  shellBridge: boolean;
  fileStore: boolean;
  dataDir: string;
  /** Images in the object store; -1 when they cannot be counted here. */
  assets: number;
  keys: number;
  blobStore: boolean;
  digest: boolean;
  cache: boolean;
}

export function storageSelfCheck(countAssets: () => number = () => -1): SelfCheck {
  const g = globalThis as { indexedDB?: unknown; crypto?: { subtle?: unknown }; caches?: unknown; Blob?: unknown };
  const local = browserLocalStorage();
  let assets: number;
  try {
    assets = countAssets();
  } catch {
    assets = -1;
  }
  let dataDir: string;
  try {
    dataDir = local?.getItem(key('qvu.dataDir')) ?? '';
  } catch {
    dataDir = '';
  }
  let bridge: boolean;
  try {
    bridge = hasHostBridge();
  } catch {
    bridge = false;
  }
  return {
    shellBridge: bridge,
    fileStore: storageBackend() === 'file',
    dataDir,
    assets,
    keys: surfaceKeys(fileStoreForSession()?.storage ?? local).length,
    blobStore: typeof g.Blob === 'function' && !!g.indexedDB,
    digest: !!g.crypto?.subtle,
    cache: !!g.caches,
  };
}
