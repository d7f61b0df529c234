/**
 * A bucket grid over node boxes, so culling costs about the nodes near the
 * view instead of a walk over the whole board on every pan step.
 */
import { nodeRect, rectsOverlap, type MeasuredH, type Rect } from './geometry';
import { nodeIndexOf } from '../document/graphIndex';
import type { CanvasNode } from '../document/model';

const CELL = 1024;

export interface SpatialIndex {
  /** Nodes whose boxes overlap the rectangle, in board order. */
  query(r: Rect): CanvasNode[];
}

interface Built {
  nodes: readonly CanvasNode[];
  measured: MeasuredH | null;
  rects: Rect[];
  cells: Map<number, number[]>;
}
const built = new WeakMap<SpatialIndex, Built>();

const cellKey = (cx: number, cy: number) => cx * 1_000_003 + cy;

function addToCells(cells: Map<number, number[]>, r: Rect, i: number, dedupe: boolean): void {
  const x0 = Math.floor(r.x / CELL),
    x1 = Math.floor((r.x + r.w) / CELL);
  const y0 = Math.floor(r.y / CELL),
    y1 = Math.floor((r.y + r.h) / CELL);
  for (let cx = x0; cx <= x1; cx++) {
    for (let cy = y0; cy <= y1; cy++) {
      const k = cellKey(cx, cy);
      const list = cells.get(k);
      if (!list) cells.set(k, [i]);
      else if (!dedupe || !list.includes(i)) list.push(i);
    }
  }
}

/**
 * With `prev` built over the same node array, only the nodes whose measured
 * height changed are placed again: cards measured while panning would
 * otherwise cost a walk over the whole board each time.
 */
export function buildSpatialIndex(
  nodes: readonly CanvasNode[],
  measured: MeasuredH | null,
  prev?: SpatialIndex | null,
): SpatialIndex {
  const old = prev ? built.get(prev) : undefined;
  let rects: Rect[];
  let cells: Map<number, number[]>;
  if (old && old.nodes === nodes) {
    rects = old.rects.slice();
    // Cells only ever gain entries; a stale entry fails the box test below.
    cells = old.cells;
    const was = old.measured ?? {};
    const now = measured ?? {};
    let order: ReadonlyMap<string, number> | null = null;
    const changed = (id: string) => {
      order ??= nodeIndexOf(nodes);
      const i = order.get(id);
      if (i === undefined) return;
      rects[i] = nodeRect(nodes[i], measured);
      addToCells(cells, rects[i], i, true);
    };
    for (const id in now) if (now[id] !== was[id]) changed(id);
    for (const id in was) if (!(id in now)) changed(id);
  } else {
    rects = new Array(nodes.length);
    cells = new Map();
    for (let i = 0; i < nodes.length; i++) {
      rects[i] = nodeRect(nodes[i], measured);
      addToCells(cells, rects[i], i, false);
    }
  }
  const index: SpatialIndex = {
    query(q) {
      const x0 = Math.floor(q.x / CELL),
        x1 = Math.floor((q.x + q.w) / CELL);
      const y0 = Math.floor(q.y / CELL),
        y1 = Math.floor((q.y + q.h) / CELL);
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
  built.set(index, { nodes, measured, rects, cells });
  return index;
}
