/**
 * What gets elements. The cull viewport follows the live one, but only moves
 * (and so re-renders the node layer) when the view leaves the region the
 * mounted cards already cover: a pan costs a render every few hundred pixels
 * instead of mounting the whole board. Cards far out are drawn reduced.
 */
import { useCallback, useMemo, useRef, useState, type MutableRefObject } from 'react';
import { nodeIndexOf } from '../../document/graphIndex';
import { nodeWidth } from '../../document/kinds';
import type { CanvasNode } from '../../document/model';
import { storageSession } from '../../storage/session';
import { CULL_MARGIN, cullRectsOf, lodLowOf, lodModeOf, type Size, type Viewport } from '../geometry';
import { buildSpatialIndex, type SpatialIndex } from '../spatial';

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

  return { cullVp, setCullVp, checkCull };
}

function lodSettingOn(): boolean {
  try {
    const cfg = storageSession().keys.get<{ canvas?: { lodLowZoom?: unknown } } | null>('qvu_web_cfg', null);
    return cfg?.canvas?.lodLowZoom !== false;
  } catch {
    return true;
  }
}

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
  const mounted = useMemo(() => {
    if (!size.w || !size.h) return [] as readonly CanvasNode[];
    const rect = cullRectsOf(size, cullVp)?.[0];
    if (!rect) return nodes as readonly CanvasNode[];
    const hit = spatial.query(rect);
    const extra: CanvasNode[] = [];
    const has = new Set(hit.map((n) => n.id));
    for (const set of [selSet, kept]) {
      for (const id of set) {
        const n = nodeMap.get(id);
        if (n && !has.has(id)) {
          has.add(id);
          extra.push(n);
        }
      }
    }
    let next = hit;
    if (extra.length) {
      const order = nodeIndexOf(nodes);
      next = [...hit, ...extra].sort((a, b) => (order.get(a.id) ?? 0) - (order.get(b.id) ?? 0));
    }
    // The same cards keep the same list, so a selection change alone builds no new card elements.
    const prev = mountedRef.current;
    return prev.length === next.length && next.every((n, i) => n === prev[i]) ? prev : next;
  }, [size, cullVp, spatial, selSet, kept, nodeMap, nodes]);
  mountedRef.current = mounted;
  const mountedIds = useMemo(() => new Set(mounted.map((n) => n.id)), [mounted]);

  const lodLow = lodOn && lodLowOf(lodLowRef.current, cullVp.scale);
  lodLowRef.current = lodLow;
  const ringAt = useMemo(
    () => (n: CanvasNode) => lodOn && lodModeOf({ scale: cullVp.scale }, n, nodeWidth, lodLow) !== 'full',
    [lodOn, cullVp.scale, lodLow],
  );
  ringAtRef.current = ringAt;

  return { spatialRef, mounted, mountedRef, mountedIds, lodOn, lodLow, ringAt, ringAtRef };
}
