/**
 * Where new, dropped and duplicated nodes go. The rules work in world units;
 * the panels that cover the canvas come in as screen rectangles, read by the
 * caller at the moment of use.
 */
import { defaultNodeBoxWidth, hasNodeTitle, nodeTypeH, nodeWidth } from '../document/kinds';
import { NODE_HEAD_H, type CanvasNode } from '../document/model';
import {
  boxOf,
  nodeRect,
  placeBeside,
  rectsOverlap,
  sizeOr,
  snapToFreeSpot,
  visibleWorld,
  type Bounds,
  type Insets,
  type MeasuredH,
  type Point,
  type Rect,
  type Size,
  type Viewport,
} from './geometry';

export interface PlaceContext {
  vp: Viewport;
  size: Partial<Size> | null;
  /** The canvas element's client position. */
  canvasRect: { left: number; top: number };
  nodes: readonly CanvasNode[];
  measured?: MeasuredH | null;
  /** Screen rectangles of panels over the canvas. */
  panels?: readonly Rect[];
  insets?: Insets;
}

export const FIND_SPOT_PANELS = [
  // The canvas's own overlays: a node placed under them could not be seen or grabbed.
  '.qvu-toolbar-bottom',
  '.qvu-minimap',
  '.qvu-dock',
  '.qvu-fullmask',
  '.qvu-navrail',
  '.qvu-plugin-page',
  '.qvu-lib',
  '.qvu-lib-embedded',
];
export const DROP_PANELS = ['.qvu-fullmask', '.qvu-navrail', '.qvu-plugin-page', '.qvu-lib', '.qvu-lib-embedded'];

/** Screen rectangles of the visible panels matching the selectors (each larger than 4 × 4). */
export function panelRects(selectors: readonly string[], doc: Document = document): Rect[] {
  const out: Rect[] = [];
  for (const el of doc.querySelectorAll(selectors.join(','))) {
    const r = el.getBoundingClientRect();
    if (r.width > 4 && r.height > 4) out.push({ x: r.left, y: r.top, w: r.width, h: r.height });
  }
  return out;
}

/** A new node's box: the width it is created with (a relay is always 72) and its height. */
const kindSize = (kind: string) => ({
  w: nodeWidth({ type: kind, w: defaultNodeBoxWidth({ type: kind }) }),
  h: nodeTypeH(kind),
});
/** The title bar sits above the box; it must be free and on screen too. */
const headOf = (kind: string) => (hasNodeTitle({ type: kind }) ? NODE_HEAD_H : 0);

function toScreen(r: Rect, ctx: PlaceContext): Rect {
  const s = ctx.vp.scale;
  return {
    x: ctx.canvasRect.left + ctx.vp.x + r.x * s,
    y: ctx.canvasRect.top + ctx.vp.y + r.y * s,
    w: r.w * s,
    h: r.h * s,
  };
}

function toWorld(r: Rect, ctx: PlaceContext): Rect {
  const s = ctx.vp.scale;
  return {
    x: (r.x - ctx.canvasRect.left - ctx.vp.x) / s,
    y: (r.y - ctx.canvasRect.top - ctx.vp.y) / s,
    w: r.w / s,
    h: r.h / s,
  };
}

export function findSpot(kind: string, ctx: PlaceContext, seedIn?: Point | null, topLeft = false): Point {
  const { w, h } = kindSize(kind);
  const vis = visibleWorld(ctx.vp, ctx.size);
  const panels = ctx.panels ?? [];
  let seed: Point = seedIn
    ? topLeft
      ? { x: seedIn.x + w / 2, y: seedIn.y + h / 2 }
      : seedIn
    : { x: (vis.minX + vis.maxX) / 2, y: (vis.minY + vis.maxY) / 2 };
  const seedScreen = toScreen({ x: seed.x, y: seed.y, w: 0, h: 0 }, ctx);
  const under = panels.find(
    (p) => seedScreen.x >= p.x && seedScreen.x <= p.x + p.w && seedScreen.y >= p.y && seedScreen.y <= p.y + p.h,
  );
  if (under) seed = { x: toWorld({ x: under.x + under.w + 40, y: seedScreen.y, w: 0, h: 0 }, ctx).x, y: seed.y };
  const head = headOf(kind);
  const rects = ctx.nodes.map((n) => {
    const r = nodeRect(n, ctx.measured);
    return hasNodeTitle(n) ? { ...r, y: r.y - NODE_HEAD_H, h: r.h + NODE_HEAD_H } : r;
  });
  const free = (x: number, y: number): boolean => {
    const r = { x, y: y - head, w, h: h + head };
    if (rects.some((o) => rectsOverlap(r, o))) return false;
    const sr = toScreen(r, ctx);
    return !panels.some((p) => rectsOverlap(sr, p));
  };
  const cands: Point[] = [];
  for (let row = -2; row <= 6; row++) {
    for (let col = -3; col <= 3; col++) {
      cands.push({ x: Math.round(seed.x - w / 2 + col * (w + 20)), y: Math.round(seed.y - h / 2 + row * (h + 20)) });
    }
  }
  const dist = (p: Point) => Math.abs(p.x - seed.x) + Math.abs(p.y - seed.y);
  cands.sort((a, b) => dist(a) - dist(b)); // stable: ties keep generation order
  for (const c of cands) {
    const inside = c.x >= vis.minX && c.y - head >= vis.minY && c.x + w <= vis.maxX && c.y + h <= vis.maxY;
    if (inside && free(c.x, c.y)) return c;
  }
  for (let y = vis.minY + head; y + h <= vis.maxY; y += h + head + 20) {
    for (let x = vis.minX; x + w <= vis.maxX; x += w + 20)
      if (free(x, y)) return { x: Math.round(x), y: Math.round(y) };
  }
  return { x: seed.x - w / 2, y: seed.y - h / 2 };
}

