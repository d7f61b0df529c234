import { describe, expect, it } from 'vitest';
import type { CanvasNode } from '../../document/model';
import { tidyPositions } from './tidy';

const p = (id: string, x: number, y: number): CanvasNode => ({ id, type: 'prompt', x, y, data: {} });
const at = (m: Map<string, { x: number; y: number }>, id: string) => m.get(id);

describe('tidying a selection', () => {
  it('moves the lower of two overlapping nodes to the right edge of the other plus 48', () => {
    const m = tidyPositions([p('b', 100, 140), p('a', 56, 56)]);
    expect(at(m, 'a')).toBeUndefined();
    expect(at(m, 'b')).toEqual({ x: 56 + 264 + 48, y: 140 });
  });

  it('at equal heights the right one moves', () => {
    const m = tidyPositions([p('r', 100, 0), p('l', 0, 0)]);
    expect(at(m, 'l')).toBeUndefined();
    expect(at(m, 'r')).toEqual({ x: 264 + 48, y: 0 });
  });

  it('snaps the selection corner to the nearest multiple of 28, moving every node alike', () => {
    const m = tidyPositions([p('a', 30, 45), p('b', 1000, 45)]);
    expect(at(m, 'a')).toEqual({ x: 28, y: 56 });
    expect(at(m, 'b')).toEqual({ x: 998, y: 56 });
  });

  it('answers no moves for an aligned selection without overlaps', () => {
    expect(tidyPositions([p('a', 0, 0), p('b', 400, 0)]).size).toBe(0);
  });

  it('leaves no overlap even when a push lands a node on one placed earlier', () => {
    const nodes = [p('a', 0, 0), p('b', 600, 0), p('c', 250, 10)].map((n, i) => (i === 2 ? { ...n, w: 330 } : n));
    const m = tidyPositions(nodes);
    const box = (n: CanvasNode) => ({ ...n, ...(m.get(n.id) ?? {}), w: n.w ?? 264, h: 216 });
    const boxes = nodes.map(box);
    for (const a of boxes)
      for (const b of boxes) {
        if (a === b) continue;
        expect(a.x < b.x + b.w && a.x + a.w > b.x && a.y < b.y + b.h && a.y + a.h > b.y).toBe(false);
      }
  });
});
