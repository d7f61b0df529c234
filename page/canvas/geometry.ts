/**
 * Viewport maths, framing, culling, level of detail and placement: plain
 * functions over numbers and records, so every rule is testable without a
 * document. The few DOM writers here only touch the elements they are given.
 */
import { hasNodeTitle, nodeTypeColor, nodeTypeH, nodeWidth } from '../document/kinds';
import { NODE_HEAD_H, type CanvasGroup, type CanvasNode } from '../document/model';

export interface Viewport {
  x: number;
  y: number;
  scale: number;
}
export interface Size {
  w: number;
  h: number;
}
export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}
/** An axis-aligned range; callers say whether it bounds edges or top-left corners. */
export interface Bounds {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}
export type MeasuredH = Readonly<Record<string, number>>;

export const ZOOM_STEP = 1.15;
export const ZOOM_MIN = 0.01;
export const ZOOM_MAX = 3;
export const LOD_NODE_PX = 64;
export const LOD_PLAIN_SCALE = 0.15;
export const LOD_PLAIN_EXIT = 0.18;
/** While plain, every node is judged at this scale. */
export const LOD_PLAIN_AS = 0.1;
export const CULL_MARGIN = 280;
export const WHEEL_BASE = 1.0015;
export const FIT_PAD = 28;
export const RESET_VIEW: Readonly<Viewport> = Object.freeze({ x: 40, y: 30, scale: 1 });

export const clampScale = (s: number): number => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, s));
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const fin = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The canvas size, with 800 × 600 standing in until it has been measured. */
export const sizeOr = (size: Partial<Size> | null | undefined): Size => ({ w: size?.w || 800, h: size?.h || 600 });

export function clientToWorld(cx: number, cy: number, rect: { left: number; top: number }, vp: Viewport): Viewport {
  const scale = vp.scale > 0 ? vp.scale : 1;
  return { x: (cx - rect.left - vp.x) / scale, y: (cy - rect.top - vp.y) / scale, scale };
}

const TRANSFORM_RE = /translate\(\s*(-?[\d.e+-]+)px\s*,\s*(-?[\d.e+-]+)px\s*\)\s*scale\(\s*(-?[\d.e+-]+)\s*\)/;

export function parseWorldTransform(text: unknown): Viewport {
  const m = typeof text === 'string' ? TRANSFORM_RE.exec(text) : null;
  if (!m) return { x: 0, y: 0, scale: 1 };
  const x = Number(m[1]);
  const y = Number(m[2]);
  const s = Number(m[3]);
  if (!Number.isFinite(x) || !Number.isFinite(y) || !Number.isFinite(s)) return { x: 0, y: 0, scale: 1 };
  return { x, y, scale: s > 0 ? s : 1 };
}

export const worldTransform = (vp: Viewport): string => `translate(${vp.x}px, ${vp.y}px) scale(${vp.scale})`;

/** Scales about a fixed canvas point; at a limit only the scale is rewritten. */
export function zoomAbout(vp: Viewport, nextScale: number, px: number, py: number): Viewport {
  const scale = clampScale(nextScale);
  const k = scale / vp.scale;
  if (k === 1) return { ...vp, scale };
  return { x: px - (px - vp.x) * k, y: py - (py - vp.y) * k, scale };
}

/** One zoom button press: about the canvas centre. */
export function zoomStep(vp: Viewport, size: Partial<Size> | null, dir: 'in' | 'out'): Viewport {
  const s = sizeOr(size);
  return zoomAbout(vp, dir === 'in' ? vp.scale * ZOOM_STEP : vp.scale / ZOOM_STEP, s.w / 2, s.h / 2);
}

/** One wheel event at a canvas point (pointer relative to the canvas). */
export function wheelZoom(vp: Viewport, deltaY: number, px: number, py: number): Viewport {
  return zoomAbout(vp, vp.scale * Math.pow(WHEEL_BASE, -deltaY), px, py);
}

/**
 * A remembered viewport is trusted only when it is whole and inside the zoom
 * limits; anything else (NaN from an old write, a hand-edited value) is
 * answered by fitting the board instead.
 */
export function storedViewport(v: unknown): Viewport | null {
  if (!v || typeof v !== 'object') return null;
  const { x, y, scale } = v as Record<string, unknown>;
  if (!fin(x) || !fin(y) || !fin(scale) || scale < ZOOM_MIN || scale > ZOOM_MAX) return null;
  return { x, y, scale };
}

// ---- grid options and DOM writers ----

export interface GridOptions {
  on: boolean;
  gap: number;
  size: number;
  color: string;
  style: 'dots' | 'lines' | 'blank';
}

