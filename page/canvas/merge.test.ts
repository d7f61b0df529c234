import { describe, expect, it } from 'vitest';
import { createBoardBases, mergeBoard, same, type BoardCopy } from './merge';
import type { CanvasEdge, CanvasGroup, CanvasNode } from '../document/model';

const node = (id: string, text = id, x = 0): CanvasNode => ({ id, type: 'prompt', x, y: 0, data: { text } });
const edge = (id: string, from: string, to: string): CanvasEdge => ({ id, from, to });
const group = (id: string, memberIds: string[], name = id): CanvasGroup => ({ id, name, memberIds });
const copy = (nodes: CanvasNode[], edges: CanvasEdge[] = [], groups: CanvasGroup[] = [], name = 'B'): BoardCopy => ({
  id: 'ws',
  name,
  nodes,
  edges,
  groups,
});
// What storage sends is parsed afresh: equal records, never the same objects.
const fresh = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T;

const base = copy(
  [node('a'), node('b'), node('c')],
  [edge('e1', 'a', 'b'), edge('e2', 'b', 'c')],
  [group('g', ['a', 'b'])],
);
const texts = (b: BoardCopy) => b.nodes.map((n) => `${n.id}:${n.data.text}@${n.x}`);

describe('three-way board merge', () => {
  it.each<[string, BoardCopy, BoardCopy, { nodes: string[]; edges?: string[]; clashes?: number; keptLocal: boolean }]>([
    [
      'both add a node',
      { ...base, nodes: [...base.nodes, node('mine')] },
      { ...base, nodes: [...base.nodes, node('theirs')] },
      { nodes: ['a:a@0', 'b:b@0', 'c:c@0', 'theirs:theirs@0', 'mine:mine@0'], keptLocal: true },
    ],
    [
      'one renames, the other deletes an edge',
      { ...base, nodes: base.nodes.map((n) => (n.id === 'c' ? node('c', 'renamed') : n)) },
      { ...base, edges: [base.edges[1]] },
      { nodes: ['a:a@0', 'b:b@0', 'c:renamed@0'], edges: ['e2'], keptLocal: true },
    ],
    [
      'a node moved here and retitled there keeps both',
      { ...base, nodes: base.nodes.map((n) => (n.id === 'a' ? { ...n, x: 50 } : n)) },
      { ...base, nodes: base.nodes.map((n) => (n.id === 'a' ? node('a', 'retitled') : n)) },
      { nodes: ['a:retitled@50', 'b:b@0', 'c:c@0'], keptLocal: true },
    ],
    [
      'the other window deleted a node this one left alone',
      base,
      { ...base, nodes: [node('a'), node('b')], edges: [base.edges[0]] },
      { nodes: ['a:a@0', 'b:b@0'], edges: ['e1'], keptLocal: false },
    ],
    [
      'deleting a node here drops the edge the other window added to it',
      { ...base, nodes: [node('a'), node('b')], edges: [base.edges[0]] },
      { ...base, edges: [...base.edges, edge('e3', 'a', 'c')] },
      { nodes: ['a:a@0', 'b:b@0'], edges: ['e1'], keptLocal: true },
    ],
    [
      'the same text changed on both sides: the later side wins (the other window here)',
      { ...base, nodes: base.nodes.map((n) => (n.id === 'b' ? node('b', 'mine') : n)) },
      { ...base, nodes: base.nodes.map((n) => (n.id === 'b' ? node('b', 'theirs') : n)) },
      { nodes: ['a:a@0', 'b:theirs@0', 'c:c@0'], clashes: 1, keptLocal: false },
    ],
    [
      'a node changed there and deleted here: a clash the later side wins',
      { ...base, nodes: [node('a'), node('c')], edges: [] },
      { ...base, nodes: base.nodes.map((n) => (n.id === 'b' ? node('b', 'theirs') : n)) },
      { nodes: ['a:a@0', 'b:theirs@0', 'c:c@0'], edges: ['e1', 'e2'], clashes: 1, keptLocal: false },
    ],
  ])('%s', (_name, local, incoming, want) => {
    const r = mergeBoard(base, local, fresh(incoming), { localLater: false });
    expect(texts(r.board)).toEqual(want.nodes);
    if (want.edges) expect(r.board.edges.map((e) => e.id)).toEqual(want.edges);
    expect(r.clashes).toBe(want.clashes ?? 0);
    expect(r.keptLocal).toBe(want.keptLocal);
  });

  it('a clash goes to this window when its change is the later one', () => {
    const local = { ...base, nodes: base.nodes.map((n) => (n.id === 'b' ? node('b', 'mine') : n)), name: 'Mine' };
    const incoming = fresh({ ...base, nodes: [node('a'), node('c')], name: 'Theirs' });
    const r = mergeBoard(base, local, incoming, { localLater: true });
    expect(texts(r.board)).toEqual(['a:a@0', 'c:c@0', 'b:mine@0']);
    expect(r.board.name).toBe('Mine');
    expect(r.clashes).toBe(2);
    expect(r.keptLocal).toBe(true);
  });

  it("a rename on one side and the other's unchanged name keep the rename; groups lose members that are gone", () => {
    const local = { ...base, name: 'Renamed here' };
    const incoming = fresh({ ...base, nodes: [node('a'), node('c')], edges: [] });
    const r = mergeBoard(base, local, incoming, { localLater: false });
    expect(r.board.name).toBe('Renamed here');
    // One member left: no group any more.
    expect(r.board.groups).toEqual([]);
    expect(r.clashes).toBe(0);
  });

  it('nothing changed here: the incoming board, with equal records still the ones on screen', () => {
    const incoming = fresh({ ...base, nodes: [...base.nodes.slice(0, 2), node('c', 'theirs')] });
    const r = mergeBoard(base, base, incoming, { localLater: true });
    expect(r.board.nodes[0]).toBe(base.nodes[0]);
    expect(r.board.nodes[2]).toBe(incoming.nodes[2]);
    expect(r.board.edges).toBe(base.edges);
    expect(r.keptLocal).toBe(false);
    // And an incoming board equal to this one changes nothing on screen.
    const again = mergeBoard(base, base, fresh(base), { localLater: false });
    expect(again.board.nodes).toBe(base.nodes);
  });

  it("both windows' generation results stay, without a clash", () => {
    const gen = (result: unknown[], x = 0): CanvasNode => ({ id: 'g', type: 'gen', x, y: 0, data: { result } });
    const run = (promptId: string, at: number) => ({ promptId, vi: 0, at });
    const r = mergeBoard(
      copy([gen([run('p', 1)])]),
      copy([gen([run('p', 1), run('mine', 5)], 40)]),
      fresh(copy([gen([run('p', 1), run('theirs', 6)])])),
      {
        localLater: false,
      },
    );
    expect(r.board.nodes[0].x).toBe(40);
    expect(r.board.nodes[0].data.result).toEqual([run('p', 1), run('mine', 5), run('theirs', 6)]);
    expect(r.clashes).toBe(0);
  });

  it('without a base nothing counts as deleted: both sides are kept', () => {
    const r = mergeBoard(null, copy([node('a'), node('x')]), fresh(copy([node('a'), node('y')])), {
      localLater: false,
    });
    expect(texts(r.board)).toEqual(['a:a@0', 'y:y@0', 'x:x@0']);
  });
});

describe('merge helpers', () => {
  it('compares JSON values', () => {
    expect(same({ a: [1, { b: 2 }], c: undefined }, { a: [1, { b: 2 }] })).toBe(true);
    expect(same({ a: [1, 2] }, { a: [2, 1] })).toBe(false);
    expect(same([], {})).toBe(false);
    expect(same(null, {})).toBe(false);
  });

  it("keeps the copy from before this window's own save until another window's is seen", () => {
    const bases = createBoardBases();
    const seen = copy([node('s')]);
    const wrote = copy([node('w')]);
    bases.seen('ws', seen);
    bases.wrote('ws', wrote);
    expect(bases.get('ws')).toBe(wrote);
    expect(bases.before('ws')).toBe(seen);
    bases.seen('ws', wrote);
    expect(bases.before('ws')).toBe(wrote);
  });
});
