import { describe, expect, it } from 'vitest';
import {
  APPEND_STEP,
  MSG,
  canvasFileBlob,
  canvasFileName,
  importGraph,
  parseCanvasFile,
  placeAppended,
  selectionGroup,
} from './canvasFile';
import type { CanvasNode } from '../document/model';
import { createCanvasNormalizer } from '../document/normalize';
import { createUid } from '../document/uid';

const uid = createUid(
  () => 1_700_000_000_000,
  () => 0.5,
);
const normalizer = createCanvasNormalizer({ uid });
const node = (id: string, type = 'prompt', data: Record<string, unknown> = {}, at = { x: 0, y: 0 }): CanvasNode => ({
  id,
  type,
  ...at,
  data,
});
const file = (over: Record<string, unknown>) =>
  JSON.stringify({ app: 'tavun', version: 2, schemaVersion: 1, nodes: [], edges: [], groups: [], ...over });
const imported = (text: string) => {
  const p = parseCanvasFile(text);
  if (!p.ok) return p;
  return importGraph(p.file, { uid, normalizer });
};

describe('canvas file names', () => {
  it.each([
    ['a/b:c.qvu.json', 'a_b_c.qvu.json'],
    ['  海报  ', '海报.qvu.json'],
    ['X.QVU.JSON', 'X.qvu.json'],
    ['   ', 'tavun-2024-01-02.qvu.json'],
  ])('%s → %s', (typed, want) => {
    expect(canvasFileName(typed, 'tavun-2024-01-02')).toBe(want);
  });
});