export const edgeLayerSize = (size: Partial<Size> | null | undefined): Size => {
  const s = sizeOr(size);
  return { w: Math.max(1, Math.round(s.w)), h: Math.max(1, Math.round(s.h)) };
};

export function edgeLayerProps(size: Partial<Size> | null | undefined): {
  width: number;
  height: number;
  viewBox: string;
} {
  const s = edgeLayerSize(size);
  return { width: s.w, height: s.h, viewBox: `0 0 ${s.w} ${s.h}` };
}

export const edgeGroupTransform = (vp: Viewport): string => `translate(${vp.x},${vp.y}) scale(${vp.scale})`;

/** The hit layer's size and world transform, written without a render. */
export function applyEdgeLayerDom(svg: SVGSVGElement | null, size: Partial<Size> | null, vp: Viewport): void {
  if (!svg) return;
  const p = edgeLayerProps(size);
  if (svg.getAttribute('viewBox') !== p.viewBox) {
    svg.setAttribute('width', String(p.width));
    svg.setAttribute('height', String(p.height));
    svg.setAttribute('viewBox', p.viewBox);
  }
  svg.querySelector('g.qvu-edge-world')?.setAttribute('transform', edgeGroupTransform(vp));
}

type GridApplier = (el: HTMLElement, vp: Viewport, opts: GridOptions) => void;
let gridApplier: GridApplier | null = null;
/** The grid module registers its writer here, keeping this file free of canvas drawing. */
export function setGridApplier(fn: GridApplier): void {
  gridApplier = fn;
}

export function applyViewportDom(
  canvas: HTMLElement | null,
  _size: Partial<Size> | null,
  x: number,
  y: number,
  scale: number,
  grid?: GridOptions | null,
): void {
  if (!canvas) return;
  const vp = { x, y, scale };
  const world = canvas.querySelector<HTMLElement>('.qvu-world');
  if (world) world.style.transform = worldTransform(vp);
  canvas.querySelector('g.qvu-edge-world')?.setAttribute('transform', edgeGroupTransform(vp));
  const gridEl = canvas.querySelector<HTMLElement>('.qvu-grid');
  if (gridEl && grid && gridApplier) gridApplier(gridEl, vp, grid);
}

// ---- node boxes ----

/** Layout height: measured, else the fixed height, else the kind's. */
export function hOf(node: CanvasNode, measured?: MeasuredH | null): number {
  const m = measured?.[node.id];
  if (m) return m;
  return node.h || nodeTypeH(node.type);
}

export const nodeRect = (n: CanvasNode, measured?: MeasuredH | null): Rect => ({
  x: n.x,
  y: n.y,
  w: nodeWidth(n),
  h: hOf(n, measured),
});

/** Box of some nodes, grown upward for the title bar of the topmost one. */
export function boxOf(nodes: readonly CanvasNode[], measured?: MeasuredH | null): Bounds | null {
  if (!nodes.length) return null;
  let minX = Infinity,
    minY = Infinity,
    maxX = -Infinity,
    maxY = -Infinity;
  let top: CanvasNode | null = null;
  for (const n of nodes) {
    if (n.y < minY) {
      minY = n.y;
      top = n;
    }
    minX = Math.min(minX, n.x);
    maxX = Math.max(maxX, n.x + nodeWidth(n));
    maxY = Math.max(maxY, n.y + hOf(n, measured));
  }
  if (top && hasNodeTitle(top)) minY -= NODE_HEAD_H;
  return { minX, minY, maxX, maxY };
}

// ---- framing ----

export interface Insets {
  left: number;
  right: number;
  top: number;
  bottom: number;
  pending?: boolean;
}
export interface WindowSize {
  w: number;
  h: number;
}

/** The viewport that shows every node inside the insets, never enlarging past 100 %. */
export function fitViewport(
  nodes: readonly CanvasNode[],
  measured: MeasuredH | null,
  insets: Insets,
  win: WindowSize,
): Viewport {
  const box = boxOf(nodes, measured);
  if (!box) return { x: insets.left + FIT_PAD, y: insets.top + FIT_PAD, scale: 1 };
  const availW = Math.max(120, win.w - insets.left - insets.right - 2 * FIT_PAD);
  const availH = Math.max(120, win.h - insets.top - insets.bottom - 2 * FIT_PAD);
  const scale = clamp(
    Math.min(availW / Math.max(1, box.maxX - box.minX), availH / Math.max(1, box.maxY - box.minY)),
    ZOOM_MIN,
    1,
  );
  // Centred in the free area, so the space left over is shared on both sides instead of all below or right.
  const spareW = Math.max(0, availW - (box.maxX - box.minX) * scale) / 2;
  const spareH = Math.max(0, availH - (box.maxY - box.minY) * scale) / 2;
  return {
    x: insets.left + FIT_PAD + spareW - box.minX * scale,
    y: insets.top + FIT_PAD + spareH - box.minY * scale,
    scale,
  };
}

