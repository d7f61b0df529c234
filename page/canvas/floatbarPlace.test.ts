import { describe, expect, it } from 'vitest';
import type { CanvasGroup, CanvasNode } from '../document/model';
import { floatbarCorner, floatbarLift, floatbarPlace } from './floatbarPlace';

const node = (id: string, type = 'prompt'): CanvasNode => ({ id, type, x: 0, y: 0, data: {} });

describe('float bar placement', () => {
  // [viewport, selection top, bottom, lift] → place
  const table: [string, { x: number; y: number; scale: number }, number, number, number, object][] = [
    ['above at scale 1', { x: 0, y: 0, scale: 1 }, 200, 400, 7, { y: 193, below: false, k: 1 }],
    ['lift below 7 screen pixels keeps 7', { x: 0, y: 0, scale: 0.5 }, 200, 400, 7, { y: 93, below: false, k: 1 }],
    ['lift scales with the view', { x: 0, y: 10, scale: 2 }, 100, 300, 29, { y: 152, below: false, k: 2 }],
    ['big lift at scale 2 still fits', { x: 0, y: 100, scale: 2 }, 100, 300, 29, { y: 242, below: false, k: 2 }],
    ['k is clamped to 1 when zoomed out', { x: 0, y: 0, scale: 0.25 }, 400, 800, 14, { y: 93, below: false, k: 1 }],
    ['k is clamped to 2 when zoomed in', { x: 0, y: 300, scale: 3 }, 0, 10, 7, { y: 279, below: false, k: 2 }],
    // top 48 − 40 = 8 is not below 8: it stays above; one pixel higher flips it.
    ['exactly at the edge stays above', { x: 0, y: 0, scale: 1 }, 55, 100, 7, { y: 48, below: false, k: 1 }],
    ['one pixel higher goes below', { x: 0, y: 0, scale: 1 }, 54, 100, 7, { y: 108, below: true, k: 1 }],
    // 66 − 40 would fit at k = 1; at k = 2 the bar is 80 high and flips.
    ['the flip uses the scaled bar height', { x: 0, y: 0, scale: 2 }, 40, 100, 7, { y: 208, below: true, k: 2 }],
    ['off the top goes below the bottom', { x: 0, y: -500, scale: 1 }, 100, 300, 14, { y: -192, below: true, k: 1 }],
  ];
  it('goes below when a panel covers the room above', () => {
    expect(floatbarPlace({ x: 0, y: 0, scale: 1 }, 100, 300, 7, 0)).toEqual({ y: 93, below: false, k: 1 });
    expect(floatbarPlace({ x: 0, y: 0, scale: 1 }, 100, 300, 7, 60)).toEqual({ y: 308, below: true, k: 1 });
  });
  it.each(table)('%s', (_name, vp, top, bottom, lift, want) => {
    expect(floatbarPlace(vp, top, bottom, lift)).toEqual(want);
  });

  it('lifts one node by its title bar, several by the highest of title bar and group bar', () => {
    const groups: CanvasGroup[] = [{ id: 'g', name: '组', memberIds: ['b'] }];
    expect(floatbarLift([node('a')], groups)).toBe(7);
    expect(floatbarLift([node('r', 'relay')], groups)).toBe(14);
    expect(floatbarLift([node('b')], groups)).toBe(7);
    expect(floatbarLift([node('r', 'relay'), node('s', 'relay')], [])).toBe(14);
    expect(floatbarLift([node('a'), node('r', 'relay')], [])).toBe(29);
    expect(floatbarLift([node('a'), node('b')], groups)).toBe(91);
  });

  it.each([
    // [name, centre x, place, bar w × h, area] → corner
    [
      'inside: centred, above its anchor',
      500,
      { y: 200, below: false, k: 1 },
      [300, 34],
      { left: 0, top: 0, right: 1200, bottom: 800 },
      { left: 350, top: 166 },
    ],
    [
      'below: its top at the anchor',
      500,
      { y: 200, below: true, k: 1 },
      [300, 34],
      { left: 0, top: 0, right: 1200, bottom: 800 },
      { left: 350, top: 200 },
    ],
    [
      'cut at the left edge moves right',
      40,
      { y: 200, below: false, k: 1 },
      [300, 34],
      { left: 0, top: 0, right: 1200, bottom: 800 },
      { left: 8, top: 166 },
    ],
    [
      'a dock over the left is the edge',
      40,
      { y: 200, below: false, k: 1 },
      [300, 34],
      { left: 260, top: 0, right: 1200, bottom: 800 },
      { left: 268, top: 166 },
    ],
    [
      'cut at the right edge moves left',
      1180,
      { y: 200, below: false, k: 1 },
      [300, 34],
      { left: 0, top: 0, right: 1200, bottom: 800 },
      { left: 892, top: 166 },
    ],
    [
      'scaled bar uses its scaled size',
      1180,
      { y: 200, below: false, k: 2 },
      [300, 34],
      { left: 0, top: 0, right: 1200, bottom: 800 },
      { left: 592, top: 132 },
    ],
    [
      'selection far above the view',
      500,
      { y: -400, below: true, k: 1 },
      [300, 34],
      { left: 0, top: 0, right: 1200, bottom: 800 },
      { left: 350, top: 8 },
    ],
    [
      'selection far below the view',
      500,
      { y: 2000, below: false, k: 1 },
      [300, 34],
      { left: 0, top: 0, right: 1200, bottom: 800 },
      { left: 350, top: 758 },
    ],
    [
      'wider than the area keeps its left edge in',
      100,
      { y: 200, below: false, k: 1 },
      [500, 34],
      { left: 0, top: 0, right: 400, bottom: 800 },
      { left: 8, top: 166 },
    ],
  ] as const)('corner: %s', (_name, x, p, [w, h], area, want) => {
    expect(floatbarCorner(x, p, w, h, area)).toEqual(want);
  });
});
