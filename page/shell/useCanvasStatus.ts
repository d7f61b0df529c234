/** What the canvas top bar reads: counts of the active board, the committed zoom, the page memory. */
import { useEffect, useState, useSyncExternalStore } from 'react';
import { canvasFacade, QVUCanvasView } from '../canvas/active';

export function useCounts(): { nodes: number; edges: number } {
  const f = canvasFacade();
  const g = useSyncExternalStore(f.subscribe, f.snapshot);
  return { nodes: g.nodes.length, edges: g.edges.length };
}

export function useZoom(): number {
  const [scale, setScale] = useState(() => (QVUCanvasView.isMounted() ? QVUCanvasView.viewport().scale : 1));
  useEffect(() => {
    const on = (e: Event) => {
      const s = (e as CustomEvent<{ scale?: unknown }>).detail?.scale;
      if (typeof s === 'number' && Number.isFinite(s)) setScale(s);
    };
    window.addEventListener('qvu:viewport', on);
    return () => window.removeEventListener('qvu:viewport', on);
  }, []);
  return scale;
}

export interface PageMemory {
  used: number;
  limit: number;
  pct: number;
}

const MB = 1024 * 1024;

/** The JavaScript heap where the engine tells it (Chromium); null elsewhere, and the item is left out. */
export function readPageMemory(): PageMemory | null {
  const m = (performance as { memory?: { usedJSHeapSize?: number; jsHeapSizeLimit?: number } }).memory;
  if (!m || !m.usedJSHeapSize || !m.jsHeapSizeLimit) return null;
  const used = Math.round(m.usedJSHeapSize / MB);
  const limit = Math.round(m.jsHeapSizeLimit / MB);
  return { used, limit, pct: Math.round((m.usedJSHeapSize / m.jsHeapSizeLimit) * 100) };
}

export function usePageMemory(): PageMemory | null {
  const [mem, setMem] = useState(readPageMemory);
  useEffect(() => {
    if (!mem) return;
    const t = setInterval(() => setMem(readPageMemory()), 5000);
    return () => clearInterval(t);
  }, [mem === null]); // eslint-disable-line react-hooks/exhaustive-deps
  return mem;
}
