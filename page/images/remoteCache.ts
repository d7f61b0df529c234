/**
 * QVUImageRemoteCache: image nodes that show a remote address get a local
 * copy in the background, one node at a time, so a board keeps its pictures
 * when the address goes away. Failures are silent; each node is tried once
 * per page load.
 */
import { useEffect, useRef } from 'react';
import type { CanvasNode } from '../document/model';
import { blobToDataUrl } from './blobStore';
import { isHttpUrl, type ImageRef } from './value';

export const REMOTE_CACHE_INTERVAL_MS = 4000;
export const REMOTE_CACHE_HOOK_DELAY_MS = 2500;

export interface RemoteCacheDeps {
  nodes: () => readonly CanvasNode[];
  /** The canvas view is the one shown. */
  active: () => boolean;
  setLocalRef: (nodeId: string, ref: ImageRef) => void;
  write: (dataUrl: string) => Promise<ImageRef | null>;
  fetch?: (url: string, init: RequestInit) => Promise<Response>;
}

/** The image a reader shows: the local copy, else inline data, else the address. */
export function preferredSource(data: Record<string, unknown> | null | undefined): unknown {
  if (!data) return '';
  return data.localRef || data.data || data.url || '';
}

const tried = new Set<string>();

function candidate(nodes: readonly CanvasNode[]): CanvasNode | null {
  for (const n of nodes) {
    if (!n || n.type !== 'ref' || !n.data) continue;
    if (!isHttpUrl(n.data.url) || n.data.data || n.data.localRef || tried.has(n.id)) continue;
    return n;
  }
  return null;
}

/** Copies one node's remote image; answers whether a node was tried. */
export async function cacheOne(deps: RemoteCacheDeps): Promise<boolean> {
  if (!deps.active()) return false;
  const n = candidate(deps.nodes());
  if (!n) return false;
  tried.add(n.id);
  try {
    const doFetch = deps.fetch ?? ((u: string, i: RequestInit) => fetch(u, i));
    const r = await doFetch(String(n.data.url), { credentials: 'omit' });
    if (!r.ok) return true;
    const blob = await r.blob();
    if (!blob.size || !blob.type.startsWith('image/')) return true;
    const ref = await deps.write(await blobToDataUrl(blob));
    if (ref) deps.setLocalRef(n.id, ref);
  } catch {
    // silent: the node keeps showing its address
  }
  return true;
}

/** Starts the background copying; answers the stop function. */
export function attach(deps: RemoteCacheDeps): () => void {
  let busy = false;
  const timer = setInterval(() => {
    if (busy) return;
    busy = true;
    void cacheOne(deps).finally(() => {
      busy = false;
    });
  }, REMOTE_CACHE_INTERVAL_MS);
  return () => clearInterval(timer);
}

/** The hook form: one attempt, a while after the nodes last changed. */
export function useRemoteRefCache(nodes: readonly CanvasNode[], deps: Omit<RemoteCacheDeps, 'nodes'>): void {
  const latest = useRef(deps);
  latest.current = deps;
  useEffect(() => {
    const t = setTimeout(() => {
      void cacheOne({ ...latest.current, nodes: () => nodes });
    }, REMOTE_CACHE_HOOK_DELAY_MS);
    return () => clearTimeout(t);
  }, [nodes]);
}

/** Forgets which nodes were tried (a new page load does the same). */
export function resetTried(): void {
  tried.clear();
}

export const QVUImageRemoteCache = Object.freeze({
  attach,
  startRemoteRefCache: attach,
  useRemoteRefCache,
  cacheOne,
  preferredSource,
});
