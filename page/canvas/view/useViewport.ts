/**
 * The committed and live viewports. Gestures write the live viewport straight
 * into the DOM; the committed viewport (which renders) follows when the
 * gesture settles.
 */
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MutableRefObject } from 'react';
import { storageSession } from '../../storage/session';
import { activeBoardId, sessionOf } from '../active';
import type { EdgePainter } from '../edgePainter';
import {
  RESET_VIEW,
  applyEdgeLayerDom,
  applyViewportDom,
  lerpViewport,
  wheelZoom,
  type Size,
  type Viewport,
} from '../geometry';
import { styleOf } from '../grid';
import { createViewportPersist } from '../viewportPersist';
import { useCullViewport } from './useCulling';

const WHEEL_SETTLE_MS = 110;
const ZOOM_ANIM_MS = 220;

export const sameVp = (a: Viewport | null, b: Viewport | null) =>
  !!a && !!b && a.x === b.x && a.y === b.y && a.scale === b.scale;

export function useViewport(painter: MutableRefObject<EdgePainter | null>, panning: MutableRefObject<Viewport | null>) {
  const persist = useMemo(() => createViewportPersist({ keys: () => storageSession().keys }), []);
  useEffect(() => () => persist.dispose(), [persist]);

  const canvasRef = useRef<HTMLDivElement>(null);
  const svgRef = useRef<SVGSVGElement>(null);
  const [vp, setVp] = useState<Viewport>(() => persist.initial() ?? { ...RESET_VIEW });
  const vpRef = useRef(vp);
  vpRef.current = vp;
  const live = useRef<Viewport>(vp);
  const [size, setSize] = useState<Size>({ w: 0, h: 0 });
  const sizeRef = useRef(size);
  sizeRef.current = size;
  const { cullVp, setCullVp, checkCull, checkLevel } = useCullViewport(vp, live, sizeRef);
  const [zooming, setZooming] = useState(false);
  const anim = useRef(0);
  const wheelTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const grid = styleOf();
  const gridRef = useRef(grid);
  gridRef.current = grid;

  // Overlays in screen coordinates (the float bar) follow every frame the viewport writes.
  const followers = useRef(
    new Set<(vp: Viewport, moved?: ReadonlyMap<string, { x: number; y: number }> | null) => void>(),
  );
  const follow = useCallback((vp: Viewport) => {
    for (const f of followers.current) f(vp);
  }, []);

  const redrawEdges = useCallback(() => {
    if (!panning.current) painter.current?.redraw(live.current, sizeRef.current);
  }, [painter, panning]);

  const edgeFrame = useRef(0);
  const applyLive = useCallback(
    (next: Viewport) => {
      live.current = next;
      applyViewportDom(canvasRef.current, sizeRef.current, next.x, next.y, next.scale, gridRef.current);
      follow(next);
      if (!edgeFrame.current) {
        edgeFrame.current = requestAnimationFrame(() => {
          edgeFrame.current = 0;
          redrawEdges();
          // A wheel zoom keeps its cards until it settles; the commit re-culls.
          if (!wheelTimer.current) checkCull();
          else checkLevel();
        });
      }
    },
    [redrawEdges, checkCull, checkLevel, follow],
  );

  const commitViewport = useCallback(
    (next: Viewport) => {
      applyLive(next);
      setVp(next);
      setCullVp(next);
    },
    [applyLive, setCullVp],
  );

  const cancelAnim = useCallback(() => {
    if (anim.current) cancelAnimationFrame(anim.current);
    anim.current = 0;
  }, []);

  const animateTo = useCallback(
    (target: Viewport) => {
      cancelAnim();
      const from = { ...live.current };
      const t0 = performance.now();
      const step = () => {
        const t = Math.min(1, (performance.now() - t0) / ZOOM_ANIM_MS);
        const v = lerpViewport(from, target, t);
        if (t >= 1) {
          anim.current = 0;
          commitViewport(target);
          return;
        }
        applyLive(v);
        anim.current = requestAnimationFrame(step);
      };
      anim.current = requestAnimationFrame(step);
    },
    [applyLive, cancelAnim, commitViewport],
  );

  // The committed viewport is what renders; the DOM follows it after every commit.
  useLayoutEffect(() => {
    if (!sameVp(live.current, vp)) live.current = vp;
    applyViewportDom(canvasRef.current, size, vp.x, vp.y, vp.scale, gridRef.current);
    applyEdgeLayerDom(svgRef.current, size, vp);
    follow(live.current);
  }, [vp, size, follow]);

  const firstVp = useRef(true);
  useEffect(() => {
    // The shell's zoom readout follows committed views only, never the frames of a gesture.
    window.dispatchEvent(new CustomEvent('qvu:viewport', { detail: { scale: vp.scale } }));
    if (firstVp.current) {
      firstVp.current = false;
      return;
    }
    persist.changed(activeBoardId(), vp);
    sessionOf(activeBoardId()).viewport = vp;
  }, [vp, persist]);

  // ---- size ----

  useLayoutEffect(() => {
    const el = canvasRef.current;
    if (!el) return;
    const measure = () => {
      const w = el.clientWidth;
      const h = el.clientHeight;
      if (w !== sizeRef.current.w || h !== sizeRef.current.h) setSize({ w, h });
    };
    measure();
    if (typeof ResizeObserver === 'function') {
      const ro = new ResizeObserver(measure);
      ro.observe(el);
      return () => ro.disconnect();
    }
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, []);

  // ---- wheel zoom ----

  const wheelRect = useRef<DOMRect | null>(null);
  useEffect(() => {
    const el = canvasRef.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if ((e.target as HTMLElement).closest?.('.qvu-minimap')) return;
      e.preventDefault();
      cancelAnim();
      // The canvas does not move during a burst of wheel steps: read its place once per burst.
      if (!wheelTimer.current || !wheelRect.current) wheelRect.current = el.getBoundingClientRect();
      const r = wheelRect.current;
      const next = wheelZoom(live.current, e.deltaY, e.clientX - r.left, e.clientY - r.top);
      applyLive(next);
      if (!wheelTimer.current) setZooming(true);
      else clearTimeout(wheelTimer.current);
      wheelTimer.current = setTimeout(() => {
        wheelTimer.current = null;
        setZooming(false);
        commitViewport({ ...live.current });
      }, WHEEL_SETTLE_MS);
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, [applyLive, cancelAnim, commitViewport]);

  return {
    persist,
    canvasRef,
    svgRef,
    followers,
    vp,
    vpRef,
    live,
    size,
    sizeRef,
    cullVp,
    zooming,
    redrawEdges,
    applyLive,
    commitViewport,
    cancelAnim,
    animateTo,
  };
}
