import { describe, expect, it } from 'vitest';
import { BUILTIN_LAYER_MODEL, QVUStorageConfigShape, SERVICE_KINDS, normalizeEndpointBase } from './configShape';

const shape = QVUStorageConfigShape.create({ W_SHAPE_KINDS: SERVICE_KINDS, BUILTIN_LAYER_MODEL });

describe('address normalisation', () => {
  it.each([
    ['', ''],
    ['   ', ''],
    [' https://api.example.com/v1/ ', 'https://api.example.com/v1'],
    ['https://api.example.com/v1/images/generations/', 'https://api.example.com/v1'],
    ['https://api.example.com/v1/chat/completions/models', 'https://api.example.com/v1'],
    ['https://api.example.com/v1//Chat/Completions', 'https://api.example.com/v1'],
    ['https://api.example.com/v1/completions', 'https://api.example.com/v1'],
    ['https://api.example.com/v1/images/edit', 'https://api.example.com/v1'],
    ['https://api.example.com/v1/images/generation', 'https://api.example.com/v1'],
    ['https://api.example.com/v1/images/edits///', 'https://api.example.com/v1'],
    ['https://api.example.com/v1/chat/completion', 'https://api.example.com/v1'],
    ['https://models.example.com/v1', 'https://models.example.com/v1'],
    [null, ''],
  ])('%j → %j', (input, out) => {
    expect(normalizeEndpointBase(input)).toBe(out);
    expect(shape.normalizeEndpointBase(input)).toBe(out);
  });
});

describe('masking', () => {
  it.each([
    ['', ''],
    [undefined, ''],
    ['ab', '••••ab'],
    ['12345678', '••••78'],
    ['123456789', '123••••6789'],
    ['sk-abcdefghijklmnop', 'sk-••••mnop'],
  ])('%j → %j', (input, out) => {
    expect(shape.wMask(input)).toBe(out);
  });
});

describe('model normalisation', () => {
  it.each([
    ['not a list', 'x', []],
    ['strings become entries', ['gpt-image-2'], [{ name: 'gpt-image-2', visible: true, source: 'custom' }]],
    [
      'case-insensitive duplicates: the first wins; empties dropped',
      ['A', { name: ' a ', visible: false }, '', { name: '  ' }, 'b'],
      [
        { name: 'A', visible: true, source: 'custom' },
        { name: 'b', visible: true, source: 'custom' },
      ],
    ],
    [
      'source from source, builtin or custom flags',
      [
        { name: 'm1', source: 'builtin' },
        { name: 'm2', builtin: true },
        { name: 'm3', custom: false },
        { name: 'm4', custom: true },
      ],
      [
        { name: 'm1', visible: true, source: 'builtin' },
        { name: 'm2', visible: true, source: 'builtin' },
        { name: 'm3', visible: true, source: 'builtin' },
        { name: 'm4', visible: true, source: 'custom' },
      ],
    ],
    [
      'quality flag only when boolean, kind only when valid',
      [
        { name: 'q', supportsQuality: true, kind: 'gemini' },
        { name: 'r', supportsQuality: 'yes', kind: 'dalle' },
      ],
      [
        { name: 'q', visible: true, source: 'custom', supportsQuality: true, kind: 'gemini' },
        { name: 'r', visible: true, source: 'custom' },
      ],
    ],
  ])('%s', (_name, input, out) => {
    expect(shape.wNormalizeImageModels(input)).toEqual(out);
  });

  it('layer lists start with the built-in model, which cannot be hidden', () => {
    expect(
      shape.wNormalizeLayerModels([
        { name: BUILTIN_LAYER_MODEL, visible: false },
        { name: 'x', visible: false },
      ]),
    ).toEqual([
      { name: BUILTIN_LAYER_MODEL, visible: true, source: 'builtin' },
      { name: 'x', visible: false, source: 'custom' },
    ]);
    expect(shape.wNormalizeLayerModels(undefined)).toEqual([
      { name: BUILTIN_LAYER_MODEL, visible: true, source: 'builtin' },
    ]);
  });
});

