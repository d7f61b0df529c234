/**
 * What gets elements. The cull viewport follows the live one, but only moves
 * (and so re-renders the node layer) when the view leaves the region the
 * mounted cards already cover: a pan costs a render every few hundred pixels
 * instead of mounting the whole board. Cards far out are drawn reduced; at the
 * plain level they get no element at all and the edge surface paints them.
 */
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MutableRefObject } from 'react';
import { nodeIndexOf } from '../../document/graphIndex';
import { nodeWidth } from '../../document/kinds';
import type { CanvasNode } from '../../document/model';
import { storageSession } from '../../storage/session';
import { CULL_MARGIN, LOD_PLAIN_SCALE, cullRectsOf, lodLowOf, lodModeOf, type Size, type Viewport } from '../geometry';
import { buildSpatialIndex, type SpatialIndex } from '../spatial';
import { createMountBudget } from './mountBudget';

export function useCullViewport(vp: Viewport, live: MutableRefObject<Viewport>, sizeRef: MutableRefObject<Size>) {
  const [cullVp, setCullVp] = useState<Viewport>(vp);
  const cullRef = useRef(cullVp);
  cullRef.current = cullVp;

  /** Re-renders the node layer once the live view leaves the region the mounted cards cover. */
  const checkCull = useCallback(() => {
    const s = sizeRef.current;
    const covered = cullRectsOf(s, cullRef.current)?.[0];
    const v = live.current;
    if (!covered || !s.w) return;
    const slack = CULL_MARGIN / 2;
    const x0 = -v.x / v.scale - slack,
      y0 = -v.y / v.scale - slack;
    const x1 = (s.w - v.x) / v.scale + slack,
      y1 = (s.h - v.y) / v.scale + slack;
    const inside = x0 >= covered.x && y0 >= covered.y && x1 <= covered.x + covered.w && y1 <= covered.y + covered.h;
    // Zooming far in leaves mostly off-screen cards mounted; re-cull then too.
    const shrunk = v.scale > cullRef.current.scale * 2;
    if (!inside || shrunk) setCullVp({ ...v });
  }, [live, sizeRef]);

  /**
   * A wheel burst keeps its cards until it settles, except when it carries the view into the painted
   * level: there the cards it had would be painted as tiny elements every step, which costs WebKit a
   * software repaint of each of them per frame, and the level shows placeholders anyway.
   */
  const lodOn = useMemo(lodSettingOn, []);
  const checkLevel = useCallback(() => {
    const c = cullRef.current.scale;
    if (lodOn && c >= LOD_PLAIN_SCALE && lodLowOf(false, live.current.scale)) setCullVp({ ...live.current });
  }, [live, lodOn]);

  return { cullVp, setCullVp, checkCull, checkLevel };
}

function lodSettingOn(): boolean {
  try {
    const cfg = storageSession().keys.get<{ canvas?: { lodLowZoom?: unknown } } | null>('qvu_web_cfg', null);
    return cfg?.canvas?.lodLowZoom !== false;
  } catch {
    return true;
  }
}

/** New card elements in the first frame of a view with none yet: opening a board shows its cards at once. */
const OPEN_BUDGET = 150;

