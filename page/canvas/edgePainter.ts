/**
 * Paints every edge on one 2D surface. Curves are kept per edge and reused
 * while both endpoint records (and their heights) are the same objects, and
 * edges whose curve box lies outside the visible region are skipped, so a
 * frame costs about the visible edges rather than the board.
 *
 * It also rings the selected cards drawn reduced (zoomed out): a ring of
 * screen pixels stays visible where a card's own would be a fraction of one,
 * and a selection change there repaints this surface instead of restyling
 * and re-rastering hundreds of cards.
 *
 * Cards in view that have no element (far out, thousands share the view) are
 * painted here too, over the edges as their elements would be: each as its
 * kind's placeholder, so the page keeps a few elements instead of one per card.
 */
import { groupBoxOf, hOf, type MeasuredH, type Rect, type Size, type Viewport } from './geometry';
import { nodeTypeColor, nodeWidth } from '../document/kinds';
import { curveBox, curveDistance, edgeCurve, type EdgeCurve, type EdgeGraphIndex } from './edgePaths';
import {
  BG_PALETTE_HEX,
  BG_PALETTE,
  bgPaletteName,
  type CanvasEdge,
  type CanvasGroup,
  type CanvasNode,
} from '../document/model';

export interface EdgeTheme {
  width: number;
  edge: string;
  hot: string;
  warn: string;
  err: string;
  sel: string;
  /** The accent group frames are drawn in. */
  accent: string;
  nodeBg: string;
  nodeBorder: string;
}

export function readEdgeTheme(
  root: Element | null = typeof document !== 'undefined' ? document.documentElement : null,
): EdgeTheme {
  const cs = root ? getComputedStyle(root) : null;
  const v = (n: string, d: string) => cs?.getPropertyValue(n).trim() || d;
  const w = parseFloat(v('--qvu-edge-w', '1.4'));
  return {
    width: Number.isFinite(w) && w > 0 ? w : 1.4,
    edge: v('--qvu-edge', '#8b95a5'),
    hot: v('--qvu-edge-hot', '#6b7280'),
    warn: v('--qvu-warn', '#e0a030'),
    err: v('--qvu-err', '#e05252'),
    sel: v('--qvu-accent', '#2563eb'),
    accent: v('--qvu-accent', '#2563eb'),
    nodeBg: v('--qvu-node-bg', '#ffffff'),
    nodeBorder: v('--qvu-node-border', '#dfe3e8'),
  };
}

export interface EdgeCandidate {
  kind: 'insert' | 'detach';
  edgeIds: readonly string[];
}

export interface EdgeScene {
  edges: readonly CanvasEdge[];
  index: EdgeGraphIndex;
  nodeMap: ReadonlyMap<string, CanvasNode>;
  measured: MeasuredH | null;
  selEdge: string | null;
  focusId: string | null;
  hoverEdge: string | null;
  candidate: EdgeCandidate | null;
  /** The temporary connection line, in world units. */
  temp: { path: EdgeCurve; refused: boolean } | null;
  /** Selected nodes; those `ringAt` names (cards drawn reduced) get their ring here. */
  ringed?: ReadonlySet<string> | null;
  ringAt?: ((n: CanvasNode) => boolean) | null;
  /** Cards painted here: those the index finds in view, except the ones with elements. */
  cards?: { query(r: Rect): readonly CanvasNode[]; elements: ReadonlySet<string> } | null;
  /** Group frames painted here (with the cards, far out), under the cards as their elements would be. */
  groups?: readonly CanvasGroup[] | null;
}

/** Kinds whose placeholder is a tinted image area; the others show lines of text. */
const PLACEHOLDER_IMAGE = new Set(['ref', 'gen', 'out', 'layer']);

/** A card's background: its palette colour, its own colour, or the theme's. */
function cardBg(bg: unknown, themed: string): string {
  const name = bgPaletteName(bg);
  if (name) return BG_PALETTE_HEX[(BG_PALETTE as readonly string[]).indexOf(name)];
  return typeof bg === 'string' && bg !== '' ? bg : themed;
}

const mixes = new Map<string, string>();
let probe: CanvasRenderingContext2D | null | undefined;
/** `over` at `alpha` on `base`, as one opaque colour; `base` as it is when a colour cannot be read. */
function mixed(base: string, over: string, alpha: number): string {
  const key = base + '|' + over + '|' + alpha;
  let out = mixes.get(key);
  if (out) return out;
  const rgb = (c: string): number[] | null => {
    probe ??= typeof document !== 'undefined' ? document.createElement('canvas').getContext('2d') : null;
    if (!probe) return null;
    probe.fillStyle = '#000';
    probe.fillStyle = c;
    const v = String(probe.fillStyle);
    if (/^#[0-9a-f]{6}$/i.test(v)) return [1, 3, 5].map((i) => parseInt(v.slice(i, i + 2), 16));
    const m = /^rgba?\(([^)]+)\)$/.exec(v);
    const p = m ? m[1].split(',').map(Number) : [];
    // A translucent background is left as it is; mixing it would need what lies under it.
    return p.length === 3 || (p.length === 4 && p[3] === 1) ? p.slice(0, 3) : null;
  };
  const b = rgb(base),
    o = rgb(over);
  out = b && o ? `rgb(${b.map((v, i) => Math.round(v + (o[i] - v) * alpha)).join(',')})` : base;
  mixes.set(key, out);
  return out;
}

