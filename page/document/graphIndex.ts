/**
 * Lookups over a graph's arrays. A committed array never changes, so an index
 * built once per array stays right for as long as anyone holds that array;
 * arrays that may still change are indexed afresh on every call.
 */
import type { CanvasEdge, CanvasNode } from './model';

// Arrays the store has committed. They are not frozen: in Chromium a frozen
// array makes find, filter and for-of several times slower (bench/model).
const committed = new WeakSet<object>();

export function markCommitted<T extends object>(list: T): T {
  committed.add(list);
  return list;
}

export const isCommitted = (list: object): boolean => committed.has(list) || Object.isFrozen(list);

const nodeIndexCache = new WeakMap<readonly CanvasNode[], ReadonlyMap<string, number>>();
const nodeMapCache = new WeakMap<readonly CanvasNode[], ReadonlyMap<string, CanvasNode>>();
const incomingCache = new WeakMap<readonly CanvasEdge[], ReadonlyMap<string, readonly CanvasEdge[]>>();

function cached<K extends object, V>(cache: WeakMap<K, V>, key: K, build: () => V): V {
  if (!isCommitted(key)) return build();
  let v = cache.get(key);
  if (v === undefined) {
    v = build();
    cache.set(key, v);
  }
  return v;
}

/** Position of each node id in the array (the first, should an id repeat). */
export function nodeIndexOf(nodes: readonly CanvasNode[]): ReadonlyMap<string, number> {
  return cached(nodeIndexCache, nodes, () => {
    const m = new Map<string, number>();
    for (let i = 0; i < nodes.length; i++) if (!m.has(nodes[i].id)) m.set(nodes[i].id, i);
    return m;
  });
}

/** Carries an index over to a committed array with the same ids in the same order. */
export function shareNodeIndex(from: readonly CanvasNode[], to: readonly CanvasNode[]): void {
  const m = isCommitted(from) ? nodeIndexCache.get(from) : undefined;
  if (m && isCommitted(to)) nodeIndexCache.set(to, m);
}

export type NodeLookup = readonly CanvasNode[] | ReadonlyMap<string, CanvasNode>;

export function nodeMapOf(nodes: NodeLookup): ReadonlyMap<string, CanvasNode> {
  if (!Array.isArray(nodes)) return nodes as ReadonlyMap<string, CanvasNode>;
  const list = nodes as readonly CanvasNode[];
  return cached(nodeMapCache, list, () => {
    const m = new Map<string, CanvasNode>();
    for (const n of list) if (n && !m.has(n.id)) m.set(n.id, n);
    return m;
  });
}

/** Edges by target id, in edge order. */
export function incomingOf(edges: readonly CanvasEdge[]): ReadonlyMap<string, readonly CanvasEdge[]> {
  return cached(incomingCache, edges, () => {
    const m = new Map<string, CanvasEdge[]>();
    for (const e of edges) {
      const list = m.get(e.to);
      if (list) list.push(e);
      else m.set(e.to, [e]);
    }
    return m;
  });
}

/**
 * Everything a node's inputs can be made of: the nodes upstream of it (in
 * board order, the node itself left out) and the edges into it and into them.
 * The members are the graph's own records, so two answers over unchanged
 * inputs hold the same items.
 */
export function upstreamOf(
  id: string,
  nodes: readonly CanvasNode[],
  edges: readonly CanvasEdge[],
): { nodes: CanvasNode[]; edges: CanvasEdge[] } {
  const incoming = incomingOf(edges);
  const byId = nodeMapOf(nodes);
  const seen = new Set<string>([id]);
  const order = [id];
  for (let i = 0; i < order.length; i++)
    for (const e of incoming.get(order[i]) ?? [])
      if (e?.from && !seen.has(e.from)) {
        seen.add(e.from);
        order.push(e.from);
      }
  const at = nodeIndexOf(nodes);
  const ups: CanvasNode[] = [];
  for (const nid of order) {
    const n = nid === id ? undefined : byId.get(nid);
    if (n) ups.push(n);
  }
  ups.sort((a, b) => (at.get(a.id) ?? 0) - (at.get(b.id) ?? 0));
  const ins: CanvasEdge[] = [...(incoming.get(id) ?? [])];
  for (const n of ups) ins.push(...(incoming.get(n.id) ?? []));
  return { nodes: ups, edges: ins };
}