/**
 * Centres the selection in the space the rail and panels leave: `left` is
 * what they cover on the left, `top` the top inset.
 */
export function fitSelectionViewport(
  selected: readonly CanvasNode[],
  measured: MeasuredH | null,
  win: WindowSize,
  left: number,
  top: number,
): Viewport | null {
  const box = boxOf(selected, measured);
  if (!box) return null;
  const availW = Math.max(120, win.w - left - 2 * FIT_PAD);
  const availH = win.h - 2 * FIT_PAD;
  const bw = Math.max(1, box.maxX - box.minX);
  const bh = Math.max(1, box.maxY - box.minY);
  const scale = clamp(Math.min(availW / bw, availH / bh), ZOOM_MIN, 1.3);
  const cx = (box.minX + box.maxX) / 2;
  const cy = (box.minY + box.maxY) / 2;
  return { x: left + availW / 2 - cx * scale, y: top + availH / 2 - cy * scale, scale };
}

export function zoomToNodeTarget(node: CanvasNode, measured: MeasuredH | null, size: Partial<Size> | null): Viewport {
  const s = sizeOr(size);
  const w = nodeWidth(node);
  const h = hOf(node, measured);
  const scale = clamp((Math.min(s.w, s.h) * 0.62) / Math.max(w, h), 0.8, 2.5);
  return { x: s.w / 2 - (node.x + w / 2) * scale, y: s.h / 2 - (node.y + h / 2) * scale, scale };
}

export const easeOutCubic = (t: number): number => 1 - Math.pow(1 - t, 3);

export function lerpViewport(a: Viewport, b: Viewport, t: number): Viewport {
  const e = easeOutCubic(clamp(t, 0, 1));
  return { x: a.x + (b.x - a.x) * e, y: a.y + (b.y - a.y) * e, scale: a.scale + (b.scale - a.scale) * e };
}

// ---- culling and level of detail ----

/** World region that gets elements: the canvas in world units plus the margin; null while unknown. */
export function cullRectsOf(size: Partial<Size> | null | undefined, vp: Viewport): Rect[] | null {
  if (!size?.w || !size?.h || !(vp.scale > 0)) return null;
  const m = CULL_MARGIN;
  return [
    { x: -vp.x / vp.scale - m, y: -vp.y / vp.scale - m, w: size.w / vp.scale + 2 * m, h: size.h / vp.scale + 2 * m },
  ];
}

export const rectsOverlap = (a: Rect, b: Rect): boolean =>
  a.x < b.x + b.w && a.x + a.w > b.x && a.y < b.y + b.h && a.y + a.h > b.y;

export function nodeVisibleIn(
  node: CanvasNode,
  rects: readonly Rect[] | null,
  opts: { measured?: MeasuredH | null; keep?: ReadonlySet<string> } = {},
): boolean {
  if (!rects) return true;
  if (opts.keep?.has(node.id)) return true;
  const r = nodeRect(node, opts.measured);
  return rects.some((c) => rectsOverlap(r, c));
}

/** The plain state with its hysteresis: entered below 0.15, left only above 0.18. */
export function lodLowOf(wasLow: boolean, scale: number): boolean {
  return wasLow ? scale <= LOD_PLAIN_EXIT : scale < LOD_PLAIN_SCALE;
}

export type LodMode = 'full' | 'lite' | 'plain';

export function lodModeOf(
  vp: Pick<Viewport, 'scale'>,
  node: CanvasNode,
  widthOf: (n: CanvasNode) => number = nodeWidth,
  low = false,
): LodMode {
  if (node.type === 'relay') return 'full';
  const scale = low ? LOD_PLAIN_AS : vp.scale;
  if (scale < LOD_PLAIN_SCALE) return 'plain';
  if (scale * widthOf(node) < LOD_NODE_PX) return 'lite';
  return 'full';
}

export interface Point {
  x: number;
  y: number;
}

export function distToSeg(p: Point, a: Point, b: Point): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const len2 = dx * dx + dy * dy;
  const t = len2 > 0 ? clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0, 1) : 0;
  return Math.hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

