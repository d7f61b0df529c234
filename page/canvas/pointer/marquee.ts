/** The marquee from empty canvas: replaces, adds to or toggles the selection by the modifiers held. */
import { marqueeModeOf, marqueeSelection, screenRectToWorld } from '../gestures';
import { canvasRect, type GestureHandler, type GestureOf, type PointerState } from './state';

type Box = GestureOf<'box'>;

export function startMarquee(s: PointerState, e: PointerEvent): void {
  const { host } = s;
  const mode = marqueeModeOf(e);
  host.selectEdge(null);
  if (mode === 'replace') host.select([]);
  s.begin({
    kind: 'box',
    pointerId: e.pointerId,
    sx: e.clientX,
    sy: e.clientY,
    mode,
    start: mode === 'replace' ? [] : [...host.selection()],
  });
  // Captured, the moves go to the canvas without hit-testing the cards and edge paths under the
  // pointer (tens of milliseconds a move with hundreds in view); released with the button.
  try {
    s.canvas?.setPointerCapture(e.pointerId);
  } catch {
    /* a pointer already gone is not captured */
  }
}

function marqueeResult(s: PointerState, cur: Box, p: { x: number; y: number }): string[] {
  const rect = screenRectToWorld({ x: cur.sx, y: cur.sy }, p, canvasRect(s), s.host.live());
  const hits = rect.w > 0 && rect.h > 0 ? s.host.nodesIn(rect).map((n) => n.id) : [];
  return marqueeSelection(cur.mode, cur.start, hits);
}

// The selection follows the marquee live on the cards; rendering the view
// for each frame's selection would cost a frame per step on a large board.
const applyMarquee = (s: PointerState, cur: Box, p: { x: number; y: number }) =>
  s.host.previewSelection(marqueeResult(s, cur, p));

export const marqueeGesture: GestureHandler<Box> = {
  step(s, cur, p, dx, dy) {
    const r = canvasRect(s);
    s.host.setMarquee({
      x: Math.min(cur.sx, p.x) - r.left,
      y: Math.min(cur.sy, p.y) - r.top,
      w: Math.abs(dx),
      h: Math.abs(dy),
    });
    applyMarquee(s, cur, p);
  },

  release(s, cur, p) {
    const final = marqueeResult(s, cur, p);
    s.host.setMarquee(null);
    s.host.previewSelection(final);
    s.host.commitMarquee(final);
  },

  abort(s, cur) {
    s.host.setMarquee(null);
    s.host.previewSelection(cur.start);
    s.host.select(cur.start);
  },
};
