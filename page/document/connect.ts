/**
 * Which edges the user may draw. The answer is the reason shown when an edge is
 * refused, "" when it is allowed.
 */
import { nodeMapOf, type NodeLookup } from './graphIndex';
import { isImageProducer } from './kinds';
import type { CanvasEdge, CanvasNode, Graph } from './model';

type Kinds = ReadonlySet<string>;
const set = (...k: string[]): Kinds => new Set(k);

const ALBUM_SOURCES = set('prompt', 'textout', 'combine', 'batch', 'relay');
const TEXT_TO_IMAGE = set('prompt', 'relay', 'ref', 'textout', 'combine', 'batch');

// Target kind → allowed effective source kinds and the refusal text. Order of
// checks is fixed in connectReasonOf; this only holds the per-kind lines.
const RULES: Readonly<Record<string, { allow: Kinds | 'all' | 'producer' | 'none'; reason: string }>> = {
  prompt: { allow: set('ref', 'relay'), reason: '提示词节点只能接收参考图或中继节点' },
  llm: { allow: set('prompt', 'relay'), reason: '润色节点只能接收提示词' },
  textout: { allow: set('relay', 'llm', 'combine', 'batch'), reason: '文本节点只能接收润色、组合或连接节点' },
  combine: { allow: set('relay', 'prompt', 'textout', 'llm', 'ref', 'batch'), reason: '组合节点不支持此来源' },
  gen: { allow: TEXT_TO_IMAGE, reason: '生图节点不支持此来源' },
  layer: { allow: TEXT_TO_IMAGE, reason: '分层节点不支持此来源' },
  out: { allow: 'producer', reason: '输出节点只能接收配置 / 分层节点' },
  batch: { allow: set('relay', 'prompt', 'textout', 'combine', 'llm'), reason: '连接节点不支持此来源' },
  relay: { allow: 'all', reason: '' },
  ref: { allow: 'none', reason: '图片节点只能作为来源，不接受连线' },
};

/** The kind a source acts as: plugin nodes may present themselves as a prompt or an image set. */
export function effectiveSourceKind(source: CanvasNode): string {
  const ok = source.data?.outKind;
  return ok === 'prompt' ? 'prompt' : ok === 'images' ? 'ref' : source.type;
}

export function connectReasonOf(
  source: CanvasNode,
  target: CanvasNode,
  connected: boolean,
  isProducer: (n: CanvasNode) => boolean = isImageProducer,
): string {
  const kind = effectiveSourceKind(source);
  if (target.data?.outKind === 'images') return ALBUM_SOURCES.has(kind) ? '' : '相册节点只接受提示词/文本类输入';
  if (source.type !== 'batch' && connected) return '这两个节点已经连接';
  const rule = Object.prototype.hasOwnProperty.call(RULES, target.type) ? RULES[target.type] : null;
  if (!rule) return '';
  const { allow, reason } = rule;
  if (allow === 'all') return '';
  if (allow === 'none') return reason;
  if (allow === 'producer') return isProducer(source) ? '' : reason;
  if (allow.has(kind)) return '';
  // A plugin node that presents itself as a prompt may feed a text node; a plain prompt may not.
  if (target.type === 'textout' && source.data?.outKind === 'prompt') return '';
  return reason;
}

/** The rule over a given graph. */
export function connectReasonIn(
  graph: Pick<Graph, 'edges'> & { nodes: NodeLookup },
  sourceId: string,
  targetId: string,
): string {
  const byId = nodeMapOf(graph.nodes);
  const source = byId.get(sourceId);
  const target = byId.get(targetId);
  if (!source || !target) return '节点不存在';
  if (sourceId === targetId) return '不能连接节点自身';
  const connected = graph.edges.some((e: CanvasEdge) => e.from === sourceId && e.to === targetId);
  return connectReasonOf(source, target, connected);
}

/**
 * Whether the exact edge already exists. A fan-out node may feed one target
 * once per source, so its edges differ by `batchSrcId`.
 */
export function sameEdgeExists(edges: readonly CanvasEdge[], from: string, to: string, batchSrcId?: string): boolean {
  return edges.some((e) => e.from === from && e.to === to && (e.batchSrcId || '') === (batchSrcId || ''));
}

export interface ConnectCheck {
  connectReason(sourceId: string, targetId: string): string;
  canConnect(sourceId: string, targetId: string): boolean;
}

/** `connectReason` and `canConnect` over the live graph. */
export function makeConnectCheck(current: () => Pick<Graph, 'nodes' | 'edges'>): ConnectCheck {
  const connectReason = (sourceId: string, targetId: string) => connectReasonIn(current(), sourceId, targetId);
  return { connectReason, canConnect: (s, t) => connectReason(s, t) === '' };
}