/** A group's frame: members' boxes plus the automatic margin (room above for title bars and the bar) and the pad. */
export function groupBoxOf(
  group: CanvasGroup,
  byId: ReadonlyMap<string, CanvasNode>,
  measured?: MeasuredH | null,
): Rect | null {
  let minX = Infinity,
    minY = Infinity,
    maxX = -Infinity,
    maxY = -Infinity,
    count = 0;
  for (const id of group.memberIds) {
    const n = byId.get(id);
    if (!n) continue;
    count++;
    minX = Math.min(minX, n.x);
    minY = Math.min(minY, n.y);
    maxX = Math.max(maxX, n.x + nodeWidth(n));
    maxY = Math.max(maxY, n.y + hOf(n, measured));
  }
  if (count === 0) return null;
  const pad = group.pad ?? { t: 0, r: 0, b: 0, l: 0 };
  const x = minX - 28 - (pad.l || 0);
  const y = minY - 78 - (pad.t || 0);
  return { x, y, w: maxX + 28 + (pad.r || 0) - x, h: maxY + 28 + (pad.b || 0) - y };
}

/** Forgets heights of nodes that are gone; answers whether anything was removed. */
export function pruneMeasured(measured: Record<string, number>, nodes: readonly CanvasNode[]): boolean {
  const alive = new Set(nodes.map((n) => n.id));
  let removed = false;
  for (const id of Object.keys(measured))
    if (!alive.has(id)) {
      delete measured[id];
      removed = true;
    }
  return removed;
}

// ---- placement ----

export interface SpotOptions {
  gap?: number;
  rings?: number;
  bounds?: Bounds | null;
}
export interface Spot {
  x: number;
  y: number;
  snapped: boolean;
}

function collides(x: number, y: number, w: number, h: number, obstacles: readonly Rect[], gap: number): boolean {
  for (const o of obstacles) {
    if (x < o.x + o.w + gap && x + w + gap > o.x && y < o.y + o.h + gap && y + h + gap > o.y) return true;
  }
  return false;
}

const inBounds = (x: number, y: number, b: Bounds | null | undefined): boolean =>
  !b || (x >= b.minX - 0.5 && x <= b.maxX + 0.5 && y >= b.minY - 0.5 && y <= b.maxY + 0.5);

/** `bounds` limits the top-left corner of candidates. */
export function snapToFreeSpot(rect: Rect, obstacles: readonly Rect[], opts: SpotOptions = {}): Spot {
  const gap = opts.gap ?? 20;
  const rings = opts.rings ?? 8;
  const { x, y, w, h } = rect;
  if (!collides(x, y, w, h, obstacles, gap)) return { x, y, snapped: false };
  const cands: { x: number; y: number; inside: boolean; d: number; ax: number; ay: number }[] = [];
  for (let dy = -rings; dy <= rings; dy++) {
    for (let dx = -rings; dx <= rings; dx++) {
      if (dx === 0 && dy === 0) continue;
      const cx = x + dx * (w + gap);
      const cy = y + dy * (h + gap);
      cands.push({
        x: cx,
        y: cy,
        inside: inBounds(cx, cy, opts.bounds),
        d: Math.hypot(dx, dy),
        ax: Math.abs(dx),
        ay: Math.abs(dy),
      });
    }
  }
  cands.sort((a, b) => Number(b.inside) - Number(a.inside) || a.d - b.d || a.ax - b.ax || a.ay - b.ay);
  for (const c of cands)
    if (!collides(c.x, c.y, w, h, obstacles, gap)) return { x: Math.round(c.x), y: Math.round(c.y), snapped: true };
  let right = -Infinity;
  for (const o of obstacles) right = Math.max(right, o.x + o.w + gap);
  return { x: Number.isFinite(right) ? right : x, y, snapped: true };
}

const BESIDE_DIRS: readonly [number, number][] = [
  [1, 0],
  [0, 1],
  [-1, 0],
  [1, 1],
  [-1, 1],
  [1, -1],
  [-1, -1],
  [0, -1],
];

export function placeBeside(rect: Rect, obstacles: readonly Rect[], opts: SpotOptions = {}): Spot {
  const gap = opts.gap ?? 20;
  const rings = opts.rings ?? 6;
  const { x, y, w, h } = rect;
  let outside: Spot | null = null;
  for (let a = 1; a <= rings; a++) {
    for (const [dx, dy] of BESIDE_DIRS) {
      const cx = x + dx * (w + gap) * a;
      const cy = y + dy * (h + gap) * a;
      if (collides(cx, cy, w, h, obstacles, gap)) continue;
      if (inBounds(cx, cy, opts.bounds)) return { x: cx, y: cy, snapped: true };
      outside ??= { x: cx, y: cy, snapped: true };
    }
  }
  return outside ?? snapToFreeSpot({ x: x + w + gap, y, w, h }, obstacles, { gap, rings: 8, bounds: opts.bounds });
}

