/**
 * The rules behind canvas gestures, as plain functions over the graph: what a
 * press selects, what a marquee selects, resize and frame limits, where ports
 * sit, drawn connections, and inserting a node into an edge or detaching it.
 */
import { hOf, distToSeg, type MeasuredH, type Point, type Rect } from './geometry';
import { nodeMapOf } from '../document/graphIndex';
import { isImageProducer, nodeTypeH, nodeWidth } from '../document/kinds';
import type { CanvasEdge, CanvasGroup, CanvasNode, GroupPad } from '../document/model';
import { sameEdgeExists } from '../document/connect';
import { batchPortTop } from '../document/text';
import type { EdgeCurve } from './edgePaths';
import { uid, graphIds } from '../document/uid';

export const DRAG_THRESHOLD = 4;
export const RESIZE_MIN_W = 180;
export const RESIZE_MIN_H = 90;
export const INSERT_DISTANCE = 26;

export type MarqueeMode = 'replace' | 'add' | 'toggle';

export const marqueeModeOf = (e: { altKey: boolean; shiftKey: boolean }): MarqueeMode =>
  e.altKey ? 'toggle' : e.shiftKey ? 'add' : 'replace';

/** The selection a marquee gives, from the selection at its start and the nodes it hits (board order). */
export function marqueeSelection(mode: MarqueeMode, start: readonly string[], hits: readonly string[]): string[] {
  if (mode === 'replace') return [...hits];
  const startSet = new Set(start);
  if (mode === 'add') return [...start, ...hits.filter((id) => !startSet.has(id))];
  const hitSet = new Set(hits);
  return [...start.filter((id) => !hitSet.has(id)), ...hits.filter((id) => !startSet.has(id))];
}

/** A screen rectangle from two corners, in world units. */
export function screenRectToWorld(
  a: Point,
  b: Point,
  canvasRect: { left: number; top: number },
  vp: { x: number; y: number; scale: number },
): Rect {
  const x0 = Math.min(a.x, b.x) - canvasRect.left,
    y0 = Math.min(a.y, b.y) - canvasRect.top;
  const s = vp.scale || 1;
  return { x: (x0 - vp.x) / s, y: (y0 - vp.y) / s, w: Math.abs(a.x - b.x) / s, h: Math.abs(a.y - b.y) / s };
}

/**
 * The selection a node press leads to. With a modifier the node is toggled;
 * a press on an already selected node keeps the selection so all of it moves,
 * unless that selection came from clicking a group frame.
 */
export function pressSelection(
  prev: readonly string[],
  id: string,
  modifier: boolean,
  prevFromGroup: boolean,
): string[] {
  if (modifier) return prev.includes(id) ? prev.filter((x) => x !== id) : [...prev, id];
  if (prev.includes(id) && !prevFromGroup) return [...prev];
  return [id];
}

export const movedPositions = (starts: ReadonlyMap<string, Point>, dx: number, dy: number): Map<string, Point> => {
  const out = new Map<string, Point>();
  for (const [id, p] of starts) out.set(id, { x: Math.round(p.x + dx), y: Math.round(p.y + dy) });
  return out;
};

/** Whether any position differs from the node's committed one. */
export function positionsChange(nodes: readonly CanvasNode[], pos: ReadonlyMap<string, Point>): boolean {
  const byId = nodeMapOf(nodes);
  for (const [id, p] of pos) {
    const n = byId.get(id);
    if (n && (n.x !== p.x || n.y !== p.y)) return true;
  }
  return false;
}

/** The size a resize starts from: the stored size, else what the card shows. */
export function resizeStart(n: CanvasNode, measured: MeasuredH | null): { w: number; h: number } {
  const w = n.w || nodeWidth(n);
  const h = n.h || measured?.[n.id] || nodeTypeH(n.type) || 220;
  return { w, h };
}

/** The size for a pointer movement in world units, never below the minimum. */
export const resizedSize = (start: { w: number; h: number }, dwx: number, dwy: number): { w: number; h: number } => ({
  w: Math.round(Math.max(RESIZE_MIN_W, start.w + dwx)),
  h: Math.round(Math.max(RESIZE_MIN_H, start.h + dwy)),
});

