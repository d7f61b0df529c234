import { describe, expect, it, vi } from 'vitest';
import {
  cloneNodeDefaults,
  defaultNodeBoxWidth,
  hasNodeTitle,
  isImageProducer,
  isPluginTypeId,
  NODE_TYPES,
  nodeTypeColor,
  nodeTypeH,
  nodeTypeHasPort,
  nodeTypeIcon,
  nodeTypesRevision,
  nodeTypeTitle,
  nodeWidth,
  pluginSlug,
  pluginTypeId,
  registerNodeType,
  subscribeNodeTypes,
} from './kinds';
import type { CanvasNode } from './model';

const node = (type: string, extra: Partial<CanvasNode> = {}): CanvasNode => ({
  id: 'n1',
  type,
  x: 0,
  y: 0,
  data: {},
  ...extra,
});

describe('built-in kinds', () => {
  it.each([
    // type, title, height, colour, icon, producer, title bar
    ['prompt', '提示词', 216, '#7a7a7a', 'file-text', false, true],
    ['ref', '图片', 252, '#868686', 'ref', false, true],
    ['gen', '配置', 460, '#a7a7a7', 'gen', true, true],
    ['out', '输出', 320, '#828282', 'presentation', false, true],
    ['llm', '润色', 240, '#8a8a8a', 'llm', false, true],
    ['textout', '文本', 220, '#8e8e8e', 'file-type-corner', false, true],
    ['combine', '组合', 240, '#969696', 'server-plus', false, true],
    ['batch', '连接', 240, '#737373', 'batch', false, true],
    ['relay', '中继', 72, '#a1a1a1', 'circle-dot', false, false],
    ['layer', '分层', 520, '#7e7e7e', 'layer', true, true],
    ['plugin', '插件', 200, '#969696', null, false, true],
  ] as const)('%s', (type, title, h, color, icon, producer, titled) => {
    expect([nodeTypeTitle(type), nodeTypeH(type), nodeTypeColor(type), nodeTypeIcon(type)]).toEqual([
      title,
      h,
      color,
      icon,
    ]);
    expect(isImageProducer(node(type))).toBe(producer);
    expect(hasNodeTitle(node(type))).toBe(titled);
    expect(NODE_TYPES[type].hasTitle).toBe(titled);
  });

  it('default data of every kind', () => {
    expect(cloneNodeDefaults('gen')).toEqual({
      model: 'gpt-image-2',
      provider: 'tuzi',
      keyGroup: 'daily',
      size: '1254x1254',
      ratio: '1:1',
      res: '1K',
      custom: false,
      customSize: '',
      quality: 'auto',
      align16: false,
      variants: 1,
      taskVariants: {},
      taskActive: {},
      taskStats: {},
      failOpen: {},
      prompt: '',
      result: null,
    });
    expect(cloneNodeDefaults('ref')).toEqual({ url: '', data: null, name: '', localName: null });
    expect(cloneNodeDefaults('combine')).toEqual({ extra: '', sep: ', ', combined: '' });
    expect(cloneNodeDefaults('batch')).toEqual({ extra: '', sep: ' ', outs: {} });
    expect(cloneNodeDefaults('llm')).toEqual({ instruction: '', result: null });
    expect(cloneNodeDefaults('out')).toEqual({});
    for (const t of ['prompt', 'textout', 'relay']) expect(cloneNodeDefaults(t)).toEqual({ text: '' });
    expect(cloneNodeDefaults('layer')).toMatchObject({
      model: 'doubao-seedream-5-0-pro-260628',
      provider: 'tuzi',
      keyGroup: 'daily',
      sizeParam: '1K',
      result: null,
    });
  });

  it('a new node never shares a default object with another', () => {
    const a = cloneNodeDefaults('layer');
    const b = cloneNodeDefaults('layer');
    expect(a.layers).toEqual([
      { id: 'L1', name: '背景装饰层', bbox: null },
      { id: 'L2', name: '主体视觉层', bbox: null },
      { id: 'L3', name: '文字标题层', bbox: null },
    ]);
    expect(a.layers).not.toBe(b.layers);
    expect((a.layers as object[])[0]).not.toBe((b.layers as object[])[0]);
    expect(cloneNodeDefaults('gen').taskActive).not.toBe(cloneNodeDefaults('gen').taskActive);
  });

  it('a kind missing from the registry', () => {
    expect([nodeTypeH('nope'), nodeTypeColor('nope'), nodeTypeTitle('nope'), nodeTypeIcon('nope')]).toEqual([
      220,
      '#888',
      'nope',
      null,
    ]);
    expect(cloneNodeDefaults('nope')).toEqual({});
  });
});

