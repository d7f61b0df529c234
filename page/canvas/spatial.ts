/**
 * A bucket grid over node boxes, so culling costs about the nodes near the
 * view instead of a walk over the whole board on every pan step.
 */
import { nodeRect, rectsOverlap, type MeasuredH, type Rect } from './geometry';
import type { CanvasNode } from './model';

const CELL = 1024;

export interface SpatialIndex {
  /** Nodes whose boxes overlap the rectangle, in board order. */
  query(r: Rect): CanvasNode[];
}

export function buildSpatialIndex(nodes: readonly CanvasNode[], measured: MeasuredH | null): SpatialIndex {
  const cells = new Map<number, number[]>();
  const rects: Rect[] = new Array(nodes.length);
  const cellKey = (cx: number, cy: number) => cx * 1_000_003 + cy;
  for (let i = 0; i < nodes.length; i++) {
    const r = nodeRect(nodes[i], measured);
    rects[i] = r;
    const x0 = Math.floor(r.x / CELL), x1 = Math.floor((r.x + r.w) / CELL);
    const y0 = Math.floor(r.y / CELL), y1 = Math.floor((r.y + r.h) / CELL);
    for (let cx = x0; cx <= x1; cx++) {
      for (let cy = y0; cy <= y1; cy++) {
        const k = cellKey(cx, cy);
        const list = cells.get(k);
        if (list) list.push(i); else cells.set(k, [i]);
      }
    }
  }
  return {
    query(q) {
      const x0 = Math.floor(q.x / CELL), x1 = Math.floor((q.x + q.w) / CELL);
      const y0 = Math.floor(q.y / CELL), y1 = Math.floor((q.y + q.h) / CELL);
      // A view far larger than the board: a plain walk is cheaper than the cells.
      if ((x1 - x0 + 1) * (y1 - y0 + 1) > cells.size) {
        const out: CanvasNode[] = [];
        for (let i = 0; i < nodes.length; i++) if (rectsOverlap(rects[i], q)) out.push(nodes[i]);
        return out;
      }
      const hit: number[] = [];
      const seen = new Set<number>();
      for (let cx = x0; cx <= x1; cx++) {
        for (let cy = y0; cy <= y1; cy++) {
          const list = cells.get(cellKey(cx, cy));
          if (!list) continue;
          for (const i of list) {
            if (seen.has(i)) continue;
            seen.add(i);
            if (rectsOverlap(rects[i], q)) hit.push(i);
          }
        }
      }
      hit.sort((a, b) => a - b);
      return hit.map((i) => nodes[i]);
    },
  };
}
