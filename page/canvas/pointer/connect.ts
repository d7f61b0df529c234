/**
 * Drawing an edge from a port: out to a node's input, or backwards from an
 * input. A release on a node that may take the edge connects it; on empty
 * canvas it opens the menu of nodes to add there.
 */
import type { PointerEvent as RPointerEvent } from 'react';
import { pendingFromDrop } from '../connectMenu';
import type { Point } from '../geometry';
import { curveBetween, inPortOf, outPortOf, planConnection } from '../gestures';
import { nodeMapOf } from '../../document/graphIndex';
import type { CanvasNode } from '../../document/model';
import type { ConnTarget } from '../nodes';
import { batchSourcesIn, makeEdgeGraphIndex } from '../edgePaths';
import { toWorld, type GestureHandler, type GestureOf, type PointerState } from './state';

type Conn = GestureOf<'conn'>;

export function portDown(
  s: PointerState,
  e: RPointerEvent,
  node: CanvasNode,
  dir: 'in' | 'out',
  batchSrcId: string | undefined,
): void {
  if (e.button !== 0 || s.spaceDown) return;
  e.preventDefault();
  s.begin({
    kind: 'conn',
    pointerId: e.pointerId,
    sx: e.clientX,
    sy: e.clientY,
    fromId: node.id,
    batchSrcId: dir === 'out' && node.type === 'batch' ? (batchSrcId ?? '') : undefined,
    reverse: dir === 'in',
    target: null,
  });
}

function sourcePort(s: PointerState, fromId: string, batchSrcId: string | undefined, reverse: boolean): Point | null {
  const { host } = s;
  const { nodes, edges } = host.graph();
  const n = nodeMapOf(nodes).get(fromId);
  if (!n) return null;
  if (reverse) return inPortOf(n, host.measured());
  if (n.type === 'batch' && batchSrcId) {
    const srcs = batchSourcesIn(makeEdgeGraphIndex(nodes, edges), n.id);
    return outPortOf(n, host.measured(), { i: srcs.findIndex((x) => x.id === batchSrcId), n: srcs.length });
  }
  return outPortOf(n, host.measured());
}

function connTargetAt(s: PointerState, x: number, y: number, c: Conn): ConnTarget | null {
  const el = document.elementFromPoint(x, y);
  const id = (el?.closest('.qvu-node') as HTMLElement | null)?.dataset.nodeId;
  if (!id || id === c.fromId) return null;
  const reason = c.reverse ? s.host.connectReason(id, c.fromId) : s.host.connectReason(c.fromId, id);
  return { nodeId: id, valid: reason === '', reason: reason || undefined };
}

export const connectGesture: GestureHandler<Conn> = {
  step(s, cur, p) {
    const { host } = s;
    const from = sourcePort(s, cur.fromId, cur.batchSrcId, cur.reverse);
    if (!from) return;
    const target = connTargetAt(s, p.x, p.y, cur);
    let end = toWorld(s, p.x, p.y);
    if (target?.valid) {
      const t = nodeMapOf(host.graph().nodes).get(target.nodeId);
      if (t) end = cur.reverse ? outPortOf(t, host.measured()) : inPortOf(t, host.measured());
    }
    const same =
      cur.target === target ||
      (!!cur.target && !!target && cur.target.nodeId === target.nodeId && cur.target.valid === target.valid);
    if (!same) cur.target = target;
    const path = cur.reverse ? curveBetween(end, from) : curveBetween(from, end);
    host.setConnection({ path, refused: !!target && !target.valid }, cur.target);
  },

  release(s, cur, p) {
    const { host } = s;
    host.setConnection(null, null);
    const graph = host.graph();
    let targetId = cur.target?.valid ? cur.target.nodeId : null;
    if (!targetId && !cur.reverse) {
      const port = document.elementFromPoint(p.x, p.y)?.closest('[data-qvu-port="in"]') as HTMLElement | null;
      const id = port?.dataset.qvuNode;
      if (id && id !== cur.fromId && host.connectReason(cur.fromId, id) === '') targetId = id;
    }
    if (targetId) {
      const plan = cur.reverse
        ? planConnection(graph, targetId, cur.fromId)
        : planConnection(graph, cur.fromId, targetId, cur.batchSrcId);
      if (!plan) return;
      // One undo step: Ctrl+Z takes the edge back (and any results it wiped).
      host.history.push();
      host.facade.replace(plan.nodes, plan.edges, undefined, { reason: 'connect' });
      return;
    }
    const menu = pendingFromDrop({
      dir: cur.reverse ? 'in' : 'out',
      fromId: cur.fromId,
      batchSrcId: cur.batchSrcId,
      client: { x: p.x, y: p.y },
      world: toWorld(s, p.x, p.y),
      graph,
      measured: host.measured(),
      devTools: host.devTools(),
    });
    if (menu) host.openConnectMenu(menu);
  },

  abort(s) {
    s.host.setConnection(null, null);
  },
};
