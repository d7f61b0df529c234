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
 */
import { hOf, type MeasuredH, type Size, type Viewport } from './geometry';
import { nodeWidth } from '../document/kinds';
import { curveBox, edgeCurve, type EdgeCurve, type EdgeGraphIndex } from './edgePaths';
import type { CanvasEdge, CanvasNode } from '../document/model';

export interface EdgeTheme {
  width: number;
  edge: string;
  hot: string;
  warn: string;
  err: string;
  sel: string;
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
}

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
  /** Repaints for a viewport; node positions may be overridden (a drag in progress). */
  redraw(vp: Viewport, size: Partial<Size> | null): void;
  setOverrides(pos: ReadonlyMap<string, { x: number; y: number }> | null): void;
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

  function redraw(vp: Viewport, size: Partial<Size> | null): void {
    if (!ctx) return;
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
    }
    if (shifted) {
      canvas.style.transform = '';
      shifted = false;
    }
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, bw, bh);
    painted = 0;
    if (!scene) return;
    if (cacheIndex !== scene.index) {
      // New graph: drop curves of edges that no longer exist.
      if (cache.size > scene.edges.length * 1.5 + 64) cache.clear();
      cacheIndex = scene.index;
    }
    const s = vp.scale;
    ctx.setTransform(dpr * s, 0, 0, dpr * s, dpr * vp.x, dpr * vp.y);
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    const pad = 8 / s;
    const minX = -vp.x / s - pad,
      minY = -vp.y / s - pad,
      maxX = (w - vp.x) / s + pad,
      maxY = (h - vp.y) / s + pad;
    const { selEdge, focusId, hoverEdge, candidate } = scene;
    const candIds = candidate ? new Set(candidate.edgeIds) : null;
    const special: [CanvasEdge, Entry][] = [];
    ctx.beginPath();
    const list = stableCurves();
    const edges = scene.edges;
    for (let i = 0; i < edges.length; i++) {
      const e = edges[i];
      // A drag moves a few nodes; fan-out ports shift with any of their sources.
      const en =
        overridden.size && (list.batch[i] || overridden.has(e.from) || overridden.has(e.to))
          ? curveOf(e)
          : list.curves[i];
      if (!en) continue;
      const b = en.box;
      if (b.maxX < minX || b.minX > maxX || b.maxY < minY || b.minY > maxY) continue;
      painted++;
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
      ctx.moveTo(k.x1, k.y1);
      ctx.bezierCurveTo(k.x1 + k.c, k.y1, k.x2 - k.c, k.y2, k.x2, k.y2);
    }
    ctx.strokeStyle = theme.edge;
    ctx.lineWidth = theme.width;
    ctx.setLineDash([]);
    ctx.stroke();
    const wide = Math.max(2.2, theme.width * 1.6);
    const dash = [6 / s, 4 / s];
    for (const [e, en] of special) {
      const isCand = !!candIds?.has(e.id);
      const color = e.id === selEdge ? theme.warn : isCand && candidate!.kind === 'detach' ? theme.err : theme.hot;
      strokeCurve(en.k, color, wide, isCand ? dash : []);
    }
    if (scene.temp)
      strokeCurve(scene.temp.path, scene.temp.refused ? theme.err : theme.hot, Math.max(2, theme.width), dash);
    if (scene.ringed?.size && scene.ringAt) ring(scene.ringed, scene.ringAt, s, minX, minY, maxX, maxY);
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
    ctx!.beginPath();
    for (const id of ids) {
      const n = nodeOf(id);
      if (!n || !at(n)) continue;
      const w = nodeWidth(n);
      const h = hOf(n, scene!.measured);
      if (n.x + w < minX || n.x > maxX || n.y + h < minY || n.y > maxY) continue;
      ctx!.rect(n.x - o, n.y - o, w + 2 * o, h + 2 * o);
    }
    ctx!.strokeStyle = theme.sel;
    ctx!.lineWidth = RING_W / s;
    ctx!.setLineDash([]);
    ctx!.stroke();
  }

  function strokeCurve(k: EdgeCurve, color: string, width: number, dash: number[]): void {
    ctx!.beginPath();
    ctx!.moveTo(k.x1, k.y1);
    ctx!.bezierCurveTo(k.x1 + k.c, k.y1, k.x2 - k.c, k.y2, k.x2, k.y2);
    ctx!.strokeStyle = color;
    ctx!.lineWidth = width;
    ctx!.setLineDash(dash);
    ctx!.stroke();
  }

  return {
    setScene(next) {
      scene = next;
    },
    redraw,
    setOverrides(pos) {
      overrides = pos;
      overridden = new Map();
      if (overrides && scene) {
        for (const [id, p] of overrides) {
          const n = scene.nodeMap.get(id);
          if (n) overridden.set(id, { ...n, x: p.x, y: p.y });
        }
      }
    },
    shift(dx, dy) {
      canvas.style.transform = `translate(${dx}px, ${dy}px)`;
      shifted = true;
    },
    setTheme(t) {
      theme = t;
    },
    setHover(id) {
      if (scene) scene = { ...scene, hoverEdge: id };
    },
    setTemp(temp) {
      if (scene) scene = { ...scene, temp };
    },
    setCandidate(candidate) {
      if (scene) scene = { ...scene, candidate };
    },
    setRinged(ringed) {
      if (scene) scene = { ...scene, ringed };
    },
    get painted() {
      return painted;
    },
  };
}
