/**
 * The edge surface as a view: one canvas element whose painter is handed to
 * the canvas, so gestures can repaint it for a new viewport without a render.
 */
import { useLayoutEffect, useRef } from 'react';
import type { Size, Viewport } from './geometry';
import { computeEdgePath, makeEdgeGraphIndex, type EdgeGraphIndex, type PathCache } from './edgePaths';
import { createEdgePainter, readEdgeTheme, type EdgeCandidate, type EdgePainter } from './edgePainter';
import type { EdgeCurve } from './edgePaths';
import type { CanvasEdge, CanvasNode } from './model';

export interface EdgeCanvasProps {
  edges: readonly CanvasEdge[];
  index: EdgeGraphIndex;
  nodeMap: ReadonlyMap<string, CanvasNode>;
  measured: Readonly<Record<string, number>> | null;
  selEdge: string | null;
  focusId: string | null;
  candidate: EdgeCandidate | null;
  hoverEdge: string | null;
  temp: { path: EdgeCurve; refused: boolean } | null;
  size: Partial<Size> | null;
  /** The viewport the DOM shows now (the live one during gestures). */
  viewport: () => Viewport;
  /** While true a scene change is taken in but not painted (a pan shifts the old picture). */
  hold: () => boolean;
  onReady: (painter: EdgePainter | null) => void;
}

export function EdgeCanvas(p: EdgeCanvasProps) {
  const ref = useRef<HTMLCanvasElement>(null);
  const painter = useRef<EdgePainter | null>(null);
  const { onReady } = p;

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const painterNow = createEdgePainter(el);
    painter.current = painterNow;
    onReady(painterNow);
    const onTheme = () => { painterNow.setTheme(readEdgeTheme()); };
    window.addEventListener('qvu:theme-change', onTheme);
    window.addEventListener('qvu:appearance', onTheme);
    return () => {
      window.removeEventListener('qvu:theme-change', onTheme);
      window.removeEventListener('qvu:appearance', onTheme);
      painter.current = null;
      onReady(null);
    };
  }, [onReady]);

  useLayoutEffect(() => {
    const pt = painter.current;
    if (!pt) return;
    pt.setScene({ edges: p.edges, index: p.index, nodeMap: p.nodeMap, measured: p.measured, selEdge: p.selEdge, focusId: p.focusId, hoverEdge: p.hoverEdge, candidate: p.candidate, temp: p.temp });
    if (!p.hold()) pt.redraw(p.viewport(), p.size);
  });

  return <canvas className="qvu-edge-canvas" ref={ref} />;
}

export const QVUCanvasEdges = { EdgeCanvas, computeEdgePath, createEdgePainter, makeEdgeGraphIndex };
export type { PathCache };
