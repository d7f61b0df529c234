/**
 * QVUGalleryHydration: thumbnails fetched for one listing request at a time.
 * Answers to a request that a newer one superseded come back marked stale, so
 * a view never paints an old page over a new one.
 */
import { requireDeps } from '../lib/inject';

export interface HydrationDeps {
  /** The records of a listing. */
  get: (opts?: unknown) => Promise<readonly { name: string }[]> | readonly { name: string }[];
  /** A record's thumbnail address, "" when there is none. */
  thumb: (name: string) => Promise<string> | string;
}

export interface HydrationResult {
  requestId: number;
  stale: boolean;
  items: { name: string; src: string }[];
}

export function createHydration(input: HydrationDeps) {
  const deps = requireDeps<HydrationDeps>('QVUGalleryHydration', input, ['get', 'thumb']);
  let current = 0;
  let disposed = false;
  const stale = (id: number) => disposed || id !== current;

  function nextRequest(): number {
    return ++current;
  }

  async function hydrate(opts?: unknown, requestId?: number): Promise<HydrationResult> {
    const id = typeof requestId === 'number' && Number.isFinite(requestId) ? requestId : nextRequest();
    if (id > current) current = id;
    const items: { name: string; src: string }[] = [];
    if (stale(id)) return { requestId: id, stale: true, items };
    const records = await deps.get(opts);
    for (const r of records ?? []) {
      if (stale(id)) return { requestId: id, stale: true, items };
      let src: string;
      try {
        src = (await deps.thumb(r.name)) || '';
      } catch {
        src = '';
      }
      items.push({ name: r.name, src });
    }
    return { requestId: id, stale: stale(id), items };
  }

  return {
    hydrate,
    nextRequest,
    dispose() {
      disposed = true;
    },
    currentRequestId: () => current,
  };
}

export const QVUGalleryHydration = Object.freeze({ create: createHydration });