/** The cards mounted for the cull viewport, with the selected and the kept ones, and their level of detail. */
export function useCulling(
  nodes: readonly CanvasNode[],
  measured: Readonly<Record<string, number>>,
  size: Size,
  cullVp: Viewport,
  selSet: ReadonlySet<string>,
  kept: ReadonlySet<string>,
  nodeMap: ReadonlyMap<string, CanvasNode>,
) {
  const spatialRef = useRef<SpatialIndex | null>(null);
  const mountedRef = useRef<readonly CanvasNode[]>([]);
  const lodLowRef = useRef(false);
  // Cards drawn reduced: the edge surface rings them (see the painter).
  const ringAtRef = useRef<(n: CanvasNode) => boolean>(() => false);
  const lodOn = useMemo(lodSettingOn, []);
  const spatial = useMemo(() => buildSpatialIndex(nodes, measured, spatialRef.current), [nodes, measured]);
  spatialRef.current = spatial;
  const lodLow = lodOn && lodLowOf(lodLowRef.current, cullVp.scale);
  lodLowRef.current = lodLow;
  // Each frame that mounts a share of the view's cards bumps this until all are in.
  const [grown, setGrown] = useState(0);
  const pendingRef = useRef(false);
  const budgetRef = useRef<ReturnType<typeof createMountBudget> | null>(null);
  budgetRef.current ??= createMountBudget();
  // When this render began building a batch of new cards, for the budget to learn their cost.
  const batchAt = useRef(0);
  const { inView, mounted } = useMemo(() => {
    void grown;
    if (!size.w || !size.h) return { inView: [] as readonly CanvasNode[], mounted: [] as readonly CanvasNode[] };
    const rect = cullRectsOf(size, cullVp)?.[0];
    const hit = rect ? spatial.query(rect) : (nodes as readonly CanvasNode[]);
    const has = new Set<string>();
    // Plain cards are painted, relays with them (they look the same at every scale); only kept cards get elements.
    let want: readonly CanvasNode[] = lodLow ? hit.filter((n) => kept.has(n.id)) : hit;
    for (const n of want) has.add(n.id);
    const extra: CanvasNode[] = [];
    for (const set of lodLow ? [kept] : [selSet, kept]) {
      for (const id of set) {
        const n = nodeMap.get(id);
        if (n && !has.has(id)) {
          has.add(id);
          extra.push(n);
        }
      }
    }
    const prev = mountedRef.current;
    const had = new Set(prev.map((n) => n.id));
    const fresh = want.filter((n) => !had.has(n.id));
    let take = fresh;
    if (rect && fresh.length) {
      // The nearest first: the view's middle fills in before its edges.
      const cx = rect.x + rect.w / 2,
        cy = rect.y + rect.h / 2;
      const near = fresh.sort((a, b) => Math.hypot(a.x - cx, a.y - cy) - Math.hypot(b.x - cx, b.y - cy));
      // An open or a jump (nothing in view has its element yet) fills the view at once, as an open does.
      if (!want.some((n) => had.has(n.id))) take = near.slice(0, OPEN_BUDGET);
      else {
        const mode = (n: CanvasNode) => (lodModeOf(cullVp, n, nodeWidth, lodLow) === 'full' ? 'full' : 'lite');
        take = budgetRef.current!.take(near, mode);
        batchAt.current = performance.now();
      }
    }
    pendingRef.current = take.length < fresh.length;
    if (take.length < fresh.length) {
      const next = new Set(take.map((n) => n.id));
      want = want.filter((n) => had.has(n.id) || next.has(n.id));
    }
    let list = want;
    if (extra.length) {
      const order = nodeIndexOf(nodes);
      list = [...want, ...extra].sort((a, b) => (order.get(a.id) ?? 0) - (order.get(b.id) ?? 0));
    }
    // The same cards keep the same list, so a selection change alone builds no new card elements.
    const same = prev.length === list.length && list.every((n, i) => n === prev[i]);
    return { inView: hit, mounted: same ? prev : list };
  }, [size, cullVp, spatial, selSet, kept, nodeMap, nodes, lodLow, grown]);
  mountedRef.current = mounted;
  const mountedIds = useMemo(() => new Set(mounted.map((n) => n.id)), [mounted]);
  const inViewIds = useMemo(() => new Set(inView.map((n) => n.id)), [inView]);
  useLayoutEffect(() => {
    if (!batchAt.current) return;
    budgetRef.current!.measured(performance.now() - batchAt.current);
    batchAt.current = 0;
  }, [mounted]);
  useEffect(() => {
    if (!pendingRef.current) return;
    const f = requestAnimationFrame(() => setGrown((g) => g + 1));
    return () => cancelAnimationFrame(f);
  }, [mounted]);

  const ringAt = useMemo(
    () => (n: CanvasNode) => lodOn && lodModeOf({ scale: cullVp.scale }, n, nodeWidth, lodLow) !== 'full',
    [lodOn, cullVp.scale, lodLow],
  );
  ringAtRef.current = ringAt;
  // The edge surface paints the cards in view that have no element.
  const cards = useMemo(() => ({ query: spatial.query, elements: mountedIds }), [spatial, mountedIds]);
  const cardsRef = useRef(cards);
  cardsRef.current = cards;

  return { spatialRef, mounted, mountedRef, mountedIds, inViewIds, cards, cardsRef, lodOn, lodLow, ringAt, ringAtRef };
}