/** What a committed drag changes in the scene: the graph's records and what is built from them. */
const LANDING_CHANGES: ReadonlySet<keyof EdgeScene> = new Set(['nodeMap', 'index', 'cards', 'ringAt', 'ringed']);

/** Ring of a reduced card, in screen pixels: as the card's own, a 2 px band 1 px outside it. */
const RING_W = 2;
const RING_OFF = 2;

interface Entry {
  s: CanvasNode;
  t: CanvasNode;
  hs: number;
  ht: number;
  k: EdgeCurve;
  box: ReturnType<typeof curveBox>;
}

export interface EdgePainter {
  setScene(scene: EdgeScene): void;
  /**
   * Repaints for a viewport; node positions may be overridden (a drag in progress). A loose repaint may
   * leave the picture up to half a device pixel off, to move the last one instead of painting anew.
   */
  redraw(vp: Viewport, size: Partial<Size> | null, loose?: boolean): void;
  setOverrides(pos: ReadonlyMap<string, { x: number; y: number }> | null): void;
  /**
   * A drag was committed where it left its nodes: the overrides stay until the scene that holds the
   * committed graph arrives, and what stands still is not painted again for it.
   */
  land(): void;
  /** Moves the painted picture by a CSS shift instead of repainting (during a pan). */
  shift(dx: number, dy: number): void;
  setTheme(theme: EdgeTheme): void;
  /** The hovered edge changes often; it is taken without a new scene. */
  setHover(id: string | null): void;
  /** The temporary connection line and the insert/detach candidate follow the pointer without a new scene. */
  setTemp(temp: EdgeScene['temp']): void;
  setCandidate(candidate: EdgeCandidate | null): void;
  /** The selection a marquee would make, ringed while it runs without a new scene. */
  setRinged(ids: ReadonlySet<string> | null): void;
  /** Edges painted in the last frame, for diagnostics and benchmarks. */
  readonly painted: number;
  /** Cards painted in the last frame. */
  readonly cards: number;
  /** The card the last frame painted with this id, else null. */
  paintedCard(id: string): CanvasNode | null;
  /** The topmost group frame the last frame painted under a world point. */
  groupAt(x: number, y: number): CanvasGroup | null;
  /** The painted edge nearest a world point within `tol`, of those `take` accepts. */
  edgeAt(x: number, y: number, tol: number, take: (e: CanvasEdge) => boolean): CanvasEdge | null;
}

