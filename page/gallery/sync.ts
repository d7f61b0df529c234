/**
 * QVUGallerySync: the page's one gallery instance, and the re-reads when
 * another window of the profile changed the index (its storage event, or a
 * message on the outputs channel).
 */
import { createGallery, gridSpots, type Gallery, type GalleryDeps } from './gallery';

export interface ChannelLike {
  postMessage(msg: unknown): void;
  addEventListener(type: 'message', fn: (e: MessageEvent) => void): void;
  removeEventListener(type: 'message', fn: (e: MessageEvent) => void): void;
}

export interface SyncDeps extends GalleryDeps {
  /** The broadcast channel other windows tell changes on. */
  channel?: ChannelLike | null;
  /** The index key, whose storage events mean another window wrote. */
  storageKey?: string;
  target?: Pick<Window, 'addEventListener' | 'removeEventListener'> | null;
}

export type GallerySync = Gallery & { dispose(): void };

export function create(deps: SyncDeps): GallerySync {
  const channel = deps.channel ?? null;
  const gallery = createGallery({
    ...deps,
    broadcast: () => {
      try {
        channel?.postMessage({ at: Date.now() });
      } catch {
        /* other windows re-read on the storage event as well */
      }
    },
  });
  let pending = false;
  const onOther = () => {
    // A burst of writes is read once.
    if (pending) return;
    pending = true;
    queueMicrotask(() => {
      pending = false;
      void gallery.notifyChanged(true);
    });
  };
  const onStorage = (e: StorageEvent) => {
    if (e.key === null || e.key === (deps.storageKey ?? 'qvu_web_outputs')) onOther();
  };
  const target = deps.target === undefined ? (typeof window !== 'undefined' ? window : null) : deps.target;
  channel?.addEventListener('message', onOther);
  target?.addEventListener('storage', onStorage as EventListener);
  return Object.assign(gallery, {
    dispose() {
      channel?.removeEventListener('message', onOther);
      target?.removeEventListener('storage', onStorage as EventListener);
    },
  });
}

let instance: GallerySync | null = null;

/** Creates the page's single instance; a second attach answers the first one. */
export function attach(deps: SyncDeps): GallerySync {
  instance ??= create(deps);
  return instance;
}

export const get = (): GallerySync | null => instance;

export const QVUGallerySync = Object.freeze({
  attach,
  create,
  get,
  archiveEntryNow: (entry: object) => need().archiveEntryNow(entry),
  wasArchived: (entry: unknown) => instance?.wasArchived(entry) ?? false,
  notifyChanged: () => need().notifyChanged(true),
  localCopySrcOf: (rec: Parameters<Gallery['localCopySrcOf']>[0]) => need().localCopySrcOf(rec),
  prepareInsert: (names: readonly string[]) => need().prepareInsert(names),
  gridSpots,
  nodeImageOf: (node: Parameters<Gallery['nodeImageOf']>[0]) => need().nodeImageOf(node),
  thumbFor: (name: string) => need().thumbFor(name),
  thumbStats: () => need().thumbStats(),
});

function need(): GallerySync {
  if (!instance) throw new Error('QVUGallerySync 尚未装配');
  return instance;
}
