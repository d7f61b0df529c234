/**
 * How text flows along edges: what a node says itself, what reaches it from
 * upstream, and how a fan-out node splits and decorates its sources.
 */
import { incomingOf, nodeMapOf, type NodeLookup } from './graphIndex';
import type { CanvasEdge, CanvasNode, NodeData } from './model';

type Pos = Pick<CanvasNode, 'id' | 'x' | 'y'>;

const cmpId = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/** Reading order for text: top to bottom, then left to right, then id. */
export function compareCanvasTextOrder(a: Pos, b: Pos): number {
  return a.y - b.y || a.x - b.x || cmpId(String(a.id), String(b.id));
}

/** Order for images: left to right, then top to bottom, then id. */
export function compareCanvasImageOrder(a: Pos, b: Pos): number {
  return a.x - b.x || a.y - b.y || cmpId(String(a.id), String(b.id));
}

export function sortByPosition<T extends Pos>(list: readonly T[]): T[] {
  return [...list].sort(compareCanvasImageOrder);
}

const trimmed = (v: unknown): string => (typeof v === 'string' ? v.trim() : v == null ? '' : String(v).trim());
const isEnabled = (n: CanvasNode) => n.data?.enabled !== false;

export function nodeOwnText(node: CanvasNode | null | undefined): string {
  const d = node?.data;
  if (!d) return '';
  switch (node.type) {
    case 'combine':
      return trimmed(d.combined) || trimmed(d.extra);
    case 'llm':
      return trimmed((d.result as { text?: unknown } | null | undefined)?.text);
    default:
      return trimmed(d.text);
  }
}

const RECURSE_KINDS = new Set(['prompt', 'textout', 'relay', 'batch']);

/** Enabled, non-image sources of a node's incoming edges, in text order. */
function textSources(
  node: CanvasNode,
  edges: readonly CanvasEdge[],
  byId: ReadonlyMap<string, CanvasNode>,
): CanvasNode[] {
  const out: CanvasNode[] = [];
  for (const e of incomingOf(edges).get(node.id) ?? []) {
    const s = byId.get(e.from);
    if (s && s.type !== 'ref' && isEnabled(s) && !out.includes(s)) out.push(s);
  }
  return out.sort(compareCanvasTextOrder);
}

export function upstreamPromptText(
  node: CanvasNode,
  edges: readonly CanvasEdge[],
  nodes: NodeLookup,
  visited: Set<string> = new Set(),
): string {
  const byId = nodeMapOf(nodes);
  visited.add(node.id);
  for (const s of textSources(node, edges, byId)) {
    const own = nodeOwnText(s);
    if (own) return own;
    if (RECURSE_KINDS.has(s.type) && !visited.has(s.id)) {
      const up = upstreamPromptText(s, edges, byId, visited);
      if (up) return up;
    }
  }
  return '';
}

export function batchSrcText(node: CanvasNode, edges: readonly CanvasEdge[], nodes: NodeLookup): string {
  const own = nodeOwnText(node);
  if (own || (node.type !== 'prompt' && node.type !== 'textout')) return own;
  return upstreamPromptText(node, edges, nodes);
}

const BATCH_SRC_KINDS = new Set(['prompt', 'textout', 'combine', 'llm', 'relay']);

export function isBatchSrc(node: CanvasNode, edges: readonly CanvasEdge[], nodes: NodeLookup): boolean {
  if (!BATCH_SRC_KINDS.has(node.type) && node.data?.outKind !== 'prompt') return false;
  return batchSrcText(node, edges, nodes) !== '';
}

/** The sources a fan-out node keeps apart: one port pair each, in text order. */
export function batchSourcesOf(batch: CanvasNode, edges: readonly CanvasEdge[], nodes: NodeLookup): CanvasNode[] {
  const byId = nodeMapOf(nodes);
  const out: CanvasNode[] = [];
  for (const e of incomingOf(edges).get(batch.id) ?? []) {
    const s = byId.get(e.from);
    if (s && isEnabled(s) && !out.includes(s) && isBatchSrc(s, edges, byId)) out.push(s);
  }
  return out.sort(compareCanvasTextOrder);
}

const NO_SPACE_BEFORE = ['，', ',', '。', '！', '？', '；', '、'];

export function batchJoinedText(data: NodeData | null | undefined, text: string): string {
  const extra = trimmed(data?.extra);
  if (!extra) return text;
  if (!text) return extra;
  const sep =
    typeof data?.sep === 'string' && data.sep !== ''
      ? data.sep
      : NO_SPACE_BEFORE.some((p) => extra.startsWith(p))
        ? ''
        : ' ';
  return data?.extraPos === 'before' ? extra + sep + text : text + sep + extra;
}

/** Top offset of a fan-out port, from the node's top edge. */
export function batchPortTop(index: number, count: number, height: number): number {
  const spacing = Math.min(30, Math.max(20, (height - 90) / Math.max(1, count - 1)));
  const first = (height - (count - 1) * spacing) / 2;
  return Math.round(first + index * spacing);
}

/** The text an edge out of a fan-out node carries; null when its source is gone or off. */
export function batchEdgeText(edge: CanvasEdge, edges: readonly CanvasEdge[], nodes: NodeLookup): string | null {
  const byId = nodeMapOf(nodes);
  const batch = byId.get(edge.from);
  if (!batch || batch.type !== 'batch') return null;
  const src = edge.batchSrcId ? byId.get(edge.batchSrcId) : batchSourcesOf(batch, edges, byId)[0];
  if (!src || !isEnabled(src)) return null;
  return batchJoinedText(batch.data, batchSrcText(src, edges, byId));
}

export const QVUCanvasText = {
  compareCanvasTextOrder,
  compareCanvasImageOrder,
  sortByPosition,
  nodeOwnText,
  upstreamPromptText,
  batchSrcText,
  isBatchSrc,
  batchSourcesOf,
  batchPortTop,
  batchJoinedText,
  batchEdgeText,
};
