/**
 * Text flowing from `combine` and `batch` nodes into the `textout` nodes they
 * feed. The page runs one pass after every change of the graph; a pass that
 * changes nothing returns the same array, so its own commit settles at once.
 *
 * Per source–target pair the page remembers the text it last pushed. A user's
 * edit of a target is kept until the source's text changes, and a disabled
 * source clears only a target that still shows what it pushed.
 */
import { incomingOf, isCommitted, markCommitted, nodeMapOf } from '../../document/graphIndex';
import type { CanvasEdge, CanvasNode, NodeData } from '../../document/model';
import { batchJoinedText, batchSourcesOf, batchSrcText, compareCanvasTextOrder } from '../../document/text';

export const DEFAULT_COMBINE_SEP = ', ';
export const OUT_MIN_W = 420;

/** Keyed by source id + "::" + target id. */
export type PushMemory = Map<string, string>;

const pairKey = (from: string, to: string) => from + '::' + to;
const enabled = (n: CanvasNode | undefined): n is CanvasNode => !!n && n.data?.enabled !== false;
const trimmed = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');
const isImageSource = (n: CanvasNode) => n.type === 'ref' || n.data?.outKind === 'images';

const outgoingCache = new WeakMap<readonly CanvasEdge[], ReadonlyMap<string, readonly CanvasEdge[]>>();

/** Edges by source id, in edge order; cached for committed arrays. */
export function outgoingOf(edges: readonly CanvasEdge[]): ReadonlyMap<string, readonly CanvasEdge[]> {
  let m = isCommitted(edges) ? outgoingCache.get(edges) : undefined;
  if (m) return m;
  const built = new Map<string, CanvasEdge[]>();
  for (const e of edges) {
    const list = built.get(e.from);
    if (list) list.push(e);
    else built.set(e.from, [e]);
  }
  m = built;
  if (isCommitted(edges)) outgoingCache.set(edges, m);
  return m;
}

export interface TextPair {
  n: CanvasNode;
  text: string;
}

/** What one incoming edge of a combine node contributes. */
export function combineSourcePairs(
  source: CanvasNode,
  edge: CanvasEdge,
  edges: readonly CanvasEdge[],
  byId: ReadonlyMap<string, CanvasNode>,
  seen: Set<string> = new Set(),
): TextPair[] {
  if (!enabled(source) || isImageSource(source)) return [];
  if (source.type === 'relay') {
    if (seen.has(source.id)) return [];
    seen.add(source.id);
    const out: TextPair[] = [];
    for (const e of incomingOf(edges).get(source.id) ?? []) {
      const s = byId.get(e.from);
      if (s) out.push(...combineSourcePairs(s, e, edges, byId, seen));
    }
    return out;
  }
  if (source.type === 'batch') {
    const cands = batchSourcesOf(source, edges, byId);
    const pick = (edge.batchSrcId && cands.find((c) => c.id === edge.batchSrcId)) || cands[0];
    if (!pick) return [];
    const text = batchJoinedText(source.data, batchSrcText(pick, edges, byId));
    return text ? [{ n: pick, text }] : [];
  }
  const text = batchSrcText(source, edges, byId);
  return text ? [{ n: source, text }] : [];
}

/** The text a combine node produces from its inputs. */
export function combinedText(
  node: CanvasNode,
  edges: readonly CanvasEdge[],
  byId: ReadonlyMap<string, CanvasNode>,
  defaultSep = DEFAULT_COMBINE_SEP,
): string {
  const pairs: TextPair[] = [];
  for (const e of incomingOf(edges).get(node.id) ?? []) {
    const s = byId.get(e.from);
    if (enabled(s)) pairs.push(...combineSourcePairs(s, e, edges, byId));
  }
  pairs.sort((a, b) => compareCanvasTextOrder(a.n, b.n));
  const sep = typeof node.data?.sep === 'string' && node.data.sep !== '' ? node.data.sep : defaultSep;
  const body = pairs.map((p) => p.text).join(sep);
  const extra = trimmed(node.data?.extra);
  if (!extra) return body;
  if (!body) return extra;
  return node.data?.extraPos === 'before' ? extra + sep + body : body + sep + extra;
}

export interface TextFlowOptions {
  defaultSep?: string;
}

/**
 * One pass over the graph. Answers the nodes, the same array when nothing
 * changed. `memory` is updated in place.
 */
export function runTextFlow(
  nodes: readonly CanvasNode[],
  edges: readonly CanvasEdge[],
  memory: PushMemory,
  opts: TextFlowOptions = {},
): readonly CanvasNode[] {
  const base = nodeMapOf(nodes);
  let live: Map<string, CanvasNode> | null = null;
  const patched = new Map<string, NodeData>();
  const get = (id: string) => (live ?? base).get(id);
  const view = (): ReadonlyMap<string, CanvasNode> => live ?? base;
  const setData = (n: CanvasNode, patch: NodeData) => {
    const data = { ...(patched.get(n.id) ?? n.data), ...patch };
    patched.set(n.id, data);
    (live ??= new Map(base)).set(n.id, { ...n, data });
  };
  const outgoing = outgoingOf(edges);
  const textTargets = (id: string): CanvasNode[] => {
    const out: CanvasNode[] = [];
    for (const e of outgoing.get(id) ?? []) {
      const t = get(e.to);
      if (t && t.type === 'textout' && !out.includes(t)) out.push(t);
    }
    return out;
  };
  const clearPushed = (src: CanvasNode) => {
    for (const t of textTargets(src.id)) {
      const k = pairKey(src.id, t.id);
      const last = memory.get(k);
      if (last === undefined) continue;
      if ((t.data?.text ?? '') === last) {
        if (last !== '') setData(t, { text: '' });
        memory.delete(k);
      }
    }
  };

  for (const n0 of nodes) {
    if (n0.type !== 'combine') continue;
    const n = get(n0.id)!;
    if (!enabled(n)) {
      clearPushed(n);
      continue;
    }
    const text = combinedText(n, edges, view(), opts.defaultSep);
    if (text !== (n.data?.combined ?? '')) setData(n, { combined: text });
    for (const t of textTargets(n.id)) {
      if (!enabled(t)) continue;
      const k = pairKey(n.id, t.id);
      if (text !== memory.get(k) && text !== (t.data?.text ?? '')) {
        setData(t, { text });
        memory.set(k, text);
      }
    }
  }

  for (const n0 of nodes) {
    if (n0.type !== 'batch') continue;
    const n = get(n0.id)!;
    if (!enabled(n)) {
      clearPushed(n);
      continue;
    }
    const sources = batchSourcesOf(n, edges, view());
    if (!sources.length) continue;
    for (const e of outgoing.get(n.id) ?? []) {
      const t = get(e.to);
      if (!t || t.type !== 'textout' || !enabled(t)) continue;
      const src = (e.batchSrcId && sources.find((s) => s.id === e.batchSrcId)) || sources[0];
      const text = batchJoinedText(n.data, batchSrcText(src, edges, view()));
      if (text && text !== (t.data?.text ?? '')) {
        setData(t, { text });
        memory.set(pairKey(n.id, t.id), text);
      }
    }
  }

  let next: CanvasNode[] | null = null;
  for (let i = 0; i < nodes.length; i++) {
    const n = nodes[i];
    let m = patched.has(n.id) ? live!.get(n.id)! : n;
    if (m.type === 'out' && !((m.w ?? 0) >= OUT_MIN_W)) m = { ...m, w: OUT_MIN_W };
    if (m !== n) (next ??= [...nodes])[i] = m;
  }
  return next ? markCommitted(next) : nodes;
}
