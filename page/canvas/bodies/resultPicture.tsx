/**
 * A result's picture as this machine keeps it: the stored picture of one a
 * service sent as data, the gallery's local copy of an address, else the
 * address itself.
 */
import { useSyncExternalStore } from 'react';
import { QVUGallery } from '../../gallery/page';
import type { GalleryRecord } from '../../gallery/records';
import { useDisplaySrc } from './pictures';

let galleryVersion = 0;
const galleryListeners = new Set<() => void>();
function subscribeGallery(fn: () => void): () => void {
  if (!galleryListeners.size && typeof window !== 'undefined') window.addEventListener('qvu:gallery', bumpGallery);
  galleryListeners.add(fn);
  return () => {
    galleryListeners.delete(fn);
    if (!galleryListeners.size && typeof window !== 'undefined') window.removeEventListener('qvu:gallery', bumpGallery);
  };
}
function bumpGallery(): void {
  galleryVersion += 1;
  for (const fn of [...galleryListeners]) fn();
}

const originals = new WeakMap<readonly GalleryRecord[], Map<string, string>>();
/** The gallery's stored original of a result address (among its recent records), or null. */
function localOriginalOf(url: string): { __blob: string } | null {
  const recent = QVUGallery.recent();
  let by = originals.get(recent);
  if (!by) {
    by = new Map();
    for (const r of recent)
      if (typeof r.url === 'string' && r.url && typeof r.origIdb === 'string' && r.origIdb && r.orig !== 'missing')
        by.set(r.url, r.origIdb);
    originals.set(recent, by);
  }
  const key = by.get(url);
  return key ? { __blob: key } : null;
}

/**
 * The address an <img> shows for a result picture: the stored picture for
 * one a service sent as data; for an address, the gallery's local copy when
 * it has one (so a result outlives its service's link), else the address.
 */
export function useResultSrc(pic: string | { __blob: string } | null): string {
  useSyncExternalStore(subscribeGallery, () => galleryVersion);
  const remote = typeof pic === 'string' && /^https?:/i.test(pic) ? pic : '';
  const local = remote ? localOriginalOf(remote) : null;
  const shown = useDisplaySrc(local ?? pic);
  if (shown.src) return shown.src;
  return local && shown.failed ? remote : '';
}

/** A result picture in the configuration card's grid. */
export function ResultPicture({ pic, alt = '' }: { pic: string | { __blob: string } | null; alt?: string }) {
  const src = useResultSrc(pic);
  return src ? <img src={src} alt={alt} loading="lazy" decoding="async" draggable={false} /> : null;
}
