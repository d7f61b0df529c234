/**
 * The menu offered when a connection is dropped on empty canvas: which kinds
 * can take (or give) the connection, where the menu sits, and making the new
 * node with its edge.
 */
import { connectReasonOf } from '../document/connect';
import { nodeRect, type MeasuredH, type Point } from './geometry';
import { nodeMapOf } from '../document/graphIndex';
import { KIND_BOX_W, NODE_TYPES, cloneNodeDefaults, isPluginTypeId, nodeTypeTitle } from '../document/kinds';
import type { CanvasEdge, CanvasNode } from '../document/model';
import { distToBox, type GraphLists } from './gestures';
import { uid, graphIds } from '../document/uid';

export const NEAR_NODE_TOLERANCE = 40;
export const MENU_W = 208;
const MENU_MARGIN = 8;
const DEV_ONLY = new Set(['llm', 'layer']);

export type ConnectDir = 'out' | 'in';

export interface ConnectMenuOption {
  kind: string;
  title: string;
}

export interface ConnectMenu {
  dir: ConnectDir;
  /** The node the connection was dragged from. */
  fromId: string;
  batchSrcId?: string;
  /** The release point: screen (for the menu) and world (for the new node). */
  client: Point;
  world: Point;
  options: ConnectMenuOption[];
  title: string;
  empty: string;
}

export interface DropInput {
  dir: ConnectDir;
  fromId: string;
  batchSrcId?: string;
  client: Point;
  world: Point;
  graph: GraphLists;
  measured?: MeasuredH | null;
  devTools?: boolean;
}

/** Whether a world point lies within the tolerance of any node's box other than `exceptId`. */
export function isNearNode(
  p: Point,
  nodes: readonly CanvasNode[],
  measured: MeasuredH | null | undefined,
  exceptId?: string,
  tolerance = NEAR_NODE_TOLERANCE,
): boolean {
  return nodes.some((n) => n.id !== exceptId && distToBox(p, nodeRect(n, measured)) < tolerance);
}

const probe = (kind: string, at: Point): CanvasNode => ({
  id: '__probe__',
  type: kind,
  x: at.x,
  y: at.y,
  data: cloneNodeDefaults(kind),
});

/** The kinds that accept the connection: forward, dragged → new; backward, new → dragged. */
export function buildOptions(dir: ConnectDir, dragged: CanvasNode, devTools = false): ConnectMenuOption[] {
  const out: ConnectMenuOption[] = [];
  for (const kind of Object.keys(NODE_TYPES)) {
    const entry = NODE_TYPES[kind] as (typeof NODE_TYPES)[string] & { hidden?: boolean };
    if (kind === 'plugin' || isPluginTypeId(kind) || entry.hidden || (!devTools && DEV_ONLY.has(kind))) continue;
    const p = probe(kind, dragged);
    const reason = dir === 'out' ? connectReasonOf(dragged, p, false) : connectReasonOf(p, dragged, false);
    if (reason === '') out.push({ kind, title: nodeTypeTitle(kind) });
  }
  return out;
}

/** The menu for a connection dropped at a point, or null when the point is too close to a node. */
export function pendingFromDrop(input: DropInput): ConnectMenu | null {
  const dragged = nodeMapOf(input.graph.nodes).get(input.fromId);
  if (!dragged) return null;
  if (isNearNode(input.world, input.graph.nodes, input.measured, input.fromId)) return null;
  const forward = input.dir === 'out';
  return {
    dir: input.dir,
    fromId: input.fromId,
    batchSrcId: input.batchSrcId,
    client: { ...input.client },
    world: { ...input.world },
    options: buildOptions(input.dir, dragged, input.devTools),
    title: forward ? '引用该节点生成' : '为它添加来源',
    empty: forward ? '没有可连接的节点类型' : '没有可作为来源的节点类型',
  };
}

/** Where the menu opens: at the release point, kept inside the window. */
export function menuPlacement(
  client: Point,
  optionCount: number,
  win: { w: number; h: number },
): { left: number; top: number; width: number; height: number } {
  const height = Math.min(48 + 44 * Math.max(1, optionCount), win.h - 2 * MENU_MARGIN);
  const left = Math.max(MENU_MARGIN, Math.min(client.x, win.w - MENU_W - MENU_MARGIN));
  const top = Math.max(MENU_MARGIN, Math.min(client.y, win.h - height - MENU_MARGIN));
  return { left, top, width: MENU_W, height };
}

/** The graph with a new node of `kind` at the release point and its edge. */
export function makeConnected(
  graph: GraphLists,
  menu: ConnectMenu,
  kind: string,
): { nodes: CanvasNode[]; edges: CanvasEdge[]; nodeId: string } {
  const id = uid('n', graphIds(graph.nodes));
  const node: CanvasNode = {
    id,
    type: kind,
    x: Math.round(menu.world.x),
    y: Math.round(menu.world.y),
    data: cloneNodeDefaults(kind),
  };
  if (KIND_BOX_W[kind]) node.w = KIND_BOX_W[kind];
  const edge: CanvasEdge =
    menu.dir === 'out'
      ? { id: uid('e', graphIds(graph.edges)), from: menu.fromId, to: id }
      : { id: uid('e', graphIds(graph.edges)), from: id, to: menu.fromId };
  if (menu.dir === 'out' && menu.batchSrcId !== undefined) edge.batchSrcId = menu.batchSrcId;
  return { nodes: [...graph.nodes, node], edges: [...graph.edges, edge], nodeId: id };
}

export interface PickDeps {
  graph: () => GraphLists;
  pushHistory: () => void;
  commit: (nodes: readonly CanvasNode[], edges: readonly CanvasEdge[]) => void;
  select: (ids: readonly string[]) => void;
}

/** Creates the picked kind and connects it: one undo step, one commit with saving, the new node selected. */
export function pick(menu: ConnectMenu, kind: string, deps: PickDeps): string | null {
  if (!menu.options.some((o) => o.kind === kind)) return null;
  const g = deps.graph();
  if (!nodeMapOf(g.nodes).has(menu.fromId)) return null;
  deps.pushHistory();
  const next = makeConnected(g, menu, kind);
  deps.commit(next.nodes, next.edges);
  deps.select([next.nodeId]);
  return next.nodeId;
}

export const QVUUIConnectMenu = Object.freeze({
  NEAR_NODE_TOLERANCE,
  pendingFromDrop,
  pick,
  buildOptions,
  isNearNode,
  makeConnected,
  menuPlacement,
});
