/** Where the selection float bar sits: rules over plain records, in screen pixels. */
import { hasNodeTitle } from '../document/kinds';
import type { CanvasGroup, CanvasNode } from '../document/model';
import { groupOfNode } from '../document/ops';
import type { Viewport } from './geometry';

/** The bar's height at scale 1, which decides whether it still fits above. */
export const FLOATBAR_H = 40;
const EDGE = 8;

export interface FloatbarPlace {
  /** Screen y of the bar's bottom edge when above, of its top edge when below. */
  y: number;
  below: boolean;
  /** The bar's own scale. */
  k: number;
}

/**
 * Vertical place for a selection whose box spans `top`..`bottom` in world
 * units: above it by the lift, or below it when the bar would leave the
 * canvas's top edge.
 */
export function floatbarPlace(
  vp: Viewport,
  top: number,
  bottom: number,
  lift: number,
  /** Where the visible canvas begins (a panel may cover its top). */
  areaTop = 0,
): FloatbarPlace {
  const k = Math.min(2, Math.max(1, vp.scale));
  const above = vp.y + top * vp.scale - Math.max(7, lift * vp.scale);
  if (above - FLOATBAR_H * k < areaTop + EDGE) return { y: vp.y + bottom * vp.scale + EDGE, below: true, k };
  return { y: above, below: false, k };
}

/** How far above the selection's box the bar keeps clear: title bars and group bars stay visible. */
export function floatbarLift(nodes: readonly CanvasNode[], groups: readonly CanvasGroup[]): number {
  if (nodes.length === 1) return hasNodeTitle(nodes[0]) ? 7 : 14;
  let lift = 14;
  for (const n of nodes) lift = Math.max(lift, groupOfNode(groups, n.id) ? 91 : hasNodeTitle(n) ? 29 : 14);
  return lift;
}

/** The part of the canvas element the user sees (other panels may cover its edges), in its own pixels. */
export interface FloatbarArea {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/**
 * The bar's top-left corner: centred on `x` at the place worked out above,
 * moved as little as needed to keep it 8 pixels inside the area. A bar wider
 * or taller than the area keeps its left or top edge in view.
 */
export function floatbarCorner(
  x: number,
  p: FloatbarPlace,
  w: number,
  h: number,
  area: FloatbarArea,
): { left: number; top: number } {
  const sw = w * p.k;
  const sh = h * p.k;
  const fit = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(v, hi));
  return {
    left: fit(x - sw / 2, area.left + EDGE, area.right - EDGE - sw),
    top: fit(p.below ? p.y : p.y - sh, area.top + EDGE, area.bottom - EDGE - sh),
  };
}
