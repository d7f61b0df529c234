import { describe, expect, it } from 'vitest';
import { createCanvasNormalizer } from '../document/normalize';
import type { CanvasNode } from '../document/model';
import { createClipCopies } from './copies';
import { classify, isImageUrl, looksLikeImage } from './kind';
import {
  clipboardOf,
  decode,
  decodeText,
  encodeText,
  htmlFor,
  PAYLOAD_MAX,
  plainFor,
  repairRecord,
  type ClipRecord,
} from './record';
import { copyGroupName, remapRecord } from './remap';

const node = (id: string, x: number, y: number, data: Record<string, unknown> = {}, type = 'prompt'): CanvasNode => ({
  id,
  type,
  x,
  y,
  data,
});
const rec = (over: Partial<ClipRecord> = {}): ClipRecord => ({
  app: 'tavun',
  type: 'qvu-clipboard',
  at: 1000,
  nodes: [node('a', 0, 0, { text: '你好 <b>' })],
  edges: [],
  groups: [],
  ...over,
});

describe('clipboard record', () => {
  it('keeps only selected nodes, relative to their top-left, with inner edges and reduced groups', () => {
    const graph = {
      nodes: [node('a', 100, 50), node('b', 300, 20), node('c', 900, 900)],
      edges: [
        { id: 'e1', from: 'a', to: 'b' },
        { id: 'e2', from: 'b', to: 'c' },
      ],
      groups: [
        { id: 'g', name: 'G', memberIds: ['a', 'c'] },
        { id: 'h', name: 'H', memberIds: ['c'] },
      ],
    };
    const r = clipboardOf(graph, ['a', 'b', 'gone'], 5, (v, id, f) => (f === 'big' ? { __cache: id } : v))!;
    expect(r.nodes.map((n) => [n.id, n.x, n.y])).toEqual([
      ['a', 0, 30],
      ['b', 200, 0],
    ]);
    expect(r.edges.map((e) => e.id)).toEqual(['e1']);
    expect(r.groups).toEqual([{ id: 'g', name: 'G', memberIds: ['a'] }]);
    expect(
      clipboardOf({ ...graph, nodes: [{ ...graph.nodes[0], data: { big: 'x' } }] }, ['a'], 5, (v, id, f) =>
        f === 'big' ? { __cache: id } : v,
      )!.nodes[0].data,
    ).toEqual({ big: { __cache: 'a' } });
    expect(clipboardOf(graph, ['gone'], 5)).toBeNull();
  });

  it('round-trips through the HTML flavour, Unicode intact, and reads the attribute when the comment is gone', () => {
    const r = rec();
    const html = htmlFor(r);
    expect(html.startsWith('<!--qvu:graph:v1:')).toBe(true);
    expect(html).toContain('>你好 &lt;b&gt;</div>');
    expect(decode(html)).toEqual(r);
    const attrOnly = html.replace(/^<!--.*?-->/, '').replace(/"/g, "'");
    expect(decode(attrOnly)).toEqual(r);
    expect(decodeText(encodeText('画布 ✓'))).toBe('画布 ✓');
    expect(decode('<p>plain page</p>')).toBeNull();
    expect(decode('<!--qvu:graph:v1:' + 'A'.repeat(PAYLOAD_MAX + 4) + '-->')).toBeNull();
  });

  it.each([
    [
      'first non-blank prompt text',
      rec({ nodes: [node('a', 0, 0, { text: '  ' }), node('b', 0, 0, { text: 'cat' })] }),
      'cat',
    ],
    [
      'count and first named group',
      rec({
        nodes: [node('a', 0, 0, {}, 'ref'), node('b', 0, 0, {}, 'ref')],
        groups: [{ id: 'g', name: '猫', memberIds: [] }],
      }),
      '2 个节点（猫）',
    ],
    ['count alone', rec({ nodes: [node('a', 0, 0, {}, 'ref')] }), '1 个节点'],
  ])('plain flavour: %s', (_n, r, want) => {
    expect(plainFor(r)).toBe(want);
  });

  it('repairs a foreign record: typeless nodes dropped, data an object, finite coordinates, no local files', () => {
    const raw = {
      app: 'tavun',
      type: 'qvu-clipboard',
      at: 7,
      nodes: [
        { id: 'x', data: {} },
        { id: 'p', type: 'prompt', x: NaN, y: 'q', w: Infinity, h: -1, data: 'str' },
        {
          id: 'r',
          type: 'ref',
          x: 1,
          y: 2,
          data: { data: { __file: '/etc/passwd' }, localName: '/etc/x', localRef: 'y', url: 'file:///etc/passwd' },
        },
      ],
      edges: [{ from: 'p', to: 'r' }, 'junk'],
      groups: [{ name: 5, memberIds: ['p', 3] }],
    };
    const normalizer = createCanvasNormalizer();
    const out = repairRecord(raw, { trusted: false, normalizer })!;
    expect(out.nodes.map((n) => n.type)).toEqual(['prompt', 'ref']);
    const [p, r] = out.nodes;
    expect([p.x, p.y, 'w' in p, 'h' in p]).toEqual([0, 0, false, false]);
    expect(typeof p.data).toBe('object');
    expect(JSON.stringify(r.data)).not.toMatch(/etc|__file|localRef/);
    expect(out.edges).toEqual([{ id: '', from: 'p', to: 'r' }]);
    expect(out.groups).toEqual([{ id: '', name: '', memberIds: ['p'] }]);
    // This profile's own copy keeps its stored references.
    const own = repairRecord(raw, { trusted: true, normalizer })!;
    expect(own.nodes[1].data.data).toEqual({ __file: '/etc/passwd' });
    for (const bad of [null, { ...raw, app: 'x' }, { ...raw, at: 0 }, { ...raw, nodes: [{ id: 'x' }] }])
      expect(repairRecord(bad, { trusted: false, normalizer })).toBeNull();
  });
});

describe('paste remap', () => {
  it('gives fresh ids, maps ends and members, drops dangling edges and small groups, de-duplicates collapsed batch edges', () => {
    let i = 0;
    const uid = ((p: string) => p + ++i) as never;
    const out = remapRecord(
      {
        nodes: [node('a', 0, 0), node('b', 10, 0), { ...node('g', 0, 0, { result: 'r', prompt: 'x' }), type: 'gen' }],
        edges: [
          { id: 'e1', from: 'a', to: 'b', batchSrcId: 'gone' },
          { id: 'e2', from: 'a', to: 'b' },
          { id: 'e3', from: 'a', to: 'g', batchSrcId: 'a' },
          { id: 'e4', from: 'a', to: 'missing' },
        ],
        groups: [
          { id: 'G', name: 'A', memberIds: ['a', 'b'] },
          { id: 'H', name: '', memberIds: ['a', 'gone'] },
          { id: 'I', name: '', memberIds: ['a', 'g'] },
        ],
      },
      { uid, takenIds: new Set(), groupNames: new Set(['A（副本）']), dx: 5, dy: 7 },
    );
    const [a, b, g] = out.nodes;
    expect(out.nodes.map((n) => [n.x, n.y])).toEqual([
      [5, 7],
      [15, 7],
      [5, 7],
    ]);
    expect('result' in g.data).toBe(false);
    expect(out.edges.map((e) => [e.from, e.to, e.batchSrcId])).toEqual([
      [a.id, b.id, undefined],
      [a.id, g.id, a.id],
    ]);
    expect(out.groups.map((x) => [x.name, x.memberIds])).toEqual([
      ['A（副本 2）', [a.id, b.id]],
      ['分组（副本）', [a.id, g.id]],
    ]);
  });

  it('names copies with the smallest free number', () => {
    expect(copyGroupName('A', new Set())).toBe('A（副本）');
    expect(copyGroupName('A', new Set(['A（副本）', 'A（副本 2）']))).toBe('A（副本 3）');
  });
});

describe('paste classification', () => {
  const png = new File(['x'], 'a.png', { type: 'image/png' });
  const txt = new File(['x'], 'a.txt', { type: 'text/plain' });
  const data = 'data:image/png;base64,' + 'A'.repeat(60);
  it.each([
    ['image', { files: [txt, png], html: '', text: '' }],
    ['files', { files: [txt], html: htmlFor(rec()), text: '' }],
    ['graph', { files: [], html: htmlFor(rec()), text: 'x' }],
    ['image-data', { files: [], html: '', text: '  ' + data + '\n' }],
    ['text', { files: [], html: '', text: 'data:image/png;base64,AAAA' }],
    ['image-url', { files: [], html: '', text: 'https://a.example/x/y.JPG?s=1#f' }],
    ['image-url', { files: [], html: '', text: 'https://images.unsplash.com/photo-123' }],
    ['text', { files: [], html: '<p>x</p>', text: 'https://a.example/x/y.html' }],
    ['text', { files: [], html: '', text: 'https://a.example/a b.png' }],
    ['empty', { files: [], html: '<p></p>', text: '  ' }],
  ] as const)('%s for %j', (kind, c) => {
    expect(classify({ ...c, files: [...c.files] }, looksLikeImage)).toBe(kind);
  });
  it('does not take an image host as part of another name', () => {
    expect(isImageUrl('https://i.imgur.com.evil.example/x')).toBe(false);
    expect(isImageUrl('ftp://a.example/x.png')).toBe(false);
  });
});

describe('kept copies', () => {
  const store = () => {
    const m = new Map<string, unknown>();
    return {
      m,
      keys: () => ({
        get: <T>(k: string, f: T) => (m.has(k) ? (structuredClone(m.get(k)) as T) : f),
        set: (k: string, v: unknown) => m.set(k, structuredClone(v)),
        remove: (k: string) => m.delete(k),
      }),
    };
  };
  it('the newer of the in-page and stored copy wins; an expired stored copy is deleted and reported', () => {
    let t = 1_000_000;
    const s = store();
    const mine = createClipCopies({ keys: s.keys, now: () => t });
    const other = createClipCopies({ keys: s.keys, now: () => t });
    mine.stage(rec({ at: t }));
    t += 1000;
    other.stage(rec({ at: t, nodes: [node('z', 0, 0)] }));
    expect(mine.read().record?.nodes[0].id).toBe('z');
    const fresh = createClipCopies({ keys: s.keys, now: () => t });
    t += 600_001;
    expect(fresh.read()).toEqual({ record: null, expired: true });
    expect(s.m.size).toBe(0);
    expect(createClipCopies({ keys: s.keys, now: () => t }).read()).toEqual({ record: null, expired: false });
  });
  it('recognises its own system-clipboard copy by the plain text for ten minutes, and by content', () => {
    let t = 5000;
    const s = store();
    const c = createClipCopies({ keys: s.keys, now: () => t });
    const r = rec({ at: t });
    c.noteWritten(plainFor(r), r);
    expect(c.matchPlain('你好 <b>')).toBe(r);
    expect(c.matchPlain('你好')).toBeNull();
    c.stage(r);
    expect(c.isOwn(JSON.parse(JSON.stringify(r)))).toBe(true);
    expect(c.isOwn({ ...r, nodes: [node('a', 0, 0, { text: 'forged' })] })).toBe(false);
    t += 600_000;
    expect(c.matchPlain('你好 <b>')).toBeNull();
  });
});