/** `bounds` is a region the whole rectangle should stay in. */
export function clampIntoBounds(rect: Rect, b: Bounds): Point {
  return {
    x: Math.round(clamp(rect.x, b.minX, Math.max(b.minX, b.maxX - rect.w))),
    y: Math.round(clamp(rect.y, b.minY, Math.max(b.minY, b.maxY - rect.h))),
  };
}

/** A top-left seed turned into the centre seed of a node of that size. */
export const seedFromTopLeft = (p: Point, w: number, h: number): Point => ({ x: p.x + w / 2, y: p.y + h / 2 });

export const wantsDefaultSpot = (x: unknown, y: unknown): boolean => !fin(x) || !fin(y);

/** The world region the canvas shows. */
export function visibleWorld(vp: Viewport, size: Partial<Size> | null): Bounds {
  const s = sizeOr(size);
  return {
    minX: -vp.x / vp.scale,
    minY: -vp.y / vp.scale,
    maxX: (s.w - vp.x) / vp.scale,
    maxY: (s.h - vp.y) / vp.scale,
  };
}

// ---- minimap ----

export const MINIMAP_W = 132;
export const MINIMAP_H = 88;
const MINIMAP_PAD = 5;

export interface MinimapLayout {
  m: number;
  ox: number;
  oy: number;
  minX: number;
  minY: number;
  nodes: { id: string; x: number; y: number; w: number; h: number; color: string }[];
  view: Rect;
}

/** How the board maps into the minimap: its scale and offsets, without the node list. */
export type MinimapFrame = Pick<MinimapLayout, 'm' | 'ox' | 'oy' | 'minX' | 'minY'>;

export function minimapFrame(nodes: readonly CanvasNode[], measured: MeasuredH | null): MinimapFrame {
  let minX = 0,
    minY = 0,
    maxX = 1,
    maxY = 1;
  for (const n of nodes) {
    if (n.x < minX) minX = n.x;
    if (n.y < minY) minY = n.y;
    const r = n.x + nodeWidth(n);
    if (r > maxX) maxX = r;
    const b = n.y + hOf(n, measured);
    if (b > maxY) maxY = b;
  }
  const bw = maxX - minX;
  const bh = maxY - minY;
  const m = Math.min((MINIMAP_W - 2 * MINIMAP_PAD) / bw, (MINIMAP_H - 2 * MINIMAP_PAD) / bh);
  return { m, ox: (MINIMAP_W - bw * m) / 2, oy: (MINIMAP_H - bh * m) / 2, minX, minY };
}

/** The viewport's rectangle on the minimap. */
export function minimapView(f: MinimapFrame, vp: Viewport, size: Partial<Size> | null): Rect {
  const s = sizeOr(size);
  return {
    x: f.ox + (-vp.x / vp.scale - f.minX) * f.m,
    y: f.oy + (-vp.y / vp.scale - f.minY) * f.m,
    w: Math.max(4, (s.w / vp.scale) * f.m),
    h: Math.max(4, (s.h / vp.scale) * f.m),
  };
}

export function minimapLayout(
  nodes: readonly CanvasNode[],
  measured: MeasuredH | null,
  vp: Viewport,
  size: Partial<Size> | null,
): MinimapLayout {
  const f = minimapFrame(nodes, measured);
  const { m, ox, oy, minX, minY } = f;
  const out = nodes.map((n) => ({
    id: n.id,
    x: ox + (n.x - minX) * m,
    y: oy + (n.y - minY) * m,
    w: Math.max(3, nodeWidth(n) * m),
    h: Math.max(3, hOf(n, measured) * m),
    color: nodeTypeColor(n.type),
  }));
  return { ...f, nodes: out, view: minimapView(f, vp, size) };
}

/** A minimap point back in world units. */
export const minimapToWorld = (
  l: Pick<MinimapLayout, 'm' | 'ox' | 'oy' | 'minX' | 'minY'>,
  px: number,
  py: number,
): Point => ({ x: l.minX + (px - l.ox) / l.m, y: l.minY + (py - l.oy) / l.m });

/** Centres the viewport on a world point, keeping the scale. */
export function centreOn(vp: Viewport, size: Partial<Size> | null, p: Point): Viewport {
  const s = sizeOr(size);
  return { x: s.w / 2 - p.x * vp.scale, y: s.h / 2 - p.y * vp.scale, scale: vp.scale };
}
