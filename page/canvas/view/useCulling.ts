/**
 * Culling: the cull viewport follows the live one, but only moves (and so
 * re-renders the node layer) when the view leaves the region the mounted
 * cards already cover.
 */
import { useCallback, useRef, useState, type MutableRefObject } from 'react';
import { CULL_MARGIN, cullRectsOf, type Size, type Viewport } from '../geometry';

export function useCullViewport(vp: Viewport, live: MutableRefObject<Viewport>, sizeRef: MutableRefObject<Size>) {
  const [cullVp, setCullVp] = useState<Viewport>(vp);
  const cullRef = useRef(cullVp);
  cullRef.current = cullVp;

  const recullFrame = useRef(0);
  /** Re-renders the node layer once the live view leaves the region the mounted cards cover. */
  const checkCull = useCallback(() => {
    recullFrame.current = 0;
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