describe('widths', () => {
  it.each([
    // type, w, nodeWidth, box width
    ['relay', undefined, 72, 264],
    ['relay', 300, 72, 300],
    ['gen', undefined, 480, 480],
    ['layer', undefined, 520, 520],
    ['out', undefined, 264, 420],
    ['out', 300, 300, 300],
    ['prompt', undefined, 264, 264],
    ['prompt', 333, 333, 333],
  ] as const)('%s with w %s', (type, w, width, box) => {
    const n = node(type, w === undefined ? {} : { w });
    expect(nodeWidth(n)).toBe(width);
    expect(defaultNodeBoxWidth(n)).toBe(box);
  });
});

describe('ports', () => {
  it.each([
    ['prompt', true, true],
    ['ref', false, true],
    ['gen', true, true],
    ['out', true, false],
    ['llm', true, true],
    ['textout', true, true],
    ['combine', true, true],
    ['batch', true, true],
    ['relay', true, true],
    ['layer', true, true],
    ['plugin', false, false],
    ['_unknown', false, false],
  ] as const)('%s in=%s out=%s', (type, pin, pout) => {
    expect(nodeTypeHasPort(node(type), 'in')).toBe(pin);
    expect(nodeTypeHasPort(node(type), 'out')).toBe(pout);
  });

  it('registered ports and producers count', () => {
    registerNodeType({ id: 'plugin:ports:only-in', ports: { in: true } });
    registerNodeType({ id: 'plugin:ports:maker', producer: true });
    expect(nodeTypeHasPort(node('plugin:ports:only-in'), 'in')).toBe(true);
    expect(nodeTypeHasPort(node('plugin:ports:only-in'), 'out')).toBe(false);
    expect(isImageProducer(node('plugin:ports:maker'))).toBe(true);
    expect(nodeTypeHasPort(node('plugin:ports:maker'), 'in')).toBe(true);
    expect(nodeTypeHasPort(node('plugin:ports:maker'), 'out')).toBe(true);
  });
});

describe('plugin kind ids', () => {
  it.each([
    ['Acme', 'Album', 'plugin:acme:album'],
    ['my_plugin.v2', 'Big Grid!', 'plugin:my-plugin-v2:big-grid'],
    ['--x--', '', 'plugin:x:x'],
    ['图库', '相册', 'plugin:x:x'],
    ['a', '-Ok-', 'plugin:a:ok'],
  ])('%s / %s', (p, v, id) => {
    expect(pluginTypeId(p, v)).toBe(id);
    expect(isPluginTypeId(id)).toBe(true);
  });

  it('slugs and type patterns', () => {
    expect(pluginSlug('AbC_9-z')).toBe('abc-9-z');
    for (const t of ['plugin:a:B', 'plugin:a', 'plugin::b', 'plugin:a:b:c', 'gen', 'xplugin:a:b'])
      expect(isPluginTypeId(t)).toBe(false);
  });
});

describe('registerNodeType', () => {
  it('refuses an id outside the pattern and changes nothing', () => {
    const rev = nodeTypesRevision();
    for (const id of ['', '9lives', '_x', 'a b', 'a.b', 'x/y'])
      expect(registerNodeType({ id, render: () => null })).toBe(false);
    expect(NODE_TYPES['a b']).toBeUndefined();
    expect(nodeTypesRevision()).toBe(rev);
  });

  it('fills the entry from the built-in kind or from fixed fallbacks', () => {
    expect(registerNodeType({ id: 'gen', defaults: { model: 'm' } })).toBe(true);
    expect(NODE_TYPES.gen).toMatchObject({
      height: 460,
      color: '#a7a7a7',
      title: '配置',
      producer: true,
      hasTitle: true,
      ports: null,
      defaults: { model: 'm' },
    });
    registerNodeType({ id: 'Custom_1' });
    expect(NODE_TYPES.Custom_1).toMatchObject({
      height: 220,
      color: '#888',
      title: 'Custom_1',
      producer: false,
      hasTitle: true,
      defaults: {},
    });
  });

  it('bumps the revision and calls subscribers only when the renderer changes', () => {
    const seen = vi.fn();
    const off = subscribeNodeTypes(seen);
    const r0 = nodeTypesRevision();
    const render = () => null;
    registerNodeType({ id: 'plugin:rev:a', render });
    registerNodeType({ id: 'plugin:rev:a', render, title: 'same renderer' });
    expect(nodeTypesRevision()).toBe(r0 + 1);
    registerNodeType({ id: 'plugin:rev:a', render: () => 1 });
    expect(nodeTypesRevision()).toBe(r0 + 2);
    expect(seen.mock.calls).toEqual([[r0 + 1], [r0 + 2]]);
    off();
    registerNodeType({ id: 'plugin:rev:a' });
    expect(seen).toHaveBeenCalledTimes(2);
    expect(NODE_TYPES['plugin:rev:a'].title).toBe('plugin:rev:a');
  });
});
