/**
 * The edge surface as a view: one canvas element whose painter is handed to
 * the canvas, so gestures can repaint it for a new viewport without a render;
 * and the invisible hit paths over it, one group per edge.
 */
import {
  memo,
  useCallback,
  useLayoutEffect,
  useRef,
  useSyncExternalStore,
  type PointerEvent as RPointerEvent,
} from 'react';
import type { Size, Viewport } from './geometry';
import { computeEdgePath, makeEdgeGraphIndex, type EdgeGraphIndex, type PathCache } from './edgePaths';
import { createEdgePainter, readEdgeTheme, type EdgeCandidate, type EdgePainter, type EdgeScene } from './edgePainter';
import type { EdgeCurve } from './edgePaths';
import type { CanvasEdge, CanvasNode } from '../document/model';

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
  /** Selected nodes, and which of them the surface rings (cards drawn reduced). */
  ringed: ReadonlySet<string>;
  ringAt: (n: CanvasNode) => boolean;
  /** Cards painted on the surface (see the painter). */
  cards: EdgeScene['cards'];
  groups: EdgeScene['groups'];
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
    const onTheme = () => {
      painterNow.setTheme(readEdgeTheme());
    };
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
    pt.setScene({
      edges: p.edges,
      index: p.index,
      nodeMap: p.nodeMap,
      measured: p.measured,
      selEdge: p.selEdge,
      focusId: p.focusId,
      hoverEdge: p.hoverEdge,
      candidate: p.candidate,
      temp: p.temp,
      ringed: p.ringed,
      ringAt: p.ringAt,
      cards: p.cards,
      groups: p.groups,
    });
    if (!p.hold()) pt.redraw(p.viewport(), p.size);
  });

  return <canvas className="qvu-edge-canvas" ref={ref} />;
}

/**
 * The insert or detach candidate, per edge: a drag publishes it as it changes,
 * and only the edges it enters or leaves render again, not the whole layer.
 */
export interface CandidateMarks {
  set(c: EdgeCandidate | null): void;
  of(edgeId: string): EdgeCandidate['kind'] | null;
  subscribe(edgeId: string, fn: () => void): () => void;
}

export function createCandidateMarks(): CandidateMarks {
  let cur: EdgeCandidate | null = null;
  const subs = new Map<string, Set<() => void>>();
  return {
    set(c) {
      const touched = new Set([...(cur?.edgeIds ?? []), ...(c?.edgeIds ?? [])]);
      cur = c;
      for (const id of touched) for (const fn of [...(subs.get(id) ?? [])]) fn();
    },
    of: (id) => (cur && cur.edgeIds.includes(id) ? cur.kind : null),
    subscribe(id, fn) {
      let set = subs.get(id);
      if (!set) subs.set(id, (set = new Set()));
      set.add(fn);
      return () => {
        set.delete(fn);
        if (!set.size) subs.delete(id);
      };
    },
  };
}

export interface EdgeHitProps {
  id: string;
  d: string;
  selected: boolean;
  /** Into the focused node. */
  upstream: boolean;
  /** Out of the focused node. */
  downstream: boolean;
  marks: CandidateMarks;
  onDown(e: RPointerEvent, id: string): void;
  onDouble(id: string): void;
  onHover(id: string | null): void;
}

/** One edge's hit group; its vector path is not displayed but names the edge's state. */
export const EdgeHit = memo(function EdgeHit(p: EdgeHitProps) {
  const { id, marks } = p;
  const subscribe = useCallback((fn: () => void) => marks.subscribe(id, fn), [marks, id]);
  const mark = useSyncExternalStore(subscribe, () => marks.of(id));
  let cls = 'qvu-edge';
  if (p.selected) cls += ' qvu-edge-sel';
  if (p.upstream) cls += ' qvu-edge-upstream';
  if (p.downstream) cls += ' qvu-edge-downstream';
  if (mark === 'insert') cls += ' qvu-edge-hot';
  if (mark === 'detach') cls += ' qvu-edge-detach';
  return (
    <g data-edge-id={id}>
      <path
        className="qvu-edge-hit"
        d={p.d}
        onPointerDown={(ev) => p.onDown(ev, id)}
        onDoubleClick={() => p.onDouble(id)}
        onPointerEnter={() => p.onHover(id)}
        onPointerLeave={() => p.onHover(null)}
      />
      <path className={cls} d={p.d}>
        <title>点击选中（Delete 断开）· 双击直接断开</title>
      </path>
    </g>
  );
});

export const QVUCanvasEdges = { EdgeCanvas, computeEdgePath, createEdgePainter, makeEdgeGraphIndex };
export type { PathCache };
