import { describe, expect, it } from 'vitest';
import {
  boxOf,
  clampIntoBounds,
  cullRectsOf,
  distToSeg,
  fitSelectionViewport,
  fitViewport,
  groupBoxOf,
  lodLowOf,
  lodModeOf,
  minimapLayout,
  minimapToWorld,
  nodeVisibleIn,
  parseWorldTransform,
  placeBeside,
  snapToFreeSpot,
  storedViewport,
  wheelZoom,
  zoomStep,
  zoomToNodeTarget,
  type Viewport,
} from './geometry';
import type { CanvasNode } from '../document/model';
import { buildSpatialIndex } from './spatial';
import { seededRandom } from '../../bench/lib/board-gen';

const node = (id: string, type: string, x: number, y: number, extra: Partial<CanvasNode> = {}): CanvasNode => ({
  id,
  type,
  x,
  y,
  data: {},
  ...extra,
});
const screenOf = (vp: Viewport, wx: number, wy: number) => [vp.x + wx * vp.scale, vp.y + wy * vp.scale];

describe('zoom', () => {
  it('steps about the centre and stops at the limits', () => {
    const size = { w: 1000, h: 800 };
    const a = zoomStep({ x: 10, y: 20, scale: 2.9 }, size, 'in');
    expect(a.scale).toBe(3);
    expect(zoomStep(a, size, 'in')).toEqual(a);
    expect(zoomStep({ x: 0, y: 0, scale: 0.0101 }, size, 'out').scale).toBe(0.01);
  });

  it('a wheel event keeps the world point under the pointer and clamps', () => {
    const vp = { x: 120, y: -40, scale: 1.3 };
    const next = wheelZoom(vp, 100, 400, 300);
    expect(next.scale / vp.scale).toBeCloseTo(Math.pow(1.0015, -100), 10);
    const world = [(400 - vp.x) / vp.scale, (300 - vp.y) / vp.scale];
    const [sx, sy] = screenOf(next, world[0], world[1]);
    expect(sx).toBeCloseTo(400, 9);
    expect(sy).toBeCloseTo(300, 9);
    expect(wheelZoom({ x: 0, y: 0, scale: 0.02 }, 5000, 0, 0).scale).toBe(0.01);
    expect(wheelZoom({ x: 0, y: 0, scale: 2 }, -5000, 0, 0).scale).toBe(3);
  });

  it.each([
    ['translate(10px, -5.5px) scale(0.5)', { x: 10, y: -5.5, scale: 0.5 }],
    ['translate(10px, -5.5px)', { x: 0, y: 0, scale: 1 }],
    ['translate(3px, 4px) scale(0)', { x: 3, y: 4, scale: 1 }],
    ['none', { x: 0, y: 0, scale: 1 }],
  ])('parseWorldTransform(%s)', (text, want) => {
    expect(parseWorldTransform(text)).toEqual(want);
  });

  it.each([
    [{ x: 1, y: 2, scale: 0.01 }, true],
    [{ x: 1, y: 2, scale: 3 }, true],
    [{ x: 1, y: 2, scale: 3.01 }, false],
    [{ x: 1, y: 2, scale: 0.005 }, false],
    [{ x: Number.NaN, y: 2, scale: 1 }, false],
    [{ x: 1, y: Infinity, scale: 1 }, false],
    [{ x: '1', y: 2, scale: 1 }, false],
    [null, false],
  ])('a stored viewport %j is used: %s', (v, ok) => {
    expect(storedViewport(v) !== null).toBe(ok);
  });
});

