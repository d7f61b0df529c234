/**
 * Stand-in pointer handling until the canvas gets its full gesture set
 * (marquee, connections, resizing, menus, keys): panning with the middle
 * button or with Space held, pressing a node to select it, and dragging
 * nodes by the title bar or the body. Moves are applied straight to the DOM
 * and committed once on release.
 */
import type { PointerEvent as RPointerEvent, MouseEvent as RMouseEvent } from 'react';
import type { Viewport } from './geometry';
import type { CanvasNode } from './model';
import type { CardEntryPoints } from './nodes';

export interface InterimPointerHost {
  canvas(): HTMLElement | null;
  live(): Viewport;
  /** Applies a viewport to the DOM during a pan; `panStart` is the viewport the pan began at. */
  panTo(vp: Viewport, panStart: Viewport): void;
  panEnd(vp: Viewport): void;
  selection(): readonly string[];
  select(ids: readonly string[]): void;
  selectEdge(id: string | null): void;
  nodeById(id: string): CanvasNode | undefined;
  /** Moves nodes in the DOM only. */
  dragMove(positions: ReadonlyMap<string, { x: number; y: number }>): void;
  /** Ends a drag: commits the positions (null aborts). */
  dragEnd(positions: ReadonlyMap<string, { x: number; y: number }> | null): void;
  zoomToNode(id: string): void;
}

const DRAG_THRESHOLD = 4;

export function attachInterimPointer(host: InterimPointerHost): { entry: CardEntryPoints; detach(): void } {
  let spaceDown = false;
  let gesture: null | { kind: 'pan'; start: Viewport; sx: number; sy: number; id: number }
    | { kind: 'drag'; starts: Map<string, { x: number; y: number }>; sx: number; sy: number; active: boolean; id: number } = null;
  let frame = 0;
  let lastMove: { x: number; y: number } | null = null;

  function onMoveFrame() {
    frame = 0;
    const g = gesture;
    const p = lastMove;
    if (!g || !p) return;
    const dx = p.x - g.sx;
    const dy = p.y - g.sy;
    if (g.kind === 'pan') {
      host.panTo({ x: g.start.x + dx, y: g.start.y + dy, scale: g.start.scale }, g.start);
      return;
    }
    if (!g.active) {
      if (Math.hypot(dx, dy) <= DRAG_THRESHOLD) return;
      g.active = true;
    }
    host.dragMove(positionsOf(g.starts, dx, dy));
  }

  const positionsOf = (starts: Map<string, { x: number; y: number }>, dx: number, dy: number) => {
    const s = host.live().scale || 1;
    const out = new Map<string, { x: number; y: number }>();
    for (const [id, p] of starts) out.set(id, { x: Math.round(p.x + dx / s), y: Math.round(p.y + dy / s) });
    return out;
  };

  const onMove = (e: PointerEvent) => {
    if (!gesture || e.pointerId !== gesture.id) return;
    lastMove = { x: e.clientX, y: e.clientY };
    if (!frame) frame = requestAnimationFrame(onMoveFrame);
  };

  const finish = (commit: boolean) => (e: PointerEvent | null) => {
    const g = gesture;
    if (!g || (e && e.pointerId !== g.id)) return;
    if (frame) { cancelAnimationFrame(frame); frame = 0; }
    if (e) lastMove = { x: e.clientX, y: e.clientY };
    gesture = null;
    const p = lastMove ?? { x: g.sx, y: g.sy };
    if (g.kind === 'pan') {
      host.panEnd(commit ? { x: g.start.x + p.x - g.sx, y: g.start.y + p.y - g.sy, scale: g.start.scale } : g.start);
    } else if (g.active) {
      host.dragEnd(commit ? positionsOf(g.starts, p.x - g.sx, p.y - g.sy) : null);
    }
    lastMove = null;
  };
  const onUp = finish(true);
  const onCancel = finish(false);

  function startNodePress(e: RPointerEvent, node: CanvasNode, immediate: boolean) {
    if (e.button !== 0 || spaceDown) return;
    e.stopPropagation();
    const target = e.target as HTMLElement;
    if (target.closest('input, textarea, select, button, .qvu-port, .qvu-resize, [contenteditable="true"]')) {
      host.select([node.id]);
      return;
    }
    const prev = host.selection();
    let ids: readonly string[];
    if (e.shiftKey || e.metaKey || e.ctrlKey) ids = prev.includes(node.id) ? prev.filter((id) => id !== node.id) : [...prev, node.id];
    else ids = prev.includes(node.id) ? prev : [node.id];
    host.select(ids);
    host.selectEdge(null);
    const starts = new Map<string, { x: number; y: number }>();
    for (const id of ids) {
      const n = host.nodeById(id);
      if (n) starts.set(id, { x: n.x, y: n.y });
    }
    if (!starts.size) return;
    gesture = { kind: 'drag', starts, sx: e.clientX, sy: e.clientY, active: immediate, id: e.pointerId };
    lastMove = null;
  }

  const onCanvasDown = (e: PointerEvent) => {
    const t = e.target as HTMLElement;
    if (t.closest('.qvu-node, .qvu-minimap, .qvu-edge-hit, .qvu-group-bar')) return;
    if (e.button === 1 || (e.button === 0 && spaceDown)) {
      e.preventDefault();
      host.select([]);
      host.selectEdge(null);
      gesture = { kind: 'pan', start: host.live(), sx: e.clientX, sy: e.clientY, id: e.pointerId };
      lastMove = null;
    } else if (e.button === 0) {
      host.select([]);
      host.selectEdge(null);
    }
  };

  const isField = (t: EventTarget | null) => t instanceof HTMLElement && !!t.closest('input, textarea, select, [contenteditable="true"]');
  const onKeyDown = (e: KeyboardEvent) => { if (e.code === 'Space' && !isField(e.target)) { spaceDown = true; e.preventDefault(); } };
  const onKeyUp = (e: KeyboardEvent) => { if (e.code === 'Space') spaceDown = false; };
  const onBlur = () => { spaceDown = false; onCancel(null); };

  const canvas = host.canvas();
  canvas?.addEventListener('pointerdown', onCanvasDown);
  window.addEventListener('pointermove', onMove);
  window.addEventListener('pointerup', onUp);
  window.addEventListener('pointercancel', onCancel);
  window.addEventListener('keydown', onKeyDown);
  window.addEventListener('keyup', onKeyUp);
  window.addEventListener('blur', onBlur);

  const entry: CardEntryPoints = {
    headDown: (e, node) => startNodePress(e, node, true),
    bodyDown: (e, node) => startNodePress(e, node, false),
    headDoubleClick: (_e: RMouseEvent, node) => host.zoomToNode(node.id),
  };

  return {
    entry,
    detach() {
      if (frame) cancelAnimationFrame(frame);
      canvas?.removeEventListener('pointerdown', onCanvasDown);
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onUp);
      window.removeEventListener('pointercancel', onCancel);
      window.removeEventListener('keydown', onKeyDown);
      window.removeEventListener('keyup', onKeyUp);
      window.removeEventListener('blur', onBlur);
    },
  };
}
