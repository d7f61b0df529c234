import { describe, expect, it } from 'vitest';
import { computeEdgePath, curveDistance, edgeCurve, makeEdgeGraphIndex } from './edgePaths';
import type { CanvasEdge, CanvasNode } from '../document/model';

const node = (id: string, type: string, x: number, y: number, extra: Partial<CanvasNode> = {}): CanvasNode => ({
  id,
  type,
  x,
  y,
  data: {},
  ...extra,
});

function curve(nodes: CanvasNode[], edges: CanvasEdge[], edge: CanvasEdge, measured?: Record<string, number>) {
  const index = makeEdgeGraphIndex(nodes, edges);
  return edgeCurve(edge, index, index.byId, measured)!;
}

describe('edge curves', () => {
  it.each([
    [100, 46],
    [300, 90],
  ])('a prompt target of height %i is entered %i below its top', (h, want) => {
    const nodes = [node('r', 'ref', 0, 0), node('p', 'prompt', 600, 10)];
    const e = { id: 'e', from: 'r', to: 'p' };
    expect(curve(nodes, [e], e, { p: h }).y2).toBe(10 + want);
  });

  it('leaves at the source centre; the control offset is at least 40', () => {
    const nodes = [node('a', 'prompt', 0, 0), node('b', 'gen', 100, 0, { w: 480 })];
    const e = { id: 'e', from: 'a', to: 'b' };
    const k = curve(nodes, [e], e, { a: 200 });
    expect([k.x1, k.y1, k.x2, k.y2, k.c]).toEqual([264, 100, 100, 230, 40]);
    expect(computeEdgePath(e, makeEdgeGraphIndex(nodes, [e]), new Map(nodes.map((n) => [n.id, n])), { a: 200 })).toBe(
      'M 264 100 C 304 100, 60 230, 100 230',
    );
  });

  it('fan-out ports: three sources at 90, 120, 150; the second source leaves at 120', () => {
    const srcs = [0, 1, 2].map((i) => node('s' + i, 'prompt', 0, i * 300, { data: { text: 't' + i } }));
    const b = node('b', 'batch', 600, 0);
    const t = node('t', 'gen', 1200, 0, { w: 480 });
    const edges: CanvasEdge[] = [
      ...srcs.map((s, i) => ({ id: 'in' + i, from: s.id, to: 'b' })),
      { id: 'out', from: 'b', to: 't', batchSrcId: 's1' },
    ];
    const nodes = [...srcs, b, t];
    const m = { b: 240 };
    expect(edges.slice(0, 3).map((e) => curve(nodes, edges, e, m).y2)).toEqual([90, 120, 150]);
    expect(curve(nodes, edges, edges[3], m).y1).toBe(120);
  });

  it('caches by geometry and misses when an endpoint moves', () => {
    const nodes = [node('a', 'prompt', 0, 0), node('b', 'prompt', 600, 0)];
    const e = { id: 'e', from: 'a', to: 'b' };
    const cache = new Map<string, string>();
    const idx = makeEdgeGraphIndex(nodes, [e]);
    const first = computeEdgePath(e, idx, idx.byId, null, cache);
    expect(cache.size).toBe(1);
    const moved = new Map([
      ['a', { ...nodes[0], y: 50 }],
      ['b', nodes[1]],
    ]);
    expect(computeEdgePath(e, idx, moved, null, cache)).not.toBe(first);
    expect(computeEdgePath({ id: 'x', from: 'a', to: 'gone' }, idx, idx.byId, null, cache)).toBeNull();
  });
});

describe('distance to a curve', () => {
  // A straight run (no vertical change) and an S from (0,0) to (200,100) with control offset 100.
  const flat = { x1: 0, y1: 0, x2: 200, y2: 0, c: 100 };
  const s = { x1: 0, y1: 0, x2: 200, y2: 100, c: 100 };
  it.each([
    ['on a straight run', flat, 100, 0, 0],
    ['above a straight run', flat, 100, 7, 7],
    ['beyond its end', flat, 230, 0, 30],
    ['at an end of the S', s, 200, 100, 0],
    ['at the middle of the S (symmetric, passes through it)', s, 100, 50, 0],
  ])('%s', (_name, k, x, y, want) => {
    expect(curveDistance(k, x, y)).toBeCloseTo(want, 0);
  });
  it('a point off the bend is farther than a point on it', () => {
    expect(curveDistance(s, 100, 0)).toBeGreaterThan(20);
  });
});
