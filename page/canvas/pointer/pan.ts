/** Panning: the middle button, the hand tool, or the primary button with the pan key held. */
import type { PointerEvent as RPointerEvent } from 'react';
import type { GestureHandler, GestureOf, PointerState } from './state';

export function startPan(s: PointerState, e: PointerEvent | RPointerEvent): void {
  s.begin({ kind: 'pan', pointerId: e.pointerId, sx: e.clientX, sy: e.clientY, start: { ...s.host.live() } });
}

export const panGesture: GestureHandler<GestureOf<'pan'>> = {
  step(s, cur, _p, dx, dy) {
    s.host.panTo({ x: cur.start.x + dx, y: cur.start.y + dy, scale: cur.start.scale }, cur.start);
  },
  release(s, cur, p) {
    s.host.panEnd({ x: cur.start.x + p.x - cur.sx, y: cur.start.y + p.y - cur.sy, scale: cur.start.scale });
  },
  abort(s, cur) {
    s.host.panEnd(cur.start);
  },
};