describe('framing', () => {
  const win = { w: 1200, h: 800 };
  const ins = { left: 60, right: 20, top: 40, bottom: 30 };

  it('an empty board puts the origin 28 px inside the inset corner at 100 %', () => {
    expect(fitViewport([], null, ins, win)).toEqual({ x: 88, y: 68, scale: 1 });
  });

  it('a wide board fits near 0.11 and never enlarges past 100 %', () => {
    const wide = [node('a', 'relay', 0, 0, { w: 72 }), node('b', 'relay', 9928, 28)];
    const v = fitViewport(wide, null, { left: 0, right: 0, top: 0, bottom: 0 }, { w: 1200, h: 800 });
    expect(v.scale).toBeCloseTo(1144 / 10000, 4);
    expect(fitViewport([node('a', 'relay', 0, 0)], null, ins, win).scale).toBe(1);
  });

  it('a fitted board is centred in the free area, the spare room shared on both sides', () => {
    // A 72 × 100 relay in a free area of 1064 × 672 (after insets and padding): scale 1, centred.
    const v = fitViewport([node('a', 'relay', 0, 0)], { a: 100 }, ins, win);
    expect(v.scale).toBe(1);
    const free = {
      x: ins.left + 28,
      y: ins.top + 28,
      w: win.w - ins.left - ins.right - 56,
      h: win.h - ins.top - ins.bottom - 56,
    };
    expect(v.x - free.x).toBeCloseTo(free.x + free.w - (v.x + 72), 6);
    expect(v.y - free.y).toBeCloseTo(free.y + free.h - (v.y + 100), 6);
  });

  it('the topmost node with a title bar grows the box upward', () => {
    expect(boxOf([node('a', 'prompt', 0, 100), node('b', 'relay', 0, 300)])!.minY).toBe(72);
    expect(boxOf([node('a', 'relay', 0, 100), node('b', 'prompt', 0, 300)])!.minY).toBe(100);
  });

  it('fitting the selection centres it in the space the rail and panels leave', () => {
    const sel = [node('a', 'relay', 100, 100)];
    const v = fitSelectionViewport(sel, null, win, 300, 50)!;
    const [sx, sy] = screenOf(v, 136, 136);
    expect(v.scale).toBe(1.3);
    expect(sx).toBeCloseTo(300 + (1200 - 300 - 56) / 2);
    expect(sy).toBeCloseTo(50 + (800 - 56) / 2);
  });

  it('zooming onto a node centres it within 0.8 … 2.5', () => {
    const n = node('a', 'prompt', 500, 500);
    const v = zoomToNodeTarget(n, null, { w: 1000, h: 800 });
    expect(v.scale).toBeCloseTo((800 * 0.62) / 264);
    const [sx, sy] = screenOf(v, 500 + 132, 500 + 108);
    expect([sx, sy]).toEqual([500, 400]);
    expect(zoomToNodeTarget(node('b', 'relay', 0, 0), null, { w: 1000, h: 800 }).scale).toBe(2.5);
  });
});

describe('culling and detail', () => {
  it('the cull region is the canvas in world units plus 280', () => {
    expect(cullRectsOf({ w: 0, h: 600 }, { x: 0, y: 0, scale: 1 })).toBeNull();
    const r = cullRectsOf({ w: 1000, h: 500 }, { x: -200, y: 100, scale: 0.5 })!;
    expect(r).toEqual([{ x: 400 - 280, y: -200 - 280, w: 2000 + 560, h: 1000 + 560 }]);
    expect(nodeVisibleIn(node('a', 'prompt', 3000, 0), r)).toBe(false);
    expect(nodeVisibleIn(node('a', 'prompt', 3000, 0), r, { keep: new Set(['a']) })).toBe(true);
    expect(nodeVisibleIn(node('a', 'prompt', 2600, 0), r)).toBe(true);
  });

  it('the plain state has hysteresis between 0.15 and 0.18', () => {
    let low = false;
    const seen = [0.2, 0.14, 0.16, 0.18, 0.181, 0.16].map((s) => (low = lodLowOf(low, s)));
    expect(seen).toEqual([false, true, true, true, false, false]);
  });

  it.each([
    ['prompt', 0.2, false, 'lite'],
    ['prompt', 0.3, false, 'full'],
    ['prompt', 0.3, true, 'plain'],
    ['prompt', 0.14, false, 'plain'],
    ['relay', 0.05, true, 'full'],
    ['gen', 0.2, false, 'full'],
  ])('%s at %s (plain state %s) is drawn %s', (type, scale, low, want) => {
    expect(lodModeOf({ scale }, node('a', type, 0, 0, type === 'gen' ? { w: 480 } : {}), undefined, low)).toBe(want);
  });

  it('the spatial index finds what a walk finds, in board order', () => {
    const rnd = seededRandom(3);
    const nodes = Array.from({ length: 400 }, (_, i) =>
      node('n' + i, i % 5 ? 'prompt' : 'gen', Math.round(rnd() * 20000 - 5000), Math.round(rnd() * 20000 - 5000)),
    );
    const idx = buildSpatialIndex(nodes, { n3: 2000 });
    for (const q of [
      { x: 0, y: 0, w: 3000, h: 2000 },
      { x: -6000, y: -6000, w: 30000, h: 30000 },
      { x: 7777, y: -100, w: 10, h: 10 },
    ]) {
      const walk = nodes.filter((n) => nodeVisibleIn(n, [q], { measured: { n3: 2000 } }));
      expect(idx.query(q).map((n) => n.id)).toEqual(walk.map((n) => n.id));
    }
  });

  it('a spatial index carried over new measured heights finds what a fresh one finds', () => {
    const rnd = seededRandom(5);
    const nodes = Array.from({ length: 300 }, (_, i) =>
      node('n' + i, i % 4 ? 'prompt' : 'gen', Math.round(rnd() * 12000), Math.round(rnd() * 12000)),
    );
    const first = { n1: 900, n2: 1500, n7: 60 };
    const next = { n1: 3000, n7: 60, n9: 2600, n10: 40 };
    const carried = buildSpatialIndex(nodes, next, buildSpatialIndex(nodes, first));
    const fresh = buildSpatialIndex(nodes, next);
    for (const q of [
      { x: 0, y: 0, w: 3000, h: 2000 },
      { x: -600, y: -600, w: 14000, h: 14000 },
      { x: 5000, y: 2500, w: 900, h: 4000 },
    ]) {
      expect(carried.query(q).map((n) => n.id)).toEqual(fresh.query(q).map((n) => n.id));
    }
  });
});

