import { describe, expect, it } from 'vitest';
import type { CanvasEdge, CanvasNode, NodeData } from './model';
import {
  batchEdgeText,
  batchJoinedText,
  batchPortTop,
  batchSourcesOf,
  batchSrcText,
  compareCanvasImageOrder,
  compareCanvasTextOrder,
  isBatchSrc,
  nodeOwnText,
  sortByPosition,
  upstreamPromptText,
} from './text';

const node = (id: string, type: string, data: NodeData = {}, x = 0, y = 0): CanvasNode => ({ id, type, x, y, data });
const edge = (from: string, to: string, batchSrcId?: string): CanvasEdge => ({
  id: `${from}-${to}-${batchSrcId ?? ''}`,
  from,
  to,
  ...(batchSrcId ? { batchSrcId } : {}),
});

describe('orders', () => {
  it('text order is y, x, id; image order is x, y, id', () => {
    const a = node('b', 'prompt', {}, 10, 0);
    const b = node('a', 'prompt', {}, 0, 10);
    const c = node('c', 'prompt', {}, 10, 0);
    expect([b, c, a].sort(compareCanvasTextOrder).map((n) => n.id)).toEqual(['b', 'c', 'a']);
    expect([c, a, b].sort(compareCanvasImageOrder).map((n) => n.id)).toEqual(['a', 'b', 'c']);
    const list = [c, a, b];
    expect(sortByPosition(list).map((n) => n.id)).toEqual(['a', 'b', 'c']);
    expect(list.map((n) => n.id)).toEqual(['c', 'b', 'a']);
  });
});

describe('nodeOwnText', () => {
  it.each([
    [node('n', 'combine', { combined: '  joined ', extra: 'x' }), 'joined'],
    [node('n', 'combine', { combined: ' ', extra: ' extra ' }), 'extra'],
    [node('n', 'relay', { text: ' r ' }), 'r'],
    [node('n', 'llm', { text: 'ignored', result: { text: ' polished ' } }), 'polished'],
    [node('n', 'llm', { result: null }), ''],
    [node('n', 'prompt', { text: ' p ' }), 'p'],
    [node('n', 'plugin:a:b', { text: 'plug' }), 'plug'],
    [{ id: 'n', type: 'prompt', x: 0, y: 0 } as unknown as CanvasNode, ''],
  ])('%#', (n, text) => expect(nodeOwnText(n)).toBe(text));
});

describe('upstream text', () => {
  // Two prompts feed a text node; the upper one wins. Images and switched-off sources are skipped.
  const nodes = [
    node('low', 'prompt', { text: 'lower' }, 0, 100),
    node('high', 'prompt', { text: '' }, 0, 0),
    node('img', 'ref', { text: 'not me' }, 0, -50),
    node('off', 'prompt', { text: 'disabled', enabled: false }, 0, -100),
    node('root', 'prompt', { text: 'from root' }, 0, -200),
    node('t', 'textout', { text: '' }, 300, 0),
    node('g', 'gen', {}, 600, 0),
  ];
  const edges = [
    edge('low', 't'),
    edge('high', 't'),
    edge('img', 't'),
    edge('off', 't'),
    edge('root', 'high'),
    edge('t', 'g'),
  ];

  it('walks sources in text order and recurses through empty prompts', () => {
    expect(upstreamPromptText(nodes[5], edges, nodes)).toBe('from root');
    expect(upstreamPromptText(nodes[6], edges, nodes)).toBe('from root');
    expect(batchSrcText(nodes[5], edges, nodes)).toBe('from root');
  });

  it('terminates on a cycle', () => {
    const a = node('a', 'prompt', {}, 0, 0);
    const b = node('b', 'prompt', {}, 0, 10);
    expect(upstreamPromptText(a, [edge('a', 'b'), edge('b', 'a')], [a, b])).toBe('');
  });

  it('batchSrcText looks upstream only for prompt and text nodes', () => {
    const r = node('r', 'relay', { text: '' });
    const p = node('p', 'prompt', { text: 'up' });
    expect(batchSrcText(r, [edge('p', 'r')], [p, r])).toBe('');
    expect(isBatchSrc(r, [edge('p', 'r')], [p, r])).toBe(false);
  });
});

describe('fan-out', () => {
  it.each([
    [{ extra: '，高清', sep: '' }, 'a cat', 'a cat，高清'],
    [{ extra: 'hd', sep: '' }, 'a cat', 'a cat hd'],
    [{ extra: 'hd', sep: ' - ', extraPos: 'before' }, 'a cat', 'hd - a cat'],
    [{ extra: '  ', sep: ' - ' }, 'a cat', 'a cat'],
    [{ extra: 'hd', sep: ' ' }, '', 'hd'],
    [{ extra: '、x' }, 't', 't、x'],
    [{}, 't', 't'],
  ])('batchJoinedText %j', (data, text, out) => expect(batchJoinedText(data, text)).toBe(out));

  it.each([
    [0, 1, 240, 120],
    [0, 3, 240, 90],
    [1, 3, 240, 120],
    [2, 3, 240, 150],
    [0, 2, 100, 40],
    [1, 2, 100, 60],
    [3, 10, 240, 90],
  ])('batchPortTop(%i, %i, %i) = %i', (i, count, h, top) => expect(batchPortTop(i, count, h)).toBe(top));

  const nodes = [
    node('b', 'batch', { extra: 'hd', sep: ' ' }, 500, 0),
    node('p2', 'prompt', { text: 'second' }, 0, 100),
    node('p1', 'prompt', { text: 'first' }, 0, 0),
    node('empty', 'prompt', { text: '' }, 0, 50),
    node('off', 'textout', { text: 'off', enabled: false }, 0, 20),
    node('img', 'ref', {}, 0, 30),
    node('plug', 'plugin:a:b', { outKind: 'prompt', text: 'plugged' }, 0, 200),
    node('g', 'gen', {}, 900, 0),
  ];
  const edges = ['p2', 'p1', 'empty', 'off', 'img', 'plug']
    .map((s) => edge(s, 'b'))
    .concat([edge('b', 'g', 'p2'), edge('b', 'g'), edge('b', 'g', 'off'), edge('b', 'g', 'missing')]);

  it('sources are enabled text sources with text, in text order', () => {
    expect(batchSourcesOf(nodes[0], edges, nodes).map((n) => n.id)).toEqual(['p1', 'p2', 'plug']);
  });

  it('an edge carries its named source, the first without a name, nothing when off or missing', () => {
    const out = edges.slice(6).map((e) => batchEdgeText(e, edges, nodes));
    expect(out).toEqual(['second hd', 'first hd', null, null]);
  });
});