export function createEdgePainter(canvas: HTMLCanvasElement): EdgePainter {
  const ctx = canvas.getContext('2d');
  let scene: EdgeScene | null = null;
  let theme = readEdgeTheme();
  let overrides: ReadonlyMap<string, { x: number; y: number }> | null = null;
  let overridden = new Map<string, CanvasNode>();
  const cache = new Map<string, Entry>();
  let cacheIndex: EdgeGraphIndex | null = null;
  let painted = 0;
  let cardsPainted = 0;
  let lastCards: readonly [CanvasNode, ...unknown[]][] = [];
  let lastGroups: [CanvasGroup, Rect][] = [];
  let shifted = false;

  const nodeOf = (id: string): CanvasNode | undefined => overridden.get(id) ?? scene!.nodeMap.get(id);

  function curveOf(e: CanvasEdge): Entry | null {
    const s = nodeOf(e.from);
    const t = nodeOf(e.to);
    if (!s || !t) return null;
    const hs = hOf(s, scene!.measured);
    const ht = hOf(t, scene!.measured);
    const old = cache.get(e.id);
    // Fan-out ports depend on the other sources too: those edges are recomputed.
    if (old && old.s === s && old.t === t && old.hs === hs && old.ht === ht && s.type !== 'batch' && t.type !== 'batch')
      return old;
    const map = overridden.size
      ? ({ get: (id: string) => nodeOf(id) } as ReadonlyMap<string, CanvasNode>)
      : scene!.nodeMap;
    const k = edgeCurve(e, scene!.index, map, scene!.measured);
    if (!k) return null;
    const entry = { s, t, hs, ht, k, box: curveBox(k) };
    cache.set(e.id, entry);
    return entry;
  }

  // Curves of the scene's graph without drag overrides, validated once per graph and
  // heights rather than on every frame of a zoom.
  let stable: {
    edges: readonly CanvasEdge[];
    nodeMap: ReadonlyMap<string, CanvasNode>;
    measured: MeasuredH | null;
    index: EdgeGraphIndex;
    curves: (Entry | null)[];
    batch: boolean[];
  } | null = null;
  function stableCurves(): NonNullable<typeof stable> {
    const sc = scene!;
    if (
      stable &&
      stable.edges === sc.edges &&
      stable.nodeMap === sc.nodeMap &&
      stable.measured === sc.measured &&
      stable.index === sc.index
    )
      return stable;
    const held = overridden;
    overridden = new Map();
    const curves: (Entry | null)[] = new Array(sc.edges.length);
    const batch: boolean[] = new Array(sc.edges.length);
    for (let i = 0; i < sc.edges.length; i++) {
      const e = sc.edges[i];
      curves[i] = curveOf(e);
      batch[i] = sc.nodeMap.get(e.from)?.type === 'batch' || sc.nodeMap.get(e.to)?.type === 'batch';
    }
    overridden = held;
    stable = { edges: sc.edges, nodeMap: sc.nodeMap, measured: sc.measured, index: sc.index, curves, batch };
    return stable;
  }

  /** The target being painted: the surface, or the scratch copy a drag keeps of what stands still. */
  let g = ctx!;
  let scratch: HTMLCanvasElement | null = null;
  /** Bumped by every change of what is painted, except drag positions. */
  let version = 0;
  let last: { x: number; y: number; s: number; bw: number; bh: number; version: number } | null = null;
  let base: { x: number; y: number; s: number; bw: number; bh: number; version: number; moved: string } | null = null;
  let counting = true;
  /** A committed drag waiting for its scene; then the nodes it moved, to paint over the kept base. */
  let landing: Map<string, CanvasNode> | null = null;
  let landed: ReadonlySet<string> | null = null;
  let lastCall: { vp: Viewport; size: Partial<Size> | null } | null = null;
  /** Every frame's box as this repaint has them. */
  let frameBoxes: [CanvasGroup, Rect][] | null = null;
  /** Fan-out nodes next to a moved node: all their edges move with it. */
  let shifting: ReadonlySet<string> = new Set();

  function scratchOf(bw: number, bh: number): HTMLCanvasElement {
    scratch ??= document.createElement('canvas');
    if (scratch.width !== bw || scratch.height !== bh) {
      scratch.width = bw;
      scratch.height = bh;
    }
    return scratch;
  }

  function redraw(vp: Viewport, size: Partial<Size> | null, loose = false): void {
    if (!ctx) return;
    lastCall = { vp, size };
    frameBoxes = null;
    const w = Math.max(1, Math.round(size?.w || 800));
    const h = Math.max(1, Math.round(size?.h || 600));
    const dpr = Math.min(2, typeof devicePixelRatio === 'number' && devicePixelRatio > 0 ? devicePixelRatio : 1);
    const bw = Math.round(w * dpr);
    const bh = Math.round(h * dpr);
    if (canvas.width !== bw || canvas.height !== bh) {
      canvas.width = bw;
      canvas.height = bh;
      canvas.style.width = w + 'px';
      canvas.style.height = h + 'px';
      last = base = null;
    }
    if (shifted) {
      canvas.style.transform = '';
      shifted = false;
    }
    if (scene && cacheIndex !== scene.index) {
      // New graph: drop curves of edges that no longer exist.
      if (cache.size > scene.edges.length * 1.5 + 64) cache.clear();
      cacheIndex = scene.index;
    }
    const s = vp.scale;
    const region = (x0: number, y0: number, x1: number, y1: number, at: { x: number; y: number } = vp) => {
      const pad = 8 / s;
      return {
        minX: (x0 / dpr - at.x) / s - pad,
        minY: (y0 / dpr - at.y) / s - pad,
        maxX: (x1 / dpr - at.x) / s + pad,
        maxY: (y1 / dpr - at.y) / s + pad,
      };
    };
    const world = (c: CanvasRenderingContext2D, at: { x: number; y: number } = vp) =>
      c.setTransform(dpr * s, 0, 0, dpr * s, dpr * at.x, dpr * at.y);
    /** Paints `part` anew inside each device-pixel box; what hit tests read of the last frame is left as it was. */
    const repaintIn = (
      c: CanvasRenderingContext2D,
      boxes: readonly [number, number, number, number][],
      part: 'all' | 'base',
      moved: ReadonlySet<string> | null,
      at: { x: number; y: number } = vp,
    ) => {
      g = c;
      counting = false;
      for (const [x0, y0, x1, y1] of boxes) {
        c.save();
        c.beginPath();
        c.rect(x0, y0, x1 - x0, y1 - y0);
        c.clip();
        c.clearRect(x0, y0, x1 - x0, y1 - y0);
        world(c, at);
        paintContent(s, dpr, region(x0, y0, x1, y1, at), part, moved);
        c.restore();
      }
      counting = true;
    };

    // A pan moves the picture by whole device pixels: the old one is moved and only the uncovered strips painted.
    // A loose repaint (during a pan) rounds the move, leaving the picture less than half a device pixel off.
    const dx = last ? (vp.x - last.x) * dpr : NaN,
      dy = last ? (vp.y - last.y) * dpr : NaN;
    const rdx = Math.round(dx),
      rdy = Math.round(dy);
    if (
      scene &&
      last &&
      !overridden.size &&
      last.version === version &&
      last.s === s &&
      last.bw === bw &&
      last.bh === bh &&
      (loose || (Math.abs(dx - rdx) < 1e-3 && Math.abs(dy - rdy) < 1e-3)) &&
      Math.abs(rdx) < bw / 2 &&
      Math.abs(rdy) < bh / 2
    ) {
      const at = { x: last.x + rdx / dpr, y: last.y + rdy / dpr };
      last = { ...last, ...at };
      if (!rdx && !rdy) return;
      const sc = scratchOf(bw, bh);
      const sg = sc.getContext('2d')!;
      sg.setTransform(1, 0, 0, 1, 0, 0);
      sg.clearRect(0, 0, bw, bh);
      sg.drawImage(canvas, 0, 0);
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, bw, bh);
      ctx.drawImage(sc, rdx, rdy);
      const strips: [number, number, number, number][] = [];
      if (rdx > 0) strips.push([0, 0, rdx, bh]);
      if (rdx < 0) strips.push([bw + rdx, 0, bw, bh]);
      if (rdy > 0) strips.push([0, 0, bw, rdy]);
      if (rdy < 0) strips.push([0, bh + rdy, bw, bh]);
      repaintIn(ctx, strips, 'all', null, at);
      return;
    }

    const sameView = (r: { x: number; y: number; s: number; bw: number; bh: number } | null) =>
      !!r && r.x === vp.x && r.y === vp.y && r.s === s && r.bw === bw && r.bh === bh;
    // The surface shows this scene whole, as a drag's base is about to need it.
    const showsScene = sameView(last) && last!.version === version;
    const all = region(0, 0, bw, bh);
    const baseOk = (key: string) => sameView(base) && base!.version === version && base!.moved === key;
    if (scene && !overridden.size && landed) {
      // The committed drag: the base painted for it still holds what stood still.
      const moved = landed;
      landed = null;
      // Where the moved things now are, the view is painted whole over it, so it is what a full paint gives.
      const dirty = baseOk([...moved].join('\n')) ? dirtyOf(moved, vp, s, dpr, bw, bh) : null;
      if (dirty) {
        ctx.setTransform(1, 0, 0, 1, 0, 0);
        ctx.clearRect(0, 0, bw, bh);
        ctx.drawImage(scratch!, 0, 0);
        repaintIn(ctx, dirty, 'all', null);
        recount(all);
        last = { x: vp.x, y: vp.y, s, bw, bh, version };
        return;
      }
    }
    let moved: Set<string> | null = null;
    if (scene && overridden.size) {
      moved = new Set(overridden.keys());
      const movedKey = [...moved].join('\n');
      const near = new Set<string>();
      for (const e of scene.edges) {
        if (moved.has(e.from) && scene.nodeMap.get(e.to)?.type === 'batch') near.add(e.to);
        if (moved.has(e.to) && scene.nodeMap.get(e.from)?.type === 'batch') near.add(e.from);
        if (moved.has(e.from) && scene.nodeMap.get(e.from)?.type === 'batch') near.add(e.from);
        if (moved.has(e.to) && scene.nodeMap.get(e.to)?.type === 'batch') near.add(e.to);
      }
      shifting = near;
      if (!baseOk(movedKey)) {
        const sc = scratchOf(bw, bh);
        const sg = sc.getContext('2d')!;
        sg.setTransform(1, 0, 0, 1, 0, 0);
        sg.clearRect(0, 0, bw, bh);
        const dirty = showsScene ? dirtyOf(moved, vp, s, dpr, bw, bh) : null;
        g = sg;
        if (dirty) {
          // Most of the picture stands still: copied, and only where the moved things were painted again.
          sg.drawImage(canvas, 0, 0);
          repaintIn(sg, dirty, 'base', moved);
        } else {
          world(sg);
          paintContent(s, dpr, all, 'base', moved);
        }
        base = { x: vp.x, y: vp.y, s, bw, bh, version, moved: movedKey };
      }
    }

    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, bw, bh);
    painted = 0;
    cardsPainted = 0;
    lastCards = [];
    lastGroups = [];
    last = null;
    if (!scene) return;
    if (!moved) {
      g = ctx;
      world(ctx);
      paintContent(s, dpr, all, 'all', null);
      last = { x: vp.x, y: vp.y, s, bw, bh, version };
      return;
    }
    // A drag: what stands still is painted once into the scratch copy, the moved cards and their edges each frame.
    ctx.drawImage(scratch!, 0, 0);
    g = ctx;
    world(ctx);
    paintContent(s, dpr, all, 'top', moved);
  }

  /**
   * Device-pixel boxes of what a drag of `moved` takes out of the whole picture: the moved cards, their
   * edges (and those of fan-out nodes next to them), frames holding them and every ring. Null when
   * they cover so much that painting the base whole is as cheap.
   */
  function dirtyOf(
    moved: ReadonlySet<string>,
    vp: Viewport,
    s: number,
    dpr: number,
    bw: number,
    bh: number,
  ): [number, number, number, number][] | null {
    const sc = scene!;
    const out: [number, number, number, number][] = [];
    let area = 0;
    const add = (x: number, y: number, w: number, h: number, padPx: number): boolean => {
      const x0 = Math.max(0, Math.floor((x * s + vp.x - padPx) * dpr));
      const y0 = Math.max(0, Math.floor((y * s + vp.y - padPx) * dpr));
      const x1 = Math.min(bw, Math.ceil(((x + w) * s + vp.x + padPx) * dpr));
      const y1 = Math.min(bh, Math.ceil(((y + h) * s + vp.y + padPx) * dpr));
      if (x1 <= x0 || y1 <= y0) return true;
      out.push([x0, y0, x1, y1]);
      area += (x1 - x0) * (y1 - y0);
      return out.length <= 256 && area <= bw * bh * 0.4;
    };
    const ringPad = RING_OFF + RING_W + 1;
    const box = (n: CanvasNode) => add(n.x, n.y, nodeWidth(n), hOf(n, sc.measured), ringPad);
    for (const id of moved) {
      const n = sc.nodeMap.get(id);
      if (n && !box(n)) return null;
    }
    if (sc.ringed?.size && sc.ringAt)
      for (const id of sc.ringed) {
        const n = sc.nodeMap.get(id);
        if (n && sc.ringAt(n) && !box(n)) return null;
      }
    const { curves, batch } = stableCurves();
    const linePad = Math.max(2.2, theme.width * 1.6) + 2;
    for (let i = 0; i < sc.edges.length; i++) {
      const e = sc.edges[i];
      const touched =
        moved.has(e.from) || moved.has(e.to) || (batch[i] && (shifting.has(e.from) || shifting.has(e.to)));
      const b = touched ? curves[i]?.box : null;
      if (b && !add(b.minX, b.minY, b.maxX - b.minX, b.maxY - b.minY, linePad)) return null;
    }
    for (const gr of sc.groups ?? []) {
      if (!gr.memberIds.some((id) => moved.has(id))) continue;
      const b = groupBoxOf(gr, sc.nodeMap, sc.measured);
      if (b && !add(b.x, b.y, b.w, b.h, 3)) return null;
    }
    return out;
  }

  /**
   * Edges, group frames, painted cards and rings within a world region. A drag paints in two parts:
   * 'base' leaves out whatever the moved nodes touch and the rings, 'top' paints only those.
   */
  function paintContent(
    s: number,
    dpr: number,
    r: { minX: number; minY: number; maxX: number; maxY: number },
    part: 'all' | 'base' | 'top',
    moved: ReadonlySet<string> | null,
  ): void {
    const sc = scene!;
    const { minX, minY, maxX, maxY } = r;
    g.lineCap = 'round';
    g.lineJoin = 'round';
    const { selEdge, focusId, hoverEdge, candidate } = sc;
    const candIds = candidate ? new Set(candidate.edgeIds) : null;
    const special: [CanvasEdge, Entry][] = [];
    g.beginPath();
    const list = stableCurves();
    const edges = sc.edges;
    for (let i = 0; i < edges.length; i++) {
      const e = edges[i];
      // A drag moves a few nodes; a fan-out node's ports shift with any of its neighbours.
      const touched =
        !!moved &&
        (moved.has(e.from) || moved.has(e.to) || (list.batch[i] && (shifting.has(e.from) || shifting.has(e.to))));
      if (part === 'base' ? touched : part === 'top' ? !touched : false) continue;
      const en = touched ? curveOf(e) : list.curves[i];
      if (!en) continue;
      const b = en.box;
      if (b.maxX < minX || b.minX > maxX || b.maxY < minY || b.minY > maxY) continue;
      if (counting) painted++;
      if (
        e.id === selEdge ||
        e.id === hoverEdge ||
        candIds?.has(e.id) ||
        (focusId && (e.from === focusId || e.to === focusId))
      ) {
        special.push([e, en]);
        continue;
      }
      const k = en.k;
      g.moveTo(k.x1, k.y1);
      g.bezierCurveTo(k.x1 + k.c, k.y1, k.x2 - k.c, k.y2, k.x2, k.y2);
    }
    g.strokeStyle = theme.edge;
    g.lineWidth = theme.width;
    g.setLineDash([]);
    g.stroke();
    const wide = Math.max(2.2, theme.width * 1.6);
    const dash = [6 / s, 4 / s];
    for (const [e, en] of special) {
      const isCand = !!candIds?.has(e.id);
      const color = e.id === selEdge ? theme.warn : isCand && candidate!.kind === 'detach' ? theme.err : theme.hot;
      strokeCurve(en.k, color, wide, isCand ? dash : []);
    }
    if (sc.temp && part !== 'base')
      strokeCurve(sc.temp.path, sc.temp.refused ? theme.err : theme.hot, Math.max(2, theme.width), dash);
    const inPart = (ids: readonly string[]) => part === 'all' || ids.some((id) => moved!.has(id)) === (part === 'top');
    if (sc.groups?.length) paintGroups((gr) => inPart(gr.memberIds), s * dpr, minX, minY, maxX, maxY);
    if (sc.cards) paintCards(sc.cards, s * dpr, minX, minY, maxX, maxY, part === 'all' ? null : (n) => inPart([n.id]));
    if (part !== 'base' && sc.ringed?.size && sc.ringAt) ring(sc.ringed, sc.ringAt, s, minX, minY, maxX, maxY);
  }

  function ring(
    ids: ReadonlySet<string>,
    at: (n: CanvasNode) => boolean,
    s: number,
    minX: number,
    minY: number,
    maxX: number,
    maxY: number,
  ): void {
    const o = RING_OFF / s;
    g.beginPath();
    for (const id of ids) {
      const n = nodeOf(id);
      if (!n || !at(n)) continue;
      const w = nodeWidth(n);
      const h = hOf(n, scene!.measured);
      if (n.x + w < minX || n.x > maxX || n.y + h < minY || n.y > maxY) continue;
      g.rect(n.x - o, n.y - o, w + 2 * o, h + 2 * o);
    }
    g.strokeStyle = theme.sel;
    g.lineWidth = RING_W / s;
    g.setLineDash([]);
    g.stroke();
  }

  /** The node records as the current frame has them: with a drag's positions while one runs. */
  const liveMap = (): ReadonlyMap<string, CanvasNode> =>
    overridden.size ? ({ get: (id: string) => nodeOf(id) } as ReadonlyMap<string, CanvasNode>) : scene!.nodeMap;

  /** Frames within a world region, with their boxes: those of two members or more that exist. */
  function groupsIn(
    groups: readonly CanvasGroup[],
    map: ReadonlyMap<string, CanvasNode>,
    minX: number,
    minY: number,
    maxX: number,
    maxY: number,
  ): [CanvasGroup, Rect][] {
    const out: [CanvasGroup, Rect][] = [];
    for (const gr of groups) {
      if (gr.memberIds.filter((id) => map.get(id)).length < 2) continue;
      const b = groupBoxOf(gr, map, scene!.measured);
      if (!b || b.x > maxX || b.y > maxY || b.x + b.w < minX || b.y + b.h < minY) continue;
      out.push([gr, b]);
    }
    return out;
  }

  type CardBox = [CanvasNode, number, number, number, number, number];
  /** Cards painted within a world region (those without an element), where the frame has them, with their boxes and alpha. */
  function cardsIn(
    cards: NonNullable<EdgeScene['cards']>,
    minX: number,
    minY: number,
    maxX: number,
    maxY: number,
    only: ((n: CanvasNode) => boolean) | null,
  ): CardBox[] {
    const list = cards.query({ x: minX, y: minY, w: maxX - minX, h: maxY - minY });
    let shown: readonly CanvasNode[] = list;
    if (overridden.size) {
      // Dragged cards are painted where the drag has them, wherever they started.
      const moved = list.map((n) => overridden.get(n.id) ?? n);
      const have = new Set(list.map((n) => n.id));
      for (const [id, n] of overridden) if (!have.has(id)) moved.push(n);
      shown = moved;
    }
    const boxes: CardBox[] = [];
    for (const n of shown) {
      if (cards.elements.has(n.id) || (only && !only(n))) continue;
      const w = nodeWidth(n);
      const h = hOf(n, scene!.measured);
      if (n.x + w < minX || n.x > maxX || n.y + h < minY || n.y > maxY) continue;
      boxes.push([n, n.x, n.y, w, h, n.data.enabled === false ? 0.5 : 1]);
    }
    return boxes;
  }

  /** What hit testing reads of the last frame, for a frame painted in pieces. */
  function recount(r: { minX: number; minY: number; maxX: number; maxY: number }): void {
    const sc = scene!;
    lastGroups = sc.groups?.length ? groupsIn(sc.groups, liveMap(), r.minX, r.minY, r.maxX, r.maxY) : [];
    lastCards = sc.cards ? cardsIn(sc.cards, r.minX, r.minY, r.maxX, r.maxY, null) : [];
    cardsPainted = lastCards.length;
  }

  function paintGroups(
    take: (gr: CanvasGroup) => boolean,
    pxs: number,
    minX: number,
    minY: number,
    maxX: number,
    maxY: number,
  ): void {
    const map = liveMap();
    const ringed = scene!.ringed;
    const c = g;
    // Boxes once per repaint: a repaint in pieces asks for them once a piece.
    frameBoxes ??= groupsIn(scene!.groups ?? [], map, -Infinity, -Infinity, Infinity, Infinity);
    for (const [gr, b] of frameBoxes) {
      if (b.x > maxX || b.y > maxY || b.x + b.w < minX || b.y + b.h < minY || !take(gr)) continue;
      if (counting) lastGroups.push([gr, b]);
      const all = !!ringed && gr.memberIds.every((id) => !map.get(id) || ringed.has(id));
      c.globalAlpha = 0.04;
      c.fillStyle = theme.accent;
      c.fillRect(b.x, b.y, b.w, b.h);
      // Dashes under a few device pixels would be thousands of specks: a lighter solid line reads the same.
      const dashed = !all && 10 * pxs >= 3;
      c.globalAlpha = all || dashed ? 0.45 : 0.27;
      c.strokeStyle = theme.accent;
      c.lineWidth = 1.5;
      c.setLineDash(dashed ? [6, 4] : []);
      c.strokeRect(b.x + 0.75, b.y + 0.75, b.w - 1.5, b.h - 1.5);
    }
    c.globalAlpha = 1;
    c.setLineDash([]);
  }

  function paintCards(
    cards: NonNullable<EdgeScene['cards']>,
    px: number,
    minX: number,
    minY: number,
    maxX: number,
    maxY: number,
    only: ((n: CanvasNode) => boolean) | null = null,
  ): void {
    // Fills batched by colour and alpha: a few fills a frame however many cards.
    const batches = new Map<string, { color: string; alpha: number; rects: number[] }>();
    const add = (color: string, alpha: number, x: number, y: number, w: number, h: number) => {
      const key = alpha + '|' + color;
      let b = batches.get(key);
      if (!b) batches.set(key, (b = { color, alpha, rects: [] }));
      b.rects.push(x, y, w, h);
    };
    // Stripes of text placeholders below a few device pixels blend into a tint of the same weight.
    const stripes = 26 * px >= 4;
    const t = theme;
    // Painted in the order a card's element paints: background with its placeholder body, border, kind band.
    // Bands thinner than a third of a device pixel are left out: they would not show, only cost.
    const thin = (world: number) => world * px < 0.3;
    const layers: ((n: CanvasNode, x: number, y: number, w: number, h: number, a: number) => void)[] = [
      (n, x, y, w, h, a) => {
        const bg = cardBg(n.data.bg, t.nodeBg);
        const c = nodeTypeColor(n.type);
        const image = PLACEHOLDER_IMAGE.has(n.type);
        if (image || !stripes) {
          // Background and body tint in one fill: the tint mixed in beforehand.
          add(mixed(bg, c, image ? 0.3 : (0.18 * 8) / 26), a, x, y, w, h);
          return;
        }
        add(bg, a, x, y, w, h);
        const bx = x + 1,
          by = y + 3,
          bw = w - 2,
          bh = h - 4;
        for (let yy = by + 18; yy < by + bh; yy += 26) add(c, 0.18 * a, bx, yy, bw, Math.min(8, by + bh - yy));
      },
      (_n, x, y, w, h, a) => {
        if (thin(1)) return;
        add(t.nodeBorder, a, x, y, 1, h);
        add(t.nodeBorder, a, x + w - 1, y, 1, h);
        add(t.nodeBorder, a, x, y + h - 1, w, 1);
      },
      (n, x, y, w, _h, a) => {
        if (!thin(3)) add(nodeTypeColor(n.type), 0.7 * a, x, y, w, 3);
      },
    ];
    const boxes = cardsIn(cards, minX, minY, maxX, maxY, only);
    if (counting) {
      // A drag paints its cards in two parts.
      cardsPainted += boxes.length;
      lastCards = lastCards.length ? [...lastCards, ...boxes] : boxes;
    }
    const relays = boxes.filter((b) => b[0].type === 'relay');
    const plain = relays.length ? boxes.filter((b) => b[0].type !== 'relay') : boxes;
    for (const paint of layers) {
      batches.clear();
      for (const [n, x, y, w, h, a] of plain) paint(n, x, y, w, h, a);
      for (const b of batches.values()) {
        g.globalAlpha = b.alpha;
        g.fillStyle = b.color;
        g.beginPath();
        const r = b.rects;
        for (let i = 0; i < r.length; i += 4) g.rect(r[i], r[i + 1], r[i + 2], r[i + 3]);
        g.fill();
      }
    }
    // A relay looks the same at every scale: a round card with its kind's ring. Discs, then rings, each
    // batched by colour and alpha: far out a view holds hundreds of relays, and every call costs.
    const discs = new Map<string, { color: string; alpha: number; at: (typeof relays)[number][] }>();
    const rings = new Map<string, { color: string; alpha: number; at: (typeof relays)[number][] }>();
    const group = (into: typeof discs, color: string, b: (typeof relays)[number]) => {
      const key = b[5] + '|' + color;
      let e = into.get(key);
      if (!e) into.set(key, (e = { color, alpha: b[5], at: [] }));
      e.at.push(b);
    };
    for (const b of relays) {
      group(discs, cardBg(b[0].data.bg, theme.nodeBg), b);
      group(rings, nodeTypeColor(b[0].type), b);
    }
    const circles = (at: readonly (typeof relays)[number][], radius: (r: number) => number) => {
      g.beginPath();
      for (const [, x, y, w, h] of at) {
        const cx = x + w / 2,
          cy = y + h / 2,
          r = radius(Math.min(w, h) / 2);
        g.moveTo(cx + r, cy);
        g.arc(cx, cy, r, 0, Math.PI * 2);
      }
    };
    for (const d of discs.values()) {
      g.globalAlpha = d.alpha;
      g.fillStyle = d.color;
      circles(d.at, (r) => r);
      g.fill();
    }
    g.lineWidth = 3;
    for (const d of rings.values()) {
      g.globalAlpha = d.alpha;
      g.strokeStyle = d.color;
      circles(d.at, (r) => Math.max(0, r * 0.6 - 1.5));
      g.stroke();
    }
    g.globalAlpha = 1;
  }

  function strokeCurve(k: EdgeCurve, color: string, width: number, dash: number[]): void {
    g.beginPath();
    g.moveTo(k.x1, k.y1);
    g.bezierCurveTo(k.x1 + k.c, k.y1, k.x2 - k.c, k.y2, k.x2, k.y2);
    g.strokeStyle = color;
    g.lineWidth = width;
    g.setLineDash(dash);
    g.stroke();
  }

  return {
    setScene(next) {
      // A render hands over a new record each time; only a change of what it holds repaints in full.
      const changed = scene ? (Object.keys(next) as (keyof EdgeScene)[]).filter((k) => next[k] !== scene![k]) : null;
      if (changed && !changed.length) {
        scene = next;
        return;
      }
      const wasBase = base?.version === version;
      version++;
      if (landing) {
        const held = landing;
        landing = null;
        overrides = null;
        overridden = new Map();
        // The committed graph, and nothing else that the base shows, changed: the base stays good.
        const only =
          !!changed &&
          changed.every((k) => LANDING_CHANGES.has(k)) &&
          [...held].every(([id, n]) => {
            const m = next.nodeMap.get(id);
            return !!m && m.x === n.x && m.y === n.y;
          });
        if (only && wasBase) {
          base!.version = version;
          landed = new Set(held.keys());
        }
      }
      scene = next;
    },
    redraw,
    setOverrides(pos) {
      // Landing: the committed positions stay painted until their scene arrives.
      if (!pos && landing) return;
      overrides = pos;
      overridden = new Map();
      if (overrides && scene) {
        for (const [id, p] of overrides) {
          const n = scene.nodeMap.get(id);
          if (n) overridden.set(id, { ...n, x: p.x, y: p.y });
        }
      }
    },
    land() {
      if (!overridden.size || !scene) return;
      const held = new Map(overridden);
      landing = held;
      // Should no scene come (nothing was committed after all), the overrides go after two frames.
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          if (landing !== held) return;
          landing = null;
          overrides = null;
          overridden = new Map();
          version++;
          if (lastCall) redraw(lastCall.vp, lastCall.size);
        }),
      );
    },
    shift(dx, dy) {
      canvas.style.transform = `translate(${dx}px, ${dy}px)`;
      shifted = true;
    },
    setTheme(t) {
      theme = t;
      version++;
    },
    setHover(id) {
      if (scene) scene = { ...scene, hoverEdge: id };
      version++;
    },
    setTemp(temp) {
      if (scene) scene = { ...scene, temp };
      version++;
    },
    setCandidate(candidate) {
      if (scene) scene = { ...scene, candidate };
      version++;
    },
    setRinged(ringed) {
      if (scene) scene = { ...scene, ringed };
      version++;
    },
    get painted() {
      return painted;
    },
    get cards() {
      return cardsPainted;
    },
    paintedCard: (id) => lastCards.find((b) => b[0].id === id)?.[0] ?? null,
    edgeAt(x, y, tol, take) {
      if (!scene) return null;
      const { curves } = stableCurves();
      let best: CanvasEdge | null = null;
      let bestD = tol;
      scene.edges.forEach((e, i) => {
        const en = curves[i];
        if (!en || !take(e)) return;
        const b = en.box;
        if (x < b.minX - tol || x > b.maxX + tol || y < b.minY - tol || y > b.maxY + tol) return;
        const d = curveDistance(en.k, x, y);
        if (d <= bestD) {
          best = e;
          bestD = d;
        }
      });
      return best;
    },
    groupAt(x, y) {
      for (let i = lastGroups.length - 1; i >= 0; i--) {
        const [g, b] = lastGroups[i];
        if (x >= b.x && x <= b.x + b.w && y >= b.y && y <= b.y + b.h) return g;
      }
      return null;
    },
  };
}
