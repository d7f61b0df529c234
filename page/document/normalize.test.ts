import { describe, expect, it } from 'vitest';
import { bgPaletteName, DEFAULTS, NODE_H, type CanvasNode } from './model';
import { create, createCanvasNormalizer } from './normalize';
import { hasNodeType, registerNodeType } from './kinds';

// Stands in for the page's CSS.supports (the real one is checked in Chromium).
const isColor = (v: string) => /^(#[0-9a-f]{3}|#[0-9a-f]{6}|red|rgb\(1, 2, 3\)|var\(--x\))$/i.test(v);
const norm = createCanvasNormalizer({ isColor });
const one = (raw: unknown): CanvasNode => norm.normalizeNodes([raw])[0];

describe('QVUCanvasNormalize.create', () => {
  it('names each missing dependency', () => {
    expect(() => create({ DEFAULTS, hasType: hasNodeType } as never)).toThrow(
      'QVUCanvasNormalize 缺少注入依赖: NODE_H',
    );
    expect(() => create({ NODE_H, DEFAULTS } as never)).toThrow('QVUCanvasNormalize 缺少注入依赖: hasType');
  });
});

describe('normalizeNodes', () => {
  it('drops nodes that are null or have no type', () => {
    const out = norm.normalizeNodes([
      null,
      3,
      'x',
      { id: 'a' },
      { id: 'b', type: '' },
      { id: 'c', type: 'prompt', x: 0, y: 0, data: {} },
    ]);
    expect(out.map((n) => n.id)).toEqual(['c']);
    expect(norm.normalizeNodes('nope')).toEqual([]);
  });

  it('an unknown kind becomes _unknown with __raw, other fields untouched', () => {
    const raw = { id: 'n1', type: 'hologram', x: 5, y: 6, h: 90, extra: 'keep', data: { foo: 1 } };
    expect(one(raw)).toEqual({ ...raw, type: '_unknown', data: { foo: 1, __raw: true } });
    expect(one({ ...raw, data: { variant: 'v1' } })).toMatchObject({ type: 'plugin', data: { variant: 'v1' } });
    // Loading the result again changes nothing.
    const u = one(raw);
    expect(one(u)).toBe(u);
  });

  it('plugin type ids and registered kinds keep their type; plugin ids get no defaults', () => {
    registerNodeType({ id: 'Sketch', defaults: { strokes: [] } });
    expect(one({ id: 'p', type: 'plugin:acme:album', x: 0, y: 0, data: { items: [] } })).toMatchObject({
      type: 'plugin:acme:album',
      data: { items: [] },
    });
    expect(one({ id: 'p', type: 'plugin:acme:album', x: 0, y: 0, data: {} }).data).toEqual({});
    expect(one({ id: 's', type: 'Sketch', x: 0, y: 0, data: {} }).data).toEqual({ strokes: [] });
  });

  it('stored data wins over defaults; defaults are not shared between nodes', () => {
    const [a, b] = norm.normalizeNodes([
      { id: 'a', type: 'gen', x: 0, y: 0, data: { size: '1024x1024', result: [{ at: 1 }] } },
      { id: 'b', type: 'gen', x: 0, y: 0 },
    ]);
    expect(a.data).toEqual({ ...DEFAULTS.gen, size: '1024x1024', result: [{ at: 1 }] });
    expect(b.data).toEqual(DEFAULTS.gen);
    expect(a.data.taskActive).not.toBe(b.data.taskActive);
    expect(a.data.taskActive).not.toBe(DEFAULTS.gen.taskActive);
  });

  it.each([
    ['gen', undefined, 480],
    ['layer', 0, 520],
    ['out', undefined, 420],
    ['out', 300, 300],
    ['prompt', undefined, undefined],
  ] as const)('%s with w %s gets w %s', (type, w, expected) => {
    expect(one({ id: 'n', type, x: 0, y: 0, w, data: {} }).w).toBe(expected);
  });

  it("old ref nodes: the first listed image becomes the node's picture", () => {
    const r = one({
      id: 'r',
      type: 'ref',
      x: 0,
      y: 0,
      data: { images: [{ url: 'https://a/1.png' }, { url: 'https://a/2.png' }], urlInput: 'x' },
    });
    expect(r.data).toEqual({ url: 'https://a/1.png', data: null, name: '', localName: null });
    const empty = one({ id: 'r', type: 'ref', x: 0, y: 0, data: { images: [], urlInput: '', localName: '' } });
    expect(empty.data).toEqual({ url: '', data: null, name: '', localName: null });
    const local = one({
      id: 'r',
      type: 'ref',
      x: 0,
      y: 0,
      data: { localName: 'a.png', images: [{ name: 'n.png', data: 'data:image/png;base64,AA' }] },
    });
    expect(local.data).toEqual({ url: '', data: 'data:image/png;base64,AA', name: 'n.png', localName: 'a.png' });
  });

  it.each([
    ['cyan', true],
    ['#cfeff2', true],
    ['red', true],
    ['rgb(1, 2, 3)', true],
    ['blue', false],
    ['url(https://x/t.png)', false],
    ['red;background:url(x)', false],
    ['var(--x)', false],
    ['', false],
    [12, false],
    ['notacolour', false],
  ] as const)('background %j kept: %s', (bg, kept) => {
    const d = one({ id: 'n', type: 'prompt', x: 0, y: 0, data: { text: 't', bg } }).data;
    expect('bg' in d).toBe(kept);
  });

  it('old hex backgrounds read as the palette names', () => {
    const hex = ['#ffffff', '#CFEFF2', '#d5d6fb', '#fbd0e0', '#ffdcb5', '#ffe9a3', '#d3f0cf'];
    expect(hex.map(bgPaletteName)).toEqual(['white', 'cyan', 'purple', 'pink', 'orange', 'yellow', 'green']);
    expect([bgPaletteName('green'), bgPaletteName('#000000'), bgPaletteName(null)]).toEqual(['green', null, null]);
  });

  it('non-finite coordinates become numbers, missing or repeated ids fresh ones', () => {
    const out = norm.normalizeNodes([
      { id: 'a', type: 'prompt', x: '12', y: null, data: {} },
      { id: 'a', type: 'prompt', x: 1, y: 2, data: {} },
      { type: 'prompt', x: NaN, y: Infinity, data: {} },
    ]);
    expect(out.map((n) => [n.x, n.y])).toEqual([
      [12, 0],
      [1, 2],
      [0, 0],
    ]);
    expect(out[0].id).toBe('a');
    expect(new Set(out.map((n) => n.id)).size).toBe(3);
    expect(out[1].id).toMatch(/^n\d{13}_\d+$/);
  });

  it('a clean node keeps its identity; a repaired one is a new object and the input is untouched', () => {
    const clean = { id: 'c', type: 'prompt', x: 0, y: 0, data: { text: 'hi' } };
    const dirty = { id: 'd', type: 'gen', x: 0, y: 0, data: { bg: 'url(x)' } };
    const [c, d] = norm.normalizeNodes([clean, dirty]);
    expect(c).toBe(clean);
    expect(d).not.toBe(dirty);
    expect(dirty).toEqual({ id: 'd', type: 'gen', x: 0, y: 0, data: { bg: 'url(x)' } });
    expect(norm.normalizeNodes([d])[0]).toBe(d);
  });
});

describe('normalizeEdges / normalizeGroups', () => {
  it('drops edges without both endpoints among the loaded nodes', () => {
    const ids = new Set(['a', 'b']);
    const edges = [
      { id: 'e1', from: 'a', to: 'b' },
      { id: 'e2', from: 'a', to: 'zz' },
      { id: 'e3', from: 'a' },
      null,
      { id: 'e4', from: 'b', to: 'a', batchSrcId: 's' },
    ];
    expect(norm.normalizeEdges(edges, ids).map((e) => e.id)).toEqual(['e1', 'e4']);
    expect(norm.normalizeEdges(edges).map((e) => e.id)).toEqual(['e1', 'e2', 'e4']);
  });

  it('keeps groups with a member list, even of one member; drops the rest', () => {
    const groups = [
      { id: 'g1', name: 'a', memberIds: ['x'] },
      { id: 'g2', name: 'b' },
      { id: 'g3', memberIds: 'x' },
      null,
    ];
    expect(norm.normalizeGroups(groups)).toEqual([{ id: 'g1', name: 'a', memberIds: ['x'] }]);
  });
});

describe('migrateGenTaskIds', () => {
  const gen = (data: object): CanvasNode => ({ id: 'g', type: 'gen', x: 0, y: 0, data: { ...DEFAULTS.gen, ...data } });

  it('copies entries of fan-out tasks to the per-source key, keeping the old key', () => {
    const edges = [
      { id: 'e1', from: 'b1', to: 'g', batchSrcId: 'p1' },
      { id: 'e2', from: 'p9', to: 'g' },
    ];
    const node = gen({ taskActive: { p1: false }, taskVariants: { p1: 3, 'p1@b1': 5 } });
    const { nodes, changed } = norm.migrateGenTaskIds([node], edges);
    expect(changed).toBe(true);
    expect(nodes[0].data.taskActive).toEqual({ p1: false, 'p1@b1': false });
    expect(nodes[0].data.taskVariants).toEqual({ p1: 3, 'p1@b1': 5 });
    expect(node.data.taskActive).toEqual({ p1: false });
  });

  it('reports no change when nothing was copied', () => {
    const edges = [{ id: 'e1', from: 'b1', to: 'g', batchSrcId: 'p1' }];
    const node = gen({ taskActive: { 'p1@b1': true }, taskVariants: {} });
    const r = norm.migrateGenTaskIds([node], edges);
    expect(r.changed).toBe(false);
    expect(r.nodes[0]).toBe(node);
    expect(norm.migrateGenTaskIds([gen({})], edges).changed).toBe(false);
  });

  it('normalizeGraph runs every step and says when the board must be saved', () => {
    const g = norm.normalizeGraph({
      nodes: [
        { id: 'b1', type: 'batch', x: 0, y: 0, data: {} },
        { id: 'g', type: 'gen', x: 0, y: 0, data: { taskVariants: { p1: 2 } } },
        null,
      ],
      edges: [
        { id: 'e1', from: 'b1', to: 'g', batchSrcId: 'p1' },
        { id: 'e2', from: 'b1', to: 'gone' },
      ],
      groups: [{ id: 'x' }],
    });
    expect(g.migrated).toBe(true);
    expect(g.edges.map((e) => e.id)).toEqual(['e1']);
    expect(g.groups).toEqual([]);
    expect(g.nodes[1]).toMatchObject({ w: 480, data: { taskVariants: { p1: 2, 'p1@b1': 2 } } });
    expect(norm.normalizeGraph(null)).toEqual({ nodes: [], edges: [], groups: [], migrated: false });
  });
});