export function placeAtDrop(kind: string, x: number, y: number, ctx: PlaceContext): Point {
  if (!Number.isFinite(x) || !Number.isFinite(y)) return { x, y };
  const { w, h } = kindSize(kind);
  const vis = visibleWorld(ctx.vp, ctx.size);
  const obstacles = [
    ...ctx.nodes.map((n) => nodeRect(n, ctx.measured)),
    ...(ctx.panels ?? []).map((p) => toWorld(p, ctx)),
  ];
  const bounds: Bounds = { minX: vis.minX, minY: vis.minY, maxX: vis.maxX - w, maxY: vis.maxY - h };
  const s = snapToFreeSpot({ x, y, w, h }, obstacles, { gap: 20, bounds });
  return { x: s.x, y: s.y };
}

export interface CopyOffset {
  dx: number;
  dy: number;
  pan: Viewport | null;
}

/** Offset for a duplicate of the nodes, and the pan that brings it into view when it lands off screen. */
export function copyOffset(copied: readonly CanvasNode[], ctx: PlaceContext): CopyOffset | null {
  const box = boxOf(copied, ctx.measured);
  if (!box) return null;
  const s = ctx.vp.scale;
  const gap = Math.max(16, Math.round(56 / s));
  const ins = ctx.insets ?? { left: 0, right: 0, top: 0, bottom: 0 };
  const size = sizeOr(ctx.size);
  const margin = 24;
  const bw = box.maxX - box.minX;
  const bh = box.maxY - box.minY;
  const inner = {
    minX: (ins.left + margin - ctx.vp.x) / s,
    minY: (ins.top + margin - ctx.vp.y) / s,
    maxX: (size.w - ins.right - margin - ctx.vp.x) / s,
    maxY: (size.h - ins.bottom - margin - ctx.vp.y) / s,
  };
  const bounds: Bounds = { minX: inner.minX, minY: inner.minY, maxX: inner.maxX - bw, maxY: inner.maxY - bh };
  const placed = placeBeside(
    { x: box.minX, y: box.minY, w: bw, h: bh },
    ctx.nodes.map((n) => nodeRect(n, ctx.measured)),
    { gap, bounds },
  );
  const dx = placed.x - box.minX;
  const dy = placed.y - box.minY;
  // The copy's screen box; pan only when none of it is inside the margin.
  const sx0 = ctx.vp.x + placed.x * s,
    sy0 = ctx.vp.y + placed.y * s;
  const sx1 = sx0 + bw * s,
    sy1 = sy0 + bh * s;
  const outside = sx1 < margin || sx0 > size.w - margin || sy1 < margin || sy0 > size.h - margin;
  let pan: Viewport | null = null;
  if (outside) {
    const px = sx1 < margin ? margin - sx0 : sx0 > size.w - margin ? size.w - margin - sx1 : 0;
    const py = sy1 < margin ? margin - sy0 : sy0 > size.h - margin ? size.h - margin - sy1 : 0;
    pan = { x: ctx.vp.x + px, y: ctx.vp.y + py, scale: s };
  }
  return { dx, dy, pan };
}

export interface CanvasBridgeLike {
  canvasElement(): HTMLElement | null;
  liveViewport(): Viewport;
}

/** The world point under the canvas centre, minus half the size; null without a canvas. */
export function promptCenterSpot(bridge: CanvasBridgeLike | null | undefined, w: number, h: number): Point | null {
  const el = bridge?.canvasElement();
  if (!el) return null;
  const vp = bridge!.liveViewport();
  const r = el.getBoundingClientRect();
  return { x: (r.width / 2 - vp.x) / vp.scale - w / 2, y: (r.height / 2 - vp.y) / vp.scale - h / 2 };
}
