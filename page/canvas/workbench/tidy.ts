/**
 * Tidying a selection: snap its corner to the grid, then push overlapping
 * nodes right, keeping their reading order.
 */
import { hOf, type MeasuredH } from '../geometry';
import { nodeWidth } from '../../document/kinds';
import type { CanvasNode } from '../../document/model';

export const TIDY_GRID = 28;
export const TIDY_GAP = 48;

/**
 * New positions of the selected nodes, only those that move. Each node, in
 * (y, x) order, is checked against every node placed before it; every
 * overlap moves it right of that node by the gap.
 */
export function tidyPositions(
  selected: readonly CanvasNode[],
  measured?: MeasuredH | null,
): Map<string, { x: number; y: number }> {
  const moved = new Map<string, { x: number; y: number }>();
  if (!selected.length) return moved;
  let minX = Infinity,
    minY = Infinity;
  for (const n of selected) {
    if (n.x < minX) minX = n.x;
    if (n.y < minY) minY = n.y;
  }
  const dx = Math.round(minX / TIDY_GRID) * TIDY_GRID - minX;
  const dy = Math.round(minY / TIDY_GRID) * TIDY_GRID - minY;
  const boxes = selected.map((n) => ({ n, x: n.x + dx, y: n.y + dy, w: nodeWidth(n), h: hOf(n, measured) }));
  boxes.sort((a, b) => a.y - b.y || a.x - b.x);
  const placed: typeof boxes = [];
  // Placed boxes sorted by top edge would allow pruning, but a moved box may
  // overlap one it already passed, so each box rescans the placed ones until
  // a full scan finds no overlap.
  for (const b of boxes) {
    let again = true;
    while (again) {
      again = false;
      for (const p of placed) {
        if (b.x < p.x + p.w && b.x + b.w > p.x && b.y < p.y + p.h && b.y + b.h > p.y) {
          b.x = p.x + p.w + TIDY_GAP;
          again = true;
        }
      }
    }
    placed.push(b);
  }
  for (const b of boxes) if (b.x !== b.n.x || b.y !== b.n.y) moved.set(b.n.id, { x: b.x, y: b.y });
  return moved;
}
