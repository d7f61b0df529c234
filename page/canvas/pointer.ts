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
import type { MouseEvent as RMouseEvent, PointerEvent as RPointerEvent } from 'react';
import { canvasActions } from './actions';
import { dispatchHotkey, hotkeyReleased } from './hotkeys';
import type { CanvasNode } from '../document/model';
import type { CardEntryPoints } from './nodes';
import { connectGesture, portDown } from './pointer/connect';
import { dragGesture, pressGroup, pressNode } from './pointer/drag';
import { frameResizeGesture, startFrameResize } from './pointer/frameResize';
import { marqueeGesture, startMarquee } from './pointer/marquee';
import { panGesture, startPan } from './pointer/pan';
import { resizeDown, resizeGesture } from './pointer/resize';
import {
  isTextField,
  publishCandidate,
  toWorld,
  type CanvasPointer,
  type Gesture,
  type GestureHandler,
  type GestureOf,
  type PointerHost,
  type PointerState,
} from './pointer/state';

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

const CONTROL_SEL =
  'input, textarea, select, button, .qvu-port, .qvu-resize, [contenteditable="true"], .qvu-img-url, .qvu-task-count, .qvu-title-input';
const TEXT_KINDS = new Set(['prompt', 'textout', 'llm', 'combine', 'batch']);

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

  // ---- presses on the canvas itself: empty space, group frames, middle button ----

  const onCanvasDown = (e: PointerEvent) => {
    const t = e.target as Element;
    if (e.button === 1) {
      e.preventDefault();
      host.select([]);
      host.selectEdge(null);
      startPan(s, e);
      return;
    }
    if (e.button !== 0) return;
    // A field on the canvas (a group's name) takes its own presses.
    if (t.closest('.qvu-node, .qvu-minimap, .qvu-edge-hit') || isTextField(t)) return;
    if (s.spaceDown || (host.tool() === 'pan' && !t.closest('.qvu-group'))) {
      host.select([]);
      startPan(s, e);
      return;
    }
    const handle = t.closest('.qvu-group-handle') as HTMLElement | null;
    const frameEl = t.closest('.qvu-group') as HTMLElement | null;
    if (frameEl) {
      const gr = host.graph().groups.find((x) => x.id === frameEl.dataset.groupId);
      if (gr) {
        if (handle) startFrameResize(s, e, gr, handle);
        else pressGroup(s, e, gr);
        return;
      }
    }
    startMarquee(s, e);
  };

  const onContextMenu = (e: MouseEvent) => {
    e.preventDefault();
    if (s.g) return;
    const nodeEl = (e.target as Element).closest('.qvu-node') as HTMLElement | null;
    const nodeId = nodeEl?.dataset.nodeId ?? null;
    if (nodeId && !host.selection().includes(nodeId)) {
      host.select([nodeId]);
      host.selectEdge(null);
    }
    host.openContextMenu({
      client: { x: e.clientX, y: e.clientY },
      world: toWorld(s, e.clientX, e.clientY),
      nodeId,
    });
  };

  // ---- presses on cards ----

  function nodePress(e: RPointerEvent, node: CanvasNode, head: boolean): void {
    if (e.button !== 0) return;
    e.stopPropagation();
    if (s.spaceDown) {
      startPan(s, e);
      return;
    }
    if (!head && (e.target as Element).closest(CONTROL_SEL)) {
      host.select([node.id]);
      host.selectEdge(null);
      return;
    }
    pressNode(s, e, node, head);
  }

  const entry: CardEntryPoints = {
    headDown: (e, node) => nodePress(e, node, true),
    bodyDown: (e, node) => nodePress(e, node, false),
    portDown: (e, node, dir, batchSrcId) => portDown(s, e, node, dir, batchSrcId),
    resizeDown: (e, node) => resizeDown(s, e, node),
    headDoubleClick: (_e: RMouseEvent, node) => host.zoomToNode(node.id),
    titleDoubleClick: (_e: RMouseEvent, node) => host.editTitle(node.id),
    bodyDoubleClick(e: RMouseEvent, node) {
      if ((e.target as Element).closest(CONTROL_SEL) || (e.target as Element).closest('.qvu-node-head')) return;
      if (TEXT_KINDS.has(node.type)) host.editBody(node);
      else if (node.type === 'ref' || node.type === 'out') canvasActions().openImagePreview(node.id);
    },
  };

  // ---- keys ----

  const onKeyDown = (e: KeyboardEvent) => {
    if (isTextField(e.target)) return;
    const b = host.bindings();
    dispatchHotkey(e, b, {
      ...host.hotkeys(),
      cancel: () => {
        if (s.g) {
          abort();
          return true;
        }
        return host.closeTransient();
      },
      pan: () => {
        s.spaceDown = true;
      },
      detach: () => {
        s.altDown = true;
      },
    });
  };

  const onKeyUp = (e: KeyboardEvent) => {
    const b = host.bindings();
    if (hotkeyReleased(e, b.pan) || e.code === 'Space') s.spaceDown = false;
    if (hotkeyReleased(e, b.detach) || e.key === 'Alt') {
      s.altDown = false;
      if (s.g?.kind === 'move' && s.last && !s.last.alt) publishCandidate(s, null);
    }
  };

  const onBlur = () => {
    s.spaceDown = false;
    s.altDown = false;
    abort();
  };

  const onInput = (e: Event) => {
    if (isTextField(e.target)) host.noteTyping();
  };

  const { canvas } = s;
  // One table for attaching and detaching, so the two can never disagree.
  const listeners: [EventTarget | null, string, (e: never) => void, boolean?][] = [
    [canvas, 'pointerdown', onCanvasDown],
    [canvas, 'contextmenu', onContextMenu],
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
    entry,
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
