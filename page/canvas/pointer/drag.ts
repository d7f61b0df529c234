/**
 * Dragging nodes: a card, the selection, or a group's members from its frame.
 * The nodes move in the DOM only until the release; with the detach key held,
 * a lone node shows and then makes the edge detach or insert it would cause.
 */
import type { PointerEvent as RPointerEvent } from 'react';
import {
  DRAG_THRESHOLD,
  applyDetach,
  applyInsert,
  edgeCandidate,
  movedPositions,
  positionsChange,
  pressSelection,
} from '../gestures';
import { nodeMapOf } from '../../document/graphIndex';
import type { CanvasGroup, CanvasNode } from '../../document/model';
import { publishCandidate, scale, type GestureHandler, type GestureOf, type PointerState, type Starts } from './state';

/** A press on a card that is not on one of its controls. */
export function pressNode(s: PointerState, e: RPointerEvent | PointerEvent, node: CanvasNode, head: boolean): void {
  const { host } = s;
  const modifier = e.shiftKey || e.metaKey || e.ctrlKey;
  const ids = pressSelection(host.selection(), node.id, modifier, host.selectionFromGroup());
  host.selectEdge(null);
  const byId = nodeMapOf(host.graph().nodes);
  const starts: Starts = new Map();
  for (const id of ids) {
    const n = byId.get(id);
    if (n) starts.set(id, { x: n.x, y: n.y });
  }
  host.select(head && !modifier ? [node.id] : ids);
  if (!starts.size) return;
  // A title bar drags at once; a body press waits for the threshold.
  s.begin({
    kind: 'move',
    pointerId: e.pointerId,
    sx: e.clientX,
    sy: e.clientY,
    starts,
    active: head,
    single: starts.size === 1 ? [...starts.keys()][0] : null,
  });
}

/** A press on a group's frame selects and drags its members. */
export function pressGroup(s: PointerState, e: PointerEvent, gr: CanvasGroup): void {
  const { host } = s;
  const byId = nodeMapOf(host.graph().nodes);
  const starts: Starts = new Map();
  for (const id of gr.memberIds) {
    const n = byId.get(id);
    if (n) starts.set(id, { x: n.x, y: n.y });
  }
  host.select([...starts.keys()], true);
  host.selectEdge(null);
  s.begin({
    kind: 'move',
    pointerId: e.pointerId,
    sx: e.clientX,
    sy: e.clientY,
    starts,
    active: false,
    single: null,
  });
}

function clearVisuals(s: PointerState, landed = false): void {
  s.host.dragMove(null, landed);
  publishCandidate(s, null);
}

export const dragGesture: GestureHandler<GestureOf<'move'>> = {
  step(s, cur, p, dx, dy) {
    const { host } = s;
    if (!cur.active) {
      if (Math.hypot(dx, dy) <= DRAG_THRESHOLD) return;
      cur.active = true;
    }
    const sc = scale(s);
    const pos = movedPositions(cur.starts, dx / sc, dy / sc);
    host.dragMove(pos);
    if (cur.single && (s.altDown || p.alt)) {
      const at = pos.get(cur.single)!;
      publishCandidate(
        s,
        edgeCandidate(host.graph(), cur.single, at, host.measured(), (a, b) => host.connectReason(a, b) === ''),
      );
    } else {
      publishCandidate(s, null);
    }
  },

  release(s, cur, p) {
    const { host } = s;
    if (!cur.active) return;
    const sc = scale(s);
    const pos = movedPositions(cur.starts, (p.x - cur.sx) / sc, (p.y - cur.sy) / sc);
    const graph = host.graph();
    const cand = cur.single && (s.altDown || p.alt) ? s.candidate : null;
    if (!cand && !positionsChange(graph.nodes, pos)) {
      clearVisuals(s);
      return;
    }
    host.history.push();
    let nodes: readonly CanvasNode[] = graph.nodes.map((n) => {
      const q = pos.get(n.id);
      return q && (q.x !== n.x || q.y !== n.y) ? { ...n, x: q.x, y: q.y } : n;
    });
    let edges = graph.edges;
    if (cand && cur.single) {
      const applied =
        cand.kind === 'detach'
          ? applyDetach({ nodes, edges }, cur.single, cand)
          : applyInsert({ nodes, edges }, cur.single, cand, host.measured());
      if (applied) ({ nodes, edges } = applied);
    }
    host.facade.replace(nodes, edges, undefined, { reason: cand ? cand.kind : 'drag' });
    clearVisuals(s, !cand);
  },

  abort(s) {
    clearVisuals(s);
  },
};