/** A group frame's pad after dragging the handles of `dir` by a world offset. */
export function resizedPad(start: GroupPad | undefined, dir: string, dwx: number, dwy: number): GroupPad {
  const p = { t: start?.t || 0, r: start?.r || 0, b: start?.b || 0, l: start?.l || 0 };
  const at = (v: number) => Math.max(0, Math.round(v));
  return {
    t: dir.includes('n') ? at(p.t - dwy) : p.t,
    r: dir.includes('e') ? at(p.r + dwx) : p.r,
    b: dir.includes('s') ? at(p.b + dwy) : p.b,
    l: dir.includes('w') ? at(p.l - dwx) : p.l,
  };
}

// ---- ports and the temporary line ----

export function outPortOf(n: CanvasNode, measured: MeasuredH | null, batchIndex?: { i: number; n: number }): Point {
  const h = hOf(n, measured);
  const y = batchIndex && batchIndex.i >= 0 ? batchPortTop(batchIndex.i, Math.max(1, batchIndex.n), h) : h / 2;
  return { x: n.x + nodeWidth(n), y: n.y + y };
}

export function inPortOf(n: CanvasNode, measured: MeasuredH | null): Point {
  const h = hOf(n, measured);
  return { x: n.x, y: n.y + (n.type === 'prompt' ? Math.max(46, h * 0.3) : h / 2) };
}

export const curveBetween = (a: Point, b: Point): EdgeCurve => ({
  x1: a.x,
  y1: a.y,
  x2: b.x,
  y2: b.y,
  c: Math.max(40, (b.x - a.x) / 2),
});

/** Distance from a point to a box; 0 inside. */
export function distToBox(p: Point, r: Rect): number {
  const dx = Math.max(r.x - p.x, 0, p.x - (r.x + r.w));
  const dy = Math.max(r.y - p.y, 0, p.y - (r.y + r.h));
  return Math.hypot(dx, dy);
}

// ---- drawn connections ----

export interface GraphLists {
  nodes: readonly CanvasNode[];
  edges: readonly CanvasEdge[];
  groups?: readonly CanvasGroup[];
}

function hasResults(n: CanvasNode): boolean {
  const r = n.data?.result;
  if (r === null || r === undefined || r === '') return false;
  if (Array.isArray(r)) return r.length > 0;
  if (typeof r === 'object') return Object.keys(r as object).length > 0;
  return true;
}

/** Nodes with the results of the image producers among `ids` cleared. */
export function clearProducerResults(nodes: readonly CanvasNode[], ids: readonly string[]): readonly CanvasNode[] {
  let out: CanvasNode[] | null = null;
  nodes.forEach((n, i) => {
    if (!ids.includes(n.id) || !isImageProducer(n) || n.data?.result === null) return;
    (out ??= [...nodes])[i] = { ...n, data: { ...n.data, result: null } };
  });
  return out ?? nodes;
}

export interface ConnectPlan {
  nodes: readonly CanvasNode[];
  edges: readonly CanvasEdge[];
  /** The target was a producer holding results: the change wipes them, so it is worth an undo step. */
  clearsResults: boolean;
}

/** A drawn edge from → to (checked by the caller); null when that exact edge exists. */
export function planConnection(g: GraphLists, from: string, to: string, batchSrcId?: string): ConnectPlan | null {
  if (from === to || sameEdgeExists(g.edges, from, to, batchSrcId)) return null;
  const target = nodeMapOf(g.nodes).get(to);
  if (!target || !nodeMapOf(g.nodes).has(from)) return null;
  const clearsResults = isImageProducer(target) && hasResults(target);
  const edge: CanvasEdge = { id: uid('e', graphIds(g.edges)), from, to };
  if (batchSrcId !== undefined) edge.batchSrcId = batchSrcId;
  return {
    nodes: isImageProducer(target) ? clearProducerResults(g.nodes, [to]) : g.nodes,
    edges: [...g.edges, edge],
    clearsResults,
  };
}

// ---- insert and detach ----

export interface EdgeCandidatePlan {
  kind: 'insert' | 'detach';
  edgeIds: string[];
}