describe('LLM migration', () => {
  const ch = (over: object) => ({
    id: 'l0',
    name: '默认渠道',
    baseUrl: '',
    fallbacks: [],
    keys: [],
    models: [],
    defaultModel: '',
    ...over,
  });
  it.each([
    ['missing section', undefined, { providers: [ch({})], defaultProviderId: 'l0', defaultInstruction: '' }],
    [
      'legacy section with a listed model',
      {
        baseUrl: 'https://x/v1/chat/completions',
        apiKey: 'K',
        model: 'b',
        models: ['a', ' b '],
        defaultInstruction: 'i',
      },
      {
        providers: [
          ch({
            baseUrl: 'https://x/v1',
            keys: [{ id: 'lk0_0', name: '默认', value: 'K' }],
            models: [
              { name: 'a', default: false },
              { name: 'b', default: true },
            ],
            defaultModel: 'b',
          }),
        ],
        defaultProviderId: 'l0',
        defaultInstruction: 'i',
      },
    ],
    [
      'legacy section with only a model',
      { model: 'm' },
      {
        providers: [
          ch({
            keys: [{ id: 'lk0_0', name: '默认', value: '' }],
            models: [{ name: 'm', default: true }],
            defaultModel: 'm',
          }),
        ],
        defaultProviderId: 'l0',
        defaultInstruction: '',
      },
    ],
    [
      'channels get default ids, names and key names; a kept sentinel becomes empty',
      {
        providers: [
          {
            baseUrl: 'https://a/v1/',
            fallbacks: ['', 'https://b/v1/models'],
            keys: [{ value: '__KEEP__' }, { id: 'k', value: 'v' }],
            models: ['x', { name: 'y', default: true }],
          },
          { id: 'c2', name: 'Two', models: [{ name: 'z' }] },
        ],
      },
      {
        providers: [
          {
            id: 'l0',
            name: '渠道 1',
            baseUrl: 'https://a/v1',
            fallbacks: ['https://b/v1'],
            keys: [
              { id: 'lk0_0', name: 'Key 1', value: '' },
              { id: 'k', name: 'Key 2', value: 'v' },
            ],
            models: [
              { name: 'x', default: false },
              { name: 'y', default: true },
            ],
            defaultModel: 'y',
          },
          {
            id: 'c2',
            name: 'Two',
            baseUrl: '',
            fallbacks: [],
            keys: [],
            models: [{ name: 'z', default: false }],
            defaultModel: 'z',
          },
        ],
        defaultProviderId: 'l0',
        defaultInstruction: '',
      },
    ],
  ])('%s', (_name, input, out) => {
    expect(shape.wMigrateLlm(input)).toEqual(out);
  });

  it('an id-less channel never takes the id of another channel, and reads give the same ids', () => {
    const section = { providers: [{ id: 'x' }, { name: 'new' }, { id: 'l1' }] };
    const ids = shape.wMigrateLlm(section).providers.map((c) => c.id);
    expect(new Set(ids).size).toBe(3);
    expect(shape.wMigrateLlm(section).providers.map((c) => c.id)).toEqual(ids);
  });
});

describe('shaping', () => {
  it.each([
    [null, null],
    [{ type: ' Bearer ' }, { type: 'bearer' }],
    [{ type: 'oauth' }, null],
    [
      { type: 'header', headerName: ' X-Key ' },
      { type: 'header', headerName: 'X-Key' },
    ],
    [
      { type: 'header', headerName: 'h'.repeat(80) },
      { type: 'header', headerName: 'h'.repeat(64) },
    ],
    [
      { type: 'query', queryName: 'k', headerName: 'ignored' },
      { type: 'query', queryName: 'k' },
    ],
    [{ type: 'none' }, { type: 'none' }],
  ])('auth %j → %j', (input, out) => {
    expect(shape.wShapeAuth(input)).toEqual(out);
  });

  it('keeps only valid service fields', () => {
    const rules = Array.from({ length: 25 }, (_, i) => ({ match: 'm' + i, kind: 'openai', extra: 1 }));
    expect(
      shape.wShapeProviderFields({
        kind: 'dalle',
        auth: { type: 'x' },
        requestShape: { body: { a: 1 }, other: 2 },
        modelRules: [{ match: '', kind: 'openai' }, { match: 'a', kind: 'nope' }, ...rules],
      }),
    ).toEqual({
      requestShape: { body: { a: 1 } },
      modelRules: rules.slice(0, 20).map(({ match, kind }) => ({ match, kind })),
    });
    expect(shape.wShapeProviderFields({ requestShape: { body: [1] }, modelRules: [] })).toEqual({});
    // The return format is kept only as base64; addresses are what an absent field means.
    expect(shape.wShapeProviderFields({ responseFormat: 'b64_json' })).toEqual({ responseFormat: 'b64_json' });
    for (const v of ['url', 'B64_JSON', 1, null]) expect(shape.wShapeProviderFields({ responseFormat: v })).toEqual({});
  });

  it('merges deeply without reaching prototypes', () => {
    const overlay = JSON.parse('{"a":{"b":2,"__proto__":{"polluted":1}},"constructor":{"x":1},"list":[3]}');
    const out = shape.mergeDeep<Record<string, unknown>>({ a: { b: 1, c: 1 }, list: [1, 2] }, overlay);
    expect(out).toEqual({ a: { b: 2, c: 1 }, list: [3] });
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(shape.mergeDeep([1], { a: 1 })).toEqual({ a: 1 });
    expect(shape.mergeDeep({ a: 1 }, undefined)).toEqual({ a: 1 });
  });

  it('strips derived fields at any depth', () => {
    expect(
      shape.wStripDerived({
        providers: [{ keys: [{ value: 'v', masked: 'm', filled: true, qwenName: '' }] }],
        imgbb: { configured: true },
        security: { hasPassword: false },
      }),
    ).toEqual({ providers: [{ keys: [{ value: 'v' }] }], imgbb: {}, security: {} });
  });

  it('refuses creation without its dependencies, naming them', () => {
    expect(() => QVUStorageConfigShape.create({ BUILTIN_LAYER_MODEL })).toThrow(
      'QVUStorageConfigShape 缺少注入依赖: W_SHAPE_KINDS（数组）',
    );
    expect(() => QVUStorageConfigShape.create({ W_SHAPE_KINDS: SERVICE_KINDS, BUILTIN_LAYER_MODEL: '' })).toThrow(
      'QVUStorageConfigShape 缺少注入依赖: BUILTIN_LAYER_MODEL（非空字符串）',
    );
  });
});
