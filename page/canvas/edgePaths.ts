/**
 * Edge geometry: where an edge leaves and enters its nodes, and its curve.
 * Shared by the painted edge surface, the hit paths and the drag code.
 */
import { hOf, type MeasuredH } from './geometry';
import { incomingOf, nodeMapOf } from '../document/graphIndex';
import { nodeWidth } from '../document/kinds';
import type { CanvasEdge, CanvasNode } from '../document/model';
import { batchPortTop, compareCanvasTextOrder, isBatchSrc } from '../document/text';

/** What edge geometry needs to know about the graph; rebuilt when the node or edge array changes. */
export interface EdgeGraphIndex {
  incomingByNode: ReadonlyMap<string, readonly CanvasEdge[]>;
  byId: ReadonlyMap<string, CanvasNode>;
  edges: readonly CanvasEdge[];
}

export function makeEdgeGraphIndex(nodes: readonly CanvasNode[], edges: readonly CanvasEdge[]): EdgeGraphIndex {
  return { incomingByNode: incomingOf(edges), byId: nodeMapOf(nodes), edges };
}

const batchCache = new WeakMap<EdgeGraphIndex, Map<string, CanvasNode[]>>();

/** A fan-out node's sources in port order (enabled incoming neighbours that carry text). */
export function batchSourcesIn(index: EdgeGraphIndex, batchId: string): CanvasNode[] {
  let m = batchCache.get(index);
  if (!m) {
    m = new Map();
    batchCache.set(index, m);
  }
  let list = m.get(batchId);
  if (list) return list;
  list = [];
  for (const e of index.incomingByNode.get(batchId) ?? []) {
    const s = index.byId.get(e.from);
    if (s && s.data?.enabled !== false && !list.includes(s) && isBatchSrc(s, index.edges, index.byId)) list.push(s);
  }
  list.sort(compareCanvasTextOrder);
  m.set(batchId, list);
  return list;
}

/** The curve's numbers: start, end and the horizontal control offset. */
export interface EdgeCurve {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  c: number;
}

const inOffset = (t: CanvasNode, ht: number) => (t.type === 'prompt' ? Math.max(46, ht * 0.3) : ht / 2);

export function edgeCurve(
  edge: CanvasEdge,
  index: EdgeGraphIndex,
  nodeMap: ReadonlyMap<string, CanvasNode>,
  measured?: MeasuredH | null,
): EdgeCurve | null {
  const s = nodeMap.get(edge.from);
  const t = nodeMap.get(edge.to);
  if (!s || !t) return null;
  const hs = hOf(s, measured);
  const ht = hOf(t, measured);
  const x1 = s.x + nodeWidth(s);
  let y1 = s.y + hs / 2;
  if (s.type === 'batch' && edge.batchSrcId) {
    const srcs = batchSourcesIn(index, s.id);
    const i = srcs.findIndex((n) => n.id === edge.batchSrcId);
    if (i >= 0) y1 = s.y + batchPortTop(i, Math.max(1, srcs.length), hs);
  }
  const x2 = t.x;
  let y2 = t.y + inOffset(t, ht);
  if (t.type === 'batch') {
    const srcs = batchSourcesIn(index, t.id);
    const i = srcs.findIndex((n) => n.id === edge.from);
    if (i >= 0) y2 = t.y + batchPortTop(i, Math.max(1, srcs.length), ht);
  }
  return { x1, y1, x2, y2, c: Math.max(40, (x2 - x1) / 2) };
}

export const curvePath = (k: EdgeCurve): string =>
  `M ${k.x1} ${k.y1} C ${k.x1 + k.c} ${k.y1}, ${k.x2 - k.c} ${k.y2}, ${k.x2} ${k.y2}`;

/** Box holding the whole curve (its control polygon). */
export function curveBox(k: EdgeCurve): { minX: number; minY: number; maxX: number; maxY: number } {
  return {
    minX: Math.min(k.x1, k.x2 - k.c),
    maxX: Math.max(k.x2, k.x1 + k.c),
    minY: Math.min(k.y1, k.y2),
    maxY: Math.max(k.y1, k.y2),
  };
}

/** Distance from a point to the curve, in world units (the curve taken as 32 straight pieces). */
export function curveDistance(k: EdgeCurve, x: number, y: number): number {
  const at = (t: number): [number, number] => {
    const u = 1 - t;
    const a = u * u * u,
      b = 3 * u * u * t,
      c = 3 * u * t * t,
      d = t * t * t;
    return [a * k.x1 + b * (k.x1 + k.c) + c * (k.x2 - k.c) + d * k.x2, a * k.y1 + b * k.y1 + c * k.y2 + d * k.y2];
  };
  let best = Infinity;
  let [px, py] = at(0);
  for (let i = 1; i <= 32; i++) {
    const [qx, qy] = at(i / 32);
    const dx = qx - px,
      dy = qy - py;
    const len = dx * dx + dy * dy;
    const t = len ? Math.max(0, Math.min(1, ((x - px) * dx + (y - py) * dy) / len)) : 0;
    best = Math.min(best, Math.hypot(x - (px + t * dx), y - (py + t * dy)));
    px = qx;
    py = qy;
  }
  return best;
}

export const PATH_CACHE_MAX = 3000;
export type PathCache = Map<string, string>;

function cacheKey(
  edge: CanvasEdge,
  s: CanvasNode,
  t: CanvasNode,
  index: EdgeGraphIndex,
  measured?: MeasuredH | null,
): string {
  let k = `${edge.id}|${s.x},${s.y},${nodeWidth(s)},${hOf(s, measured)}|${t.x},${t.y},${hOf(t, measured)}`;
  if (s.type === 'batch' || t.type === 'batch') {
    const b = s.type === 'batch' ? s : t;
    k +=
      `|${edge.batchSrcId ?? ''}|` +
      batchSourcesIn(index, b.id)
        .map((n) => `${n.x},${n.y}`)
        .sort()
        .join(';');
  }
  return k;
}

/** The edge's path text, or null when an endpoint is missing. */
export function computeEdgePath(
  edge: CanvasEdge,
  index: EdgeGraphIndex,
  nodeMap: ReadonlyMap<string, CanvasNode>,
  measured?: MeasuredH | null,
  cache?: PathCache | null,
): string | null {
  const s = nodeMap.get(edge.from);
  const t = nodeMap.get(edge.to);
  if (!s || !t) return null;
  const key = cache ? cacheKey(edge, s, t, index, measured) : '';
  const hit = cache?.get(key);
  if (hit !== undefined) return hit;
  const k = edgeCurve(edge, index, nodeMap, measured);
  if (!k) return null;
  const path = curvePath(k);
  if (cache) {
    if (cache.size >= PATH_CACHE_MAX) cache.clear();
    cache.set(key, path);
  }
  return path;
}
