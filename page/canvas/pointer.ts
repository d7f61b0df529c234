/**
 * Pointer and keyboard input on the canvas: one gesture at a time (press,
 * marquee, node and frame drags, resizes, connections, pan), followed through
 * window listeners so it continues outside the canvas. Moves are coalesced to
 * one update per animation frame; only the release commits.
 *
 * Listeners are attached once for the life of the view and read everything
 * through the host, which answers from refs: re-attaching on each selection
 * change would cost frames in the middle of a marquee.
 *
 * Each gesture's press, frame update, release and cancel live in its own file
 * under pointer/; this one routes the events to them.
 */
import { connectGesture } from './pointer/connect';
import { dragGesture } from './pointer/drag';
import { frameResizeGesture } from './pointer/frameResize';
import { blur, input, keyDown, keyUp } from './pointer/keys';
import { marqueeGesture } from './pointer/marquee';
import { panGesture } from './pointer/pan';
import { canvasDoubleClick, canvasDown, cardEntry, contextMenu } from './pointer/presses';
import { resizeGesture } from './pointer/resize';
import type { CanvasPointer, Gesture, GestureHandler, GestureOf, PointerHost, PointerState } from './pointer/state';

export { isTextField, type CanvasPointer, type CanvasTool, type PointerHost } from './pointer/state';

const HANDLERS: { [K in Gesture['kind']]: GestureHandler<GestureOf<K>> } = {
  pan: panGesture,
  move: dragGesture,
  resize: resizeGesture,
  groupResize: frameResizeGesture,
  conn: connectGesture,
  box: marqueeGesture,
};
const handlerOf = (g: Gesture) => HANDLERS[g.kind] as GestureHandler<Gesture>;

export function attachCanvasPointer(host: PointerHost): CanvasPointer {
  const s: PointerState = {
    host,
    canvas: host.canvas(),
    g: null,
    frame: 0,
    last: null,
    spaceDown: false,
    altDown: false,
    candidate: null,
    begin,
    abort,
  };

  function step(): void {
    s.frame = 0;
    const cur = s.g;
    const p = s.last;
    if (!cur || !p) return;
    handlerOf(cur).step(s, cur, p, p.x - cur.sx, p.y - cur.sy);
  }

  function schedule(e: PointerEvent): void {
    s.last = { x: e.clientX, y: e.clientY, alt: e.altKey };
    if (!s.frame) s.frame = requestAnimationFrame(step);
  }

  const onMove = (e: PointerEvent) => {
    if (!s.g || e.pointerId !== s.g.pointerId) return;
    schedule(e);
  };

  function abort(): void {
    const cur = s.g;
    if (!cur) return;
    if (s.frame) {
      cancelAnimationFrame(s.frame);
      s.frame = 0;
    }
    s.g = null;
    s.last = null;
    handlerOf(cur).abort(s, cur);
  }

  const onUp = (e: PointerEvent) => {
    const cur = s.g;
    if (!cur || e.pointerId !== cur.pointerId) return;
    if (s.frame) {
      cancelAnimationFrame(s.frame);
      s.frame = 0;
    }
    const p = { x: e.clientX, y: e.clientY, alt: e.altKey };
    s.g = null;
    s.last = null;
    handlerOf(cur).release(s, cur, p);
  };

  const onCancel = (e: PointerEvent) => {
    if (s.g && e.pointerId === s.g.pointerId) abort();
  };

  function begin(next: Gesture): void {
    if (s.g) abort();
    s.g = next;
    s.last = null;
  }

  const onCanvasDown = (e: PointerEvent) => canvasDown(s, e);
  const onContextMenu = (e: MouseEvent) => contextMenu(s, e);
  const onDoubleClick = (e: MouseEvent) => canvasDoubleClick(s, e);
  const onKeyDown = (e: KeyboardEvent) => keyDown(s, e);
  const onKeyUp = (e: KeyboardEvent) => keyUp(s, e);
  const onBlur = () => blur(s);
  const onInput = (e: Event) => input(s, e);

  const { canvas } = s;
  // One table for attaching and detaching, so the two can never disagree.
  const listeners: [EventTarget | null, string, (e: never) => void, boolean?][] = [
    [canvas, 'pointerdown', onCanvasDown],
    [canvas, 'contextmenu', onContextMenu],
    [canvas, 'dblclick', onDoubleClick],
    [window, 'pointermove', onMove],
    [window, 'pointerup', onUp],
    [window, 'pointercancel', onCancel],
    [window, 'keydown', onKeyDown],
    [window, 'keyup', onKeyUp],
    [window, 'blur', onBlur],
    [window, 'input', onInput, true],
  ];
  for (const [target, type, fn, capture] of listeners) target?.addEventListener(type, fn as EventListener, capture);

  return {
    entry: cardEntry(s),
    busy: () => s.g !== null,
    abort,
    held: () => ({ pan: s.spaceDown, detach: s.altDown }),
    detach() {
      abort();
      if (s.frame) cancelAnimationFrame(s.frame);
      for (const [target, type, fn, capture] of listeners)
        target?.removeEventListener(type, fn as EventListener, capture);
    },
  };
}