describe('shapes', () => {
  it('a group frame wraps its members with the margins and the pad', () => {
    const byId = new Map([node('a', 'prompt', 0, 100), node('b', 'relay', 400, 0)].map((n) => [n.id, n]));
    expect(groupBoxOf({ id: 'g', name: '', memberIds: ['a', 'b', 'gone'] }, byId)).toEqual({
      x: -28,
      y: -78,
      w: 472 + 56,
      h: 316 + 106,
    });
    expect(groupBoxOf({ id: 'g', name: '', memberIds: ['a', 'b'], pad: { t: 5, r: 6, b: 7, l: 8 } }, byId)).toEqual({
      x: -36,
      y: -83,
      w: 472 + 56 + 14,
      h: 316 + 106 + 12,
    });
  });

  it('distance to a segment clamps to its ends', () => {
    expect(distToSeg({ x: 5, y: 3 }, { x: 0, y: 0 }, { x: 10, y: 0 })).toBe(3);
    expect(distToSeg({ x: -3, y: 4 }, { x: 0, y: 0 }, { x: 10, y: 0 })).toBe(5);
    expect(distToSeg({ x: 1, y: 1 }, { x: 0, y: 0 }, { x: 0, y: 0 })).toBeCloseTo(Math.SQRT2);
  });

  it('the minimap always holds the origin and maps back to the world', () => {
    const l = minimapLayout([node('a', 'prompt', 500, 500)], null, { x: 0, y: 0, scale: 1 }, { w: 800, h: 600 });
    const o = minimapToWorld(l, l.ox, l.oy);
    expect(o.x).toBeCloseTo(0);
    expect(o.y).toBeCloseTo(0);
    expect(l.nodes[0].x).toBeGreaterThan(l.ox);
    expect(l.view.w).toBeGreaterThanOrEqual(4);
  });
});

describe('placement', () => {
  const rect = { x: 0, y: 0, w: 100, h: 50 };

  it('a free rectangle stays; a blocked one takes the nearest free cell', () => {
    expect(snapToFreeSpot(rect, [{ x: 500, y: 500, w: 10, h: 10 }])).toEqual({ x: 0, y: 0, snapped: false });
    // Ties in distance go to the smaller horizontal step, then the earlier cell.
    expect(snapToFreeSpot(rect, [{ x: 0, y: 0, w: 100, h: 50 }])).toEqual({ x: 0, y: -70, snapped: true });
    // Candidates inside the bounds come first, even when farther.
    expect(
      snapToFreeSpot(
        rect,
        [
          { x: 0, y: 0, w: 100, h: 50 },
          { x: 0, y: 70, w: 100, h: 50 },
        ],
        { bounds: { minX: 0, minY: 0, maxX: 1000, maxY: 1000 } },
      ),
    ).toEqual({ x: 120, y: 0, snapped: true });
  });

  it('beside goes right first, then down', () => {
    expect(placeBeside(rect, [{ x: 0, y: 0, w: 100, h: 50 }])).toEqual({ x: 120, y: 0, snapped: true });
    expect(
      placeBeside(rect, [
        { x: 0, y: 0, w: 100, h: 50 },
        { x: 120, y: 0, w: 100, h: 50 },
      ]),
    ).toEqual({ x: 0, y: 70, snapped: true });
  });

  it('clamps a rectangle into a region and rounds', () => {
    expect(clampIntoBounds({ x: 950.4, y: -20, w: 100, h: 50 }, { minX: 0, minY: 0, maxX: 1000, maxY: 500 })).toEqual({
      x: 900,
      y: 0,
    });
    expect(clampIntoBounds({ x: 5, y: 5, w: 300, h: 50 }, { minX: 10, minY: 0, maxX: 200, maxY: 500 })).toEqual({
      x: 10,
      y: 5,
    });
  });
});
