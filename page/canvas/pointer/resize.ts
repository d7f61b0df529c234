/**
 * Resizing a card from its corner. The size is committed live without saving,
 * so the card lays out as it goes; the release saves it as one undo step.
 */
import type { PointerEvent as RPointerEvent } from 'react';
import { resizeStart, resizedSize } from '../gestures';
import { nodeMapOf } from '../../document/graphIndex';
import type { CanvasNode } from '../../document/model';
import { scale, type GestureHandler, type GestureOf, type PointerState } from './state';

export function resizeDown(s: PointerState, e: RPointerEvent, node: CanvasNode): void {
  const { host } = s;
  if (e.button !== 0) return;
  e.preventDefault();
  host.select([node.id]);
  host.selectEdge(null);
  const start = resizeStart(node, host.measured());
  host.setResizing(node.id);
  s.begin({
    kind: 'resize',
    pointerId: e.pointerId,
    sx: e.clientX,
    sy: e.clientY,
    nodeId: node.id,
    start,
    last: start,
    before: host.history.capture(),
  });
}

function commitSize(s: PointerState, id: string, size: { w: number; h: number }, persist: boolean): void {
  s.host.facade.updateNodes(
    (nodes) =>
      nodes.map((n) => (n.id === id && (n.w !== size.w || n.h !== size.h) ? { ...n, w: size.w, h: size.h } : n)),
    { persist, reason: 'resize' },
  );
}

export const resizeGesture: GestureHandler<GestureOf<'resize'>> = {
  step(s, cur, _p, dx, dy) {
    const sc = scale(s);
    const size = resizedSize(cur.start, dx / sc, dy / sc);
    if (size.w === cur.last.w && size.h === cur.last.h) return;
    cur.last = size;
    commitSize(s, cur.nodeId, size, false);
  },

  release(s, cur, p) {
    const { host } = s;
    const sc = scale(s);
    const size = resizedSize(cur.start, (p.x - cur.sx) / sc, (p.y - cur.sy) / sc);
    host.setResizing(null);
    if (size.w === cur.start.w && size.h === cur.start.h && cur.last.w === cur.start.w && cur.last.h === cur.start.h)
      return;
    // The starting graph, captured at the press: the live commits already hold the new size.
    host.history.push(cur.before);
    commitSize(s, cur.nodeId, size, true);
  },

  abort(s, cur) {
    const { host } = s;
    if (cur.last.w !== cur.start.w || cur.last.h !== cur.start.h) {
      // The live size was committed as it went: put the starting one back.
      const n = nodeMapOf(cur.before.nodes).get(cur.nodeId);
      if (n)
        host.facade.updateNodes((nodes) => nodes.map((x) => (x.id === n.id ? { ...x, w: n.w, h: n.h } : x)), {
          persist: false,
          reason: 'resize-cancel',
        });
    }
    host.setResizing(null);
  },
};
