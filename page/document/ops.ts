/**
 * Graph operations shared by the editing commands: deletion with its knock-on
 * effects, and node groups. Pure: each returns new arrays and leaves unchanged
 * records (and unchanged arrays) as they were.
 */
import type { CanvasEdge, CanvasGroup, CanvasNode } from './model';

export interface GraphArrays {
  nodes: readonly CanvasNode[];
  edges: readonly CanvasEdge[];
  groups: readonly CanvasGroup[];
}

const MIN_GROUP = 2;

/**
 * A text node whose text came over an edge that is now gone, and that has no
 * other edge in, loses that text.
 */
function clearOrphanedText(
  nodes: readonly CanvasNode[],
  edgesLeft: readonly CanvasEdge[],
  lostIn: ReadonlySet<string>,
): readonly CanvasNode[] {
  if (lostIn.size === 0) return nodes;
  const stillFed = new Set<string>();
  for (const e of edgesLeft) if (lostIn.has(e.to)) stillFed.add(e.to);
  let out: CanvasNode[] | null = null;
  nodes.forEach((n, i) => {
    if (n.type !== 'textout' || !lostIn.has(n.id) || stillFed.has(n.id) || n.data?.text === '') return;
    (out ??= [...nodes])[i] = { ...n, data: { ...n.data, text: '' } };
  });
  return out ?? nodes;
}

export function deleteNodesOf(
  nodes: readonly CanvasNode[],
  edges: readonly CanvasEdge[],
  groups: readonly CanvasGroup[],
  ids: Iterable<string>,
): GraphArrays {
  const gone = new Set(ids);
  if (gone.size === 0) return { nodes, edges, groups };
  const keptNodes = nodes.filter((n) => !gone.has(n.id));
  const lostIn = new Set<string>();
  const keptEdges = edges.filter((e) => {
    if (!gone.has(e.from) && !gone.has(e.to)) return true;
    if (!gone.has(e.to)) lostIn.add(e.to);
    return false;
  });
  const nextGroups: CanvasGroup[] = [];
  let groupsChanged = false;
  for (const g of groups) {
    if (!g.memberIds.some((id) => gone.has(id))) {
      nextGroups.push(g);
      continue;
    }
    groupsChanged = true;
    const memberIds = g.memberIds.filter((id) => !gone.has(id));
    if (memberIds.length >= MIN_GROUP) nextGroups.push({ ...g, memberIds });
  }
  return {
    nodes: clearOrphanedText(keptNodes.length === nodes.length ? nodes : keptNodes, keptEdges, lostIn),
    edges: keptEdges.length === edges.length ? edges : keptEdges,
    groups: groupsChanged ? nextGroups : groups,
  };
}

/** Deleting one edge: its target, when a text node left with no input, loses the text. */
export function deleteEdgeOf(
  nodes: readonly CanvasNode[],
  edges: readonly CanvasEdge[],
  edgeId: string,
): Pick<GraphArrays, 'nodes' | 'edges'> {
  const edge = edges.find((e) => e.id === edgeId);
  if (!edge) return { nodes, edges };
  const keptEdges = edges.filter((e) => e !== edge);
  return { nodes: clearOrphanedText(nodes, keptEdges, new Set([edge.to])), edges: keptEdges };
}

/** The group a node belongs to: the first whose members name it. */
export function groupOfNode(groups: readonly CanvasGroup[], nodeId: string): CanvasGroup | null {
  return groups.find((g) => g.memberIds.includes(nodeId)) ?? null;
}

/** Ids of groups holding a direct neighbour of the node, in edge order, each once. */
export function connectedGroupIds(
  edges: readonly CanvasEdge[],
  groups: readonly CanvasGroup[],
  nodeId: string,
): string[] {
  const out: string[] = [];
  for (const e of edges) {
    const other = e.from === nodeId ? e.to : e.to === nodeId ? e.from : null;
    if (other === null || other === nodeId) continue;
    for (const g of groups) if (g.memberIds.includes(other) && !out.includes(g.id)) out.push(g.id);
  }
  return out;
}

/** The neighbouring group a node would join: the largest, the first in edge order on ties. */
export function joinGroupTarget(
  edges: readonly CanvasEdge[],
  groups: readonly CanvasGroup[],
  nodeId: string,
): CanvasGroup | null {
  let best: CanvasGroup | null = null;
  for (const id of connectedGroupIds(edges, groups, nodeId)) {
    const g = groups.find((x) => x.id === id);
    if (g && (!best || g.memberIds.length > best.memberIds.length)) best = g;
  }
  return best;
}

export function addMemberToGroup(
  groups: readonly CanvasGroup[],
  groupId: string,
  nodeId: string,
): readonly CanvasGroup[] {
  const i = groups.findIndex((g) => g.id === groupId);
  if (i < 0 || groups[i].memberIds.includes(nodeId)) return groups;
  const next = [...groups];
  next[i] = { ...groups[i], memberIds: [...groups[i].memberIds, nodeId] };
  return next;
}

export interface RemoveFromGroupResult {
  groups: readonly CanvasGroup[];
  /** "removed": the group stays; "dissolved": too few members were left. */
  outcome: 'none' | 'removed' | 'dissolved';
  message: string;
}

/** Takes a node out of its group; a group left with one member dissolves. */
export function removeNodeFromGroup(groups: readonly CanvasGroup[], nodeId: string): RemoveFromGroupResult {
  const g = groupOfNode(groups, nodeId);
  if (!g) return { groups, outcome: 'none', message: '' };
  const memberIds = g.memberIds.filter((id) => id !== nodeId);
  if (memberIds.length >= MIN_GROUP) {
    return {
      groups: groups.map((x) => (x === g ? { ...g, memberIds } : x)),
      outcome: 'removed',
      message: '已把该节点移出节点组',
    };
  }
  return { groups: groups.filter((x) => x !== g), outcome: 'dissolved', message: '节点组只剩 1 个节点，已自动解散' };
}

export const QVUCanvasOps = {
  deleteNodesOf,
  deleteEdgeOf,
  connectedGroupIds,
  addMemberToGroup,
  groupOfNode,
  joinGroupTarget,
  removeNodeFromGroup,
};