type CanConnect = (from: string, to: string) => boolean;

/**
 * The edge a single dragged node would be joined into or taken out of: a node
 * with exactly one edge in and one out detaches (when its neighbours may be
 * joined); otherwise the first edge whose straight segment passes within 26
 * world units of the node's centre takes it in.
 */
export function edgeCandidate(
  g: GraphLists,
  nodeId: string,
  at: Point,
  measured: MeasuredH | null,
  canConnect: CanConnect,
): EdgeCandidatePlan | null {
  const byId = nodeMapOf(g.nodes);
  const node = byId.get(nodeId);
  if (!node) return null;
  const ins = g.edges.filter((e) => e.to === nodeId);
  const outs = g.edges.filter((e) => e.from === nodeId);
  if (ins.length === 1 && outs.length === 1) {
    if (canConnect(ins[0].from, outs[0].to)) return { kind: 'detach', edgeIds: [ins[0].id, outs[0].id] };
    return null;
  }
  const moved = { ...node, x: at.x, y: at.y };
  const centre = { x: at.x + nodeWidth(node) / 2, y: at.y + hOf(moved, measured) / 2 };
  for (const e of g.edges) {
    if (e.from === nodeId || e.to === nodeId) continue;
    const s = byId.get(e.from);
    const t = byId.get(e.to);
    if (!s || !t) continue;
    if (distToSeg(centre, outPortOf(s, measured), inPortOf(t, measured)) > INSERT_DISTANCE) continue;
    if (canConnect(e.from, nodeId) && canConnect(nodeId, e.to)) return { kind: 'insert', edgeIds: [e.id] };
  }
  return null;
}

/** The graph after detaching: both edges go, the former neighbours are joined. Null when nothing applies. */
export function applyDetach(
  g: GraphLists,
  nodeId: string,
  cand: EdgeCandidatePlan,
): { nodes: readonly CanvasNode[]; edges: readonly CanvasEdge[] } | null {
  const [inE, outE] = cand.edgeIds.map((id) => g.edges.find((e) => e.id === id));
  if (!inE || !outE) return null;
  let edges = g.edges.filter((e) => e !== inE && e !== outE);
  if (!sameEdgeExists(edges, inE.from, outE.to))
    edges = [...edges, { id: uid('e', graphIds(g.edges)), from: inE.from, to: outE.to }];
  const nodes = g.nodes.map((n) =>
    n.id === nodeId && n.type === 'textout' && n.data?.text ? { ...n, data: { ...n.data, text: '' } } : n,
  );
  return { nodes: clearProducerResults(nodes, [outE.to]), edges };
}

/** The graph after inserting: the node centred on the edge's midpoint, the edge split in two. */
export function applyInsert(
  g: GraphLists,
  nodeId: string,
  cand: EdgeCandidatePlan,
  measured: MeasuredH | null,
): { nodes: readonly CanvasNode[]; edges: readonly CanvasEdge[] } | null {
  const edge = g.edges.find((e) => e.id === cand.edgeIds[0]);
  const byId = nodeMapOf(g.nodes);
  const node = byId.get(nodeId);
  const s = edge && byId.get(edge.from);
  const t = edge && byId.get(edge.to);
  if (!edge || !node || !s || !t) return null;
  if (sameEdgeExists(g.edges, edge.from, nodeId) || sameEdgeExists(g.edges, nodeId, edge.to)) return null;
  const a = outPortOf(s, measured);
  const b = inPortOf(t, measured);
  const x = Math.round((a.x + b.x) / 2 - nodeWidth(node) / 2);
  const y = Math.round((a.y + b.y) / 2 - hOf(node, measured) / 2);
  const taken = graphIds(g.edges);
  const first: CanvasEdge = { id: uid('e', taken), from: edge.from, to: nodeId };
  taken.add(first.id);
  const second: CanvasEdge = { id: uid('e', taken), from: nodeId, to: edge.to };
  const edges = g.edges.flatMap((e) => (e === edge ? [first, second] : [e]));
  const nodes = g.nodes.map((n) => (n.id === nodeId ? { ...n, x, y } : n));
  return { nodes: clearProducerResults(nodes, [edge.to]), edges };
}
