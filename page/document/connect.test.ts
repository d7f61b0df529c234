import { describe, expect, it } from 'vitest';
import { connectReasonIn, connectReasonOf, makeConnectCheck, sameEdgeExists } from './connect';
import type { CanvasEdge, CanvasNode, NodeData } from './model';

const node = (id: string, type: string, data: NodeData = {}): CanvasNode => ({ id, type, x: 0, y: 0, data });

// Every source a user can draw from, by label.
const SOURCES: Record<string, CanvasNode> = {
  prompt: node('s', 'prompt'),
  ref: node('s', 'ref'),
  gen: node('s', 'gen'),
  out: node('s', 'out'),
  llm: node('s', 'llm'),
  textout: node('s', 'textout'),
  combine: node('s', 'combine'),
  batch: node('s', 'batch'),
  relay: node('s', 'relay'),
  layer: node('s', 'layer'),
  plugin: node('s', 'plugin'),
  pluginKind: node('s', 'plugin:acme:thing'),
  pluginPrompt: node('s', 'plugin:acme:words', { outKind: 'prompt' }),
  pluginImages: node('s', 'plugin:acme:pics', { outKind: 'images' }),
};

const ALL = Object.keys(SOURCES);
const TEXTISH = ['prompt', 'relay', 'ref', 'textout', 'combine', 'batch', 'pluginPrompt', 'pluginImages'];

// Target → [sources allowed, refusal text]. Plugin nodes count as the kind they present themselves as.
const TABLE: [string, CanvasNode, string[], string][] = [
  [
    'album',
    node('t', 'plugin:acme:album', { outKind: 'images' }),
    ['prompt', 'textout', 'combine', 'batch', 'relay', 'pluginPrompt'],
    '相册节点只接受提示词/文本类输入',
  ],
  ['prompt', node('t', 'prompt'), ['ref', 'relay', 'pluginImages'], '提示词节点只能接收参考图或中继节点'],
  ['llm', node('t', 'llm'), ['prompt', 'relay', 'pluginPrompt'], '润色节点只能接收提示词'],
  [
    'textout',
    node('t', 'textout'),
    ['relay', 'llm', 'combine', 'batch', 'pluginPrompt'],
    '文本节点只能接收润色、组合或连接节点',
  ],
  [
    'combine',
    node('t', 'combine'),
    ['relay', 'prompt', 'textout', 'llm', 'ref', 'batch', 'pluginPrompt', 'pluginImages'],
    '组合节点不支持此来源',
  ],
  ['gen', node('t', 'gen'), TEXTISH, '生图节点不支持此来源'],
  ['layer', node('t', 'layer'), TEXTISH, '分层节点不支持此来源'],
  ['out', node('t', 'out'), ['gen', 'layer'], '输出节点只能接收配置 / 分层节点'],
  [
    'batch',
    node('t', 'batch'),
    ['relay', 'prompt', 'textout', 'combine', 'llm', 'pluginPrompt'],
    '连接节点不支持此来源',
  ],
  ['relay', node('t', 'relay'), ALL, ''],
  ['ref', node('t', 'ref'), [], '图片节点只能作为来源，不接受连线'],
  ['plugin', node('t', 'plugin'), ALL, ''],
  ['pluginKind', node('t', 'plugin:acme:thing'), ALL, ''],
];

describe('connection rule', () => {
  describe.each(TABLE)('into %s', (_label, target, allowed, reason) => {
    it.each(ALL)('from %s', (src) => {
      expect(connectReasonOf(SOURCES[src], target, false)).toBe(allowed.includes(src) ? '' : reason);
    });
  });

  it('an existing edge refuses a second one, except from a fan-out node', () => {
    for (const [label, target, allowed] of TABLE) {
      if (label === 'album') continue; // the album line decides before the duplicate check
      for (const src of allowed.filter((s) => s !== 'batch'))
        expect(connectReasonOf(SOURCES[src], target, true)).toBe('这两个节点已经连接');
      if (allowed.includes('batch')) expect(connectReasonOf(SOURCES.batch, target, true)).toBe('');
    }
    expect(connectReasonOf(SOURCES.prompt, TABLE[0][1], true)).toBe('');
  });

  it('uses the given producer test for output targets', () => {
    expect(connectReasonOf(SOURCES.pluginKind, node('t', 'out'), false, () => true)).toBe('');
    expect(connectReasonOf(SOURCES.gen, node('t', 'out'), false, () => false)).toBe('输出节点只能接收配置 / 分层节点');
  });
});

describe('connectReason over a graph', () => {
  const nodes = [
    node('p', 'prompt'),
    node('g', 'gen'),
    node('o', 'out'),
    node('r', 'ref'),
    node('b', 'batch'),
    node('t', 'textout'),
  ];
  const edges: CanvasEdge[] = [
    { id: 'e1', from: 'p', to: 'g' },
    { id: 'e2', from: 'b', to: 'g', batchSrcId: 'x' },
  ];
  const check = makeConnectCheck(() => ({ nodes, edges }));

  it.each([
    ['p', 'missing', '节点不存在'],
    ['missing', 'missing', '节点不存在'],
    ['g', 'g', '不能连接节点自身'],
    ['p', 'r', '图片节点只能作为来源，不接受连线'],
    ['g', 'g2', '节点不存在'],
    ['p', 'g', '这两个节点已经连接'],
    ['b', 'g', ''],
    ['g', 'o', ''],
    ['p', 't', '文本节点只能接收润色、组合或连接节点'],
  ])('%s → %s', (s, t, reason) => {
    expect(check.connectReason(s, t)).toBe(reason);
    expect(check.canConnect(s, t)).toBe(reason === '');
  });

  it('gen to gen is refused by kind', () => {
    const g2 = [...nodes, node('g2', 'gen')];
    expect(connectReasonIn({ nodes: g2, edges }, 'g', 'g2')).toBe('生图节点不支持此来源');
  });
});

describe('sameEdgeExists', () => {
  it('tells fan-out edges apart by their source', () => {
    const edges: CanvasEdge[] = [
      { id: 'e1', from: 'b', to: 'g', batchSrcId: 'p1' },
      { id: 'e2', from: 'p', to: 'g' },
    ];
    expect(sameEdgeExists(edges, 'b', 'g', 'p1')).toBe(true);
    expect(sameEdgeExists(edges, 'b', 'g', 'p2')).toBe(false);
    expect(sameEdgeExists(edges, 'b', 'g')).toBe(false);
    expect(sameEdgeExists(edges, 'p', 'g')).toBe(true);
  });
});
