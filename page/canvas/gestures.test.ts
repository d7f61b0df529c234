import { describe, expect, it } from 'vitest';
import { makeConnectCheck } from '../document/connect';
import {
  applyDetach,
  applyInsert,
  edgeCandidate,
  marqueeSelection,
  planConnection,
  pressSelection,
  resizedPad,
  resizedSize,
  screenRectToWorld,
  type MarqueeMode,
} from './gestures';
import type { CanvasEdge, CanvasNode } from '../document/model';

const n = (
  id: string,
  type: string,
  x: number,
  y: number,
  data: Record<string, unknown> = {},
  extra: Partial<CanvasNode> = {},
): CanvasNode => ({ id, type, x, y, data, ...extra });
const e = (id: string, from: string, to: string): CanvasEdge => ({ id, from, to });

describe('selection rules', () => {
  const marquee: [MarqueeMode, string[], string[], string[]][] = [
    ['replace', ['x'], ['a', 'b'], ['a', 'b']],
    ['add', ['x', 'a'], ['a', 'b'], ['x', 'a', 'b']],
    // One of two hits was selected: only the other stays, with the untouched rest.
    ['toggle', ['x', 'a'], ['a', 'b'], ['x', 'b']],
    ['toggle', [], [], []],
  ];
  it.each(marquee)('marquee %s from %j over %j gives %j', (mode, start, hits, want) => {
    expect(marqueeSelection(mode, start, hits)).toEqual(want);
  });

  const press: [string[], string, boolean, boolean, string[]][] = [
    [['a', 'b'], 'b', false, false, ['a', 'b']], // the whole selection moves
    [['a', 'b'], 'b', false, true, ['b']], // a group frame's selection does not carry over
    [['a', 'b'], 'c', false, false, ['c']],
    [['a', 'b'], 'b', true, false, ['a']], // modifier toggles out
    [['a'], 'c', true, false, ['a', 'c']],
  ];
  it.each(press)('press on %j at %s (modifier %s, from group %s) → %j', (prev, id, mod, group, want) => {
    expect(pressSelection(prev, id, mod, group)).toEqual(want);
  });

  it('a screen rectangle becomes world units under the viewport', () => {
    expect(
      screenRectToWorld({ x: 310, y: 220 }, { x: 110, y: 20 }, { left: 10, top: 20 }, { x: 100, y: 0, scale: 2 }),
    ).toEqual({ x: 0, y: 0, w: 100, h: 100 });
  });
});

describe('resize limits', () => {
  it('a node stops at 180 × 90; a frame side never goes below 0', () => {
    expect(resizedSize({ w: 300, h: 250 }, -500, -500)).toEqual({ w: 180, h: 90 });
    expect(resizedSize({ w: 300, h: 250 }, 10.4, 20.6)).toEqual({ w: 310, h: 271 });
    expect(resizedPad(undefined, 'nw', 30, 30)).toEqual({ t: 0, r: 0, b: 0, l: 0 });
    expect(resizedPad({ t: 5, r: 0, b: 0, l: 10 }, 'se', 12, 8)).toEqual({ t: 5, r: 12, b: 8, l: 10 });
    expect(resizedPad({ t: 5, r: 0, b: 0, l: 10 }, 'nw', -4, -6)).toEqual({ t: 11, r: 0, b: 0, l: 14 });
  });
});

describe('drawn connections', () => {
  it('an edge into a producer clears its results and says so when there were any', () => {
    const g = {
      nodes: [
        n('p', 'prompt', 0, 0),
        n('g', 'gen', 600, 0, { result: [{ id: 'r' }] }),
        n('h', 'gen', 600, 600, { result: null }),
      ],
      edges: [] as CanvasEdge[],
    };
    const a = planConnection(g, 'p', 'g')!;
    expect(a.clearsResults).toBe(true);
    expect(a.nodes.find((x) => x.id === 'g')!.data.result).toBeNull();
    expect(a.edges.map((x) => x.from + '>' + x.to)).toEqual(['p>g']);
    const b = planConnection(g, 'p', 'h')!;
    expect(b.clearsResults).toBe(false);
    expect(b.nodes).toBe(g.nodes);
    expect(planConnection({ ...g, edges: a.edges }, 'p', 'g')).toBeNull();
    expect(planConnection(g, 'p', 'p')).toBeNull();
  });

  it('a fan-out source may feed one target once per source port', () => {
    const g = {
      nodes: [n('b', 'batch', 0, 0), n('g', 'gen', 600, 0)],
      edges: [{ id: 'e1', from: 'b', to: 'g', batchSrcId: 's1' }],
    };
    expect(planConnection(g, 'b', 'g', 's1')).toBeNull();
    expect(planConnection(g, 'b', 'g', 's2')!.edges.at(-1)).toMatchObject({ from: 'b', to: 'g', batchSrcId: 's2' });
  });
});

describe('insert and detach', () => {
  // prompt a (264 wide, 216 high) → gen c; the straight segment runs at about y = 108 … 230.
  const chain = () => ({
    nodes: [n('a', 'prompt', 0, 0), n('b', 'relay', 400, 80), n('c', 'gen', 900, 0, {}, { w: 480 })],
    edges: [e('ab', 'a', 'b'), e('bc', 'b', 'c')],
  });
  const check = (g: { nodes: readonly CanvasNode[]; edges: readonly CanvasEdge[] }) => (s: string, t: string) =>
    makeConnectCheck(() => g).canConnect(s, t);

  it('a chain node with one edge in and one out detaches, joining its neighbours', () => {
    const g = chain();
    const c = edgeCandidate(g, 'b', { x: 400, y: 600 }, null, check(g))!;
    expect(c).toEqual({ kind: 'detach', edgeIds: ['ab', 'bc'] });
    const out = applyDetach(g, 'b', c)!;
    expect(out.edges.map((x) => x.from + '>' + x.to)).toEqual(['a>c']);
  });

  it('a free node near an edge is inserted, centred on the segment; far away nothing is offered', () => {
    const g = {
      nodes: [n('a', 'prompt', 0, 0), n('c', 'gen', 900, 0, {}, { w: 480 }), n('r', 'relay', 0, 900)],
      edges: [e('ac', 'a', 'c')],
    };
    // The segment's midpoint: ((264 + 900) / 2, (108 + 230) / 2) = (582, 169); the relay is 72 × 72.
    const near = edgeCandidate(g, 'r', { x: 582 - 36 + 10, y: 169 - 36 - 15 }, null, check(g));
    expect(near).toEqual({ kind: 'insert', edgeIds: ['ac'] });
    expect(edgeCandidate(g, 'r', { x: 582 - 36, y: 169 - 36 + 40 }, null, check(g))).toBeNull();
    const out = applyInsert(g, 'r', near!, null)!;
    expect(out.edges.map((x) => x.from + '>' + x.to)).toEqual(['a>r', 'r>c']);
    expect(out.nodes.find((x) => x.id === 'r')).toMatchObject({ x: 546, y: 133 });
  });

  it('nothing is inserted where a new edge would be refused', () => {
    // A picture takes no input: it cannot sit between a prompt and a configuration.
    const g = {
      nodes: [n('a', 'prompt', 0, 0), n('c', 'gen', 900, 0, {}, { w: 480 }), n('i', 'ref', 0, 900)],
      edges: [e('ac', 'a', 'c')],
    };
    expect(edgeCandidate(g, 'i', { x: 450, y: 43 }, null, check(g))).toBeNull();
  });
});