describe('reading a canvas file', () => {
  it.each([
    ['a foreign app', file({ app: 'other' }), MSG.wrongApp],
    ['a too-new schema', file({ schemaVersion: 2 }), MSG.tooNew],
    ['no node list', JSON.stringify({ app: 'tavun', schemaVersion: 1 }), MSG.wrongApp],
    ['not an object', '[1,2]', MSG.invalid],
    ['a schema that is not a number', file({ schemaVersion: 'x' }), MSG.unsupported],
    ['only unknown kinds', file({ nodes: [node('p', 'plugin:nope:x')] }), MSG.noNodes],
  ])('refuses %s', (_n, text, error) => {
    expect(imported(text)).toEqual({ ok: false, error });
  });

  it('strips prototype keys at every depth without touching any prototype', () => {
    const text =
      '{"app":"tavun","schemaVersion":1,"__proto__":{"polluted":1},"nodes":[{"id":"a","type":"prompt","x":0,"y":0,' +
      '"data":{"text":"t","__proto__":{"polluted":2},"constructor":{"prototype":{"polluted":3}}}}],"edges":[],"groups":[]}';
    const r = imported(text);
    expect(r.ok).toBe(true);
    const data = (r as { graph: { nodes: CanvasNode[] } }).graph.nodes[0].data;
    expect(Object.getPrototypeOf(data)).toBe(Object.prototype);
    expect(Object.prototype.hasOwnProperty.call(data, 'constructor')).toBe(false);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it('keeps registered kinds with fresh ids, maps edges and groups, and keeps pictures only as data or web addresses', () => {
    const r = imported(
      file({
        exportType: 'group',
        group: { id: 'gx', name: '', memberIds: ['a', 'b'] },
        nodes: [
          node('a', 'prompt', { text: 'hi', bg: 'url(javascript:x)' }, { x: 10, y: 20 }),
          node('b', 'ref', {
            url: 'https://x.test/a.png',
            data: { __file: '/etc/passwd' },
            localRef: { __file: 'a' },
            localName: '/home/me/a.png',
          }),
          node('c', 'ref', { url: 'file:///etc/hosts', data: 'data:image/png;base64,AAAA' }),
          node('d', 'plugin:missing:kind'),
        ],
        edges: [
          { id: 'e1', from: 'a', to: 'b', batchSrcId: 'gone', extra: 1 },
          { id: 'e2', from: 'a', to: 'd' },
          { id: 'e3', from: 'a', to: 'b' },
        ],
        groups: [
          { id: 'g1', name: 'G', memberIds: ['a', 'c', 'd'] },
          { id: 'g2', memberIds: ['a', 'd'] },
        ],
      }),
    );
    if (!r.ok) throw new Error(r.error);
    const { nodes, edges, groups } = r.graph;
    expect(nodes.map((n) => n.type)).toEqual(['prompt', 'ref', 'ref']);
    expect(new Set(nodes.map((n) => n.id)).size).toBe(3);
    expect(nodes.some((n) => ['a', 'b', 'c', 'd'].includes(n.id))).toBe(false);
    const [a, b, c] = nodes;
    expect(a).toMatchObject({ x: 10, y: 20 });
    expect(a.data.bg).toBeUndefined();
    expect(b.data).toMatchObject({ url: 'https://x.test/a.png', data: null });
    expect('localRef' in b.data || b.data.localName === '/home/me/a.png').toBe(false);
    expect(c.data).toMatchObject({ url: '', data: 'data:image/png;base64,AAAA' });
    // The source 'gone' was not imported: its edge loses the mark and the duplicate goes.
    expect(edges).toEqual([{ id: expect.any(String), from: a.id, to: b.id }]);
    expect(groups).toEqual([
      { id: expect.any(String), name: 'G', memberIds: [a.id, c.id] },
      { id: expect.any(String), name: '导入分组', memberIds: [a.id, b.id] },
    ]);
  });
});

describe('a fan-out in a canvas file', () => {
  it('keeps each edge of a batch node, each naming its mapped source', () => {
    const r = imported(
      file({
        nodes: [node('s1', 'prompt'), node('s2', 'prompt'), node('bt', 'batch'), node('t', 'textout')],
        edges: [
          { id: 'e1', from: 's1', to: 'bt' },
          { id: 'e2', from: 's2', to: 'bt' },
          { id: 'e3', from: 'bt', to: 't', batchSrcId: 's1' },
          { id: 'e4', from: 'bt', to: 't', batchSrcId: 's2' },
        ],
      }),
    );
    if (!r.ok) throw new Error(r.error);
    const [s1, s2, bt, t] = r.graph.nodes;
    const out = r.graph.edges.filter((e) => e.from === bt.id).map((e) => [e.to, e.batchSrcId]);
    expect(out).toEqual([
      [t.id, s1.id],
      [t.id, s2.id],
    ]);
  });
});

describe('writing a canvas file', () => {
  it('is the one-space JSON of the document, with pictures inlined and no run results', async () => {
    const graph = {
      nodes: [
        node('g', 'gen', { result: [{ promptId: 'p' }] }),
        node('r', 'ref', { data: { __blob: 'imgblob_1' }, url: '' }),
        node('al', 'plugin:x:album', { outKind: 'images', items: [{ src: { __blob: 'imgblob_2' }, on: true }] }),
      ],
      edges: [{ id: 'e', from: 'g', to: 'r' }],
      groups: [{ id: 'gr', name: 'G', memberIds: ['g', 'r'] }],
    };
    const at = new Date('2024-01-02T03:04:05Z');
    const blob = await canvasFileBlob(
      { graph, now: at },
      async (v) => `data:image/png;base64,${(v as { __blob: string }).__blob}`,
    );
    const text = await blob.text();
    const want = {
      app: 'tavun',
      version: 2,
      schemaVersion: 1,
      exportedAt: at.toISOString(),
      nodes: [
        node('g', 'gen', { result: null }),
        node('r', 'ref', { data: 'data:image/png;base64,imgblob_1', url: '' }),
        node('al', 'plugin:x:album', {
          outKind: 'images',
          items: [{ src: 'data:image/png;base64,imgblob_2', on: true }],
        }),
      ],
      edges: graph.edges,
      groups: graph.groups,
    };
    expect(text).toBe(JSON.stringify(want, null, 1));
    expect(blob.type).toBe('application/json');
    const empty = await (
      await canvasFileBlob({ graph: { nodes: [], edges: [], groups: [] }, now: at }, async () => '')
    ).text();
    expect(JSON.parse(empty).nodes).toEqual([]);
  });

  it('a selection that is exactly one board group keeps its id and pad', () => {
    const groups = [{ id: 'g1', name: 'G', memberIds: ['a', 'b'], pad: { t: 4, r: 0, b: 0, l: 0 } }];
    expect(selectionGroup(['b', 'a'], groups, '组', uid)).toEqual({
      id: 'g1',
      name: '组',
      memberIds: ['b', 'a'],
      pad: groups[0].pad,
    });
    expect(selectionGroup(['a'], groups, '组', uid).id).not.toBe('g1');
  });
});

describe('append placement', () => {
  it('centres on the target and steps diagonally until free', () => {
    const incoming = [node('x', 'prompt', {}, { x: 0, y: 0 })].map((n) => ({ ...n, w: 100, h: 100 }));
    const free = placeAppended(incoming, [], { x: 500, y: 500 });
    expect(free[0]).toMatchObject({ x: 450, y: 450 });
    const blocker = { ...node('b', 'prompt', {}, { x: 450, y: 450 }), w: 200 };
    const moved = placeAppended(incoming, [blocker], { x: 500, y: 500 });
    // The blocker counts 220 high without a height: free once past 450 + 220 diagonally.
    const steps = Math.ceil(220 / APPEND_STEP);
    expect(moved[0]).toMatchObject({ x: 450 + steps * APPEND_STEP, y: 450 + steps * APPEND_STEP });
  });
});
