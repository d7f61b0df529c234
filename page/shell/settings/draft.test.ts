import { describe, expect, it } from 'vitest';
import { createConfig } from '../../generation/config';
import type { Obj } from '../../generation/configShape';
import { buildDraft, draftPayload, llmSaveWarning, llmTestText, savedText, templateBlock, type Draft } from './draft';
import {
  addModel,
  deleteModelQuestion,
  makeMain,
  mergeFetched,
  modelUsage,
  parseHeaders,
  pingSummary,
  removeAddress,
  sortPing,
} from './services';

const KEY = 'sk-test-0123456789abcdef';

function store(initial: Obj | null = null) {
  let rec: unknown = initial;
  const cfg = createConfig({ read: () => rec, write: (r) => ((rec = JSON.parse(JSON.stringify(r))), true) });
  return { cfg, raw: () => rec as Obj };
}

const service = (over: Obj = {}) => ({
  id: 's',
  name: '服务',
  baseUrl: 'http://a/v1',
  keys: [{ id: 'g', name: '分组', value: KEY }],
  models: [{ name: 'm1' }],
  ...over,
});

describe('settings draft', () => {
  it('holds no secret and saves back with the stored keys kept', async () => {
    const { cfg, raw } = store();
    await cfg.save({ providers: [service()] });
    const d = buildDraft(cfg.maskedView());
    expect(JSON.stringify(d)).not.toContain(KEY);
    expect(d.providers[0].keys[0]).toMatchObject({ value: '', masked: 'sk-••••cdef' });
    d.providers[0].name = '改名';
    const payload = draftPayload(d);
    expect((payload.providers as Obj[])[0].keys).toEqual([
      { id: 'g', name: '分组', source: 'literal', value: '__KEEP__' },
    ]);
    expect(await cfg.save(payload)).toEqual({ ok: true, missingKeep: [] });
    expect((raw().providers as Obj[])[0]).toMatchObject({ name: '改名', keys: [{ value: KEY }] });
  });

  it('empties a key whose clear control was used', async () => {
    const { cfg, raw } = store();
    await cfg.save({ providers: [service()] });
    const d = buildDraft(cfg.maskedView());
    d.providers[0].keys[0].value = '__CLEAR__';
    await cfg.save(draftPayload(d));
    expect(((raw().providers as Obj[])[0].keys as Obj[])[0].value).toBe('');
  });

  it.each([
    [
      { generationConcurrency: 40, taskStallEndMs: 10 },
      { generationConcurrency: 16, taskStallEndMs: 60000 },
    ],
    [{}, { generationConcurrency: 4, taskStallEndMs: 300000 }],
    [{ taskStallEndMs: 90 * 60000 }, { taskStallEndMs: 3600000 }],
  ])('clamps the run settings %j', (canvas, want) => {
    const d = buildDraft({ canvas });
    expect(draftPayload(d).canvas).toMatchObject(want);
  });

  it('keeps the stored appearance through a save', () => {
    const appearance = { v: 2, seeds: { neutral: '#808080', accent: '#ff0000', depth: 30 } };
    const preset = { name: '我的预设 1', seeds: appearance.seeds, overrides: {}, overridesDark: {}, sizes: {} };
    const saved = buildDraft({ canvas: { appearance: { ...appearance, presets: [preset] } } });
    expect((draftPayload(saved).canvas as Obj).appearance).toMatchObject({
      seeds: { accent: '#ff0000', depth: 30 },
      presets: [{ name: '我的预设 1', seeds: { accent: '#ff0000' } }],
    });
  });

  it('says which kept keys are still empty instead of a bare "已保存"', () => {
    expect(savedText({ ok: true, missingKeep: [] })).toEqual({ type: 'ok', text: '已保存' });
    const d = buildDraft({ providers: [service({ keys: [{ id: 'g', name: '日常' }] })] });
    const missingKeep = [
      { path: 'providers.0.keys.0.value', label: '生图服务「服务」的 Key' },
      { path: 'llm.providers.0.keys.0.value', label: 'LLM 渠道「A」的 Key' },
    ];
    expect(savedText({ ok: true, missingKeep }, d)).toEqual({
      type: 'warn',
      text: '已保存；以下 Key 仍为空：「服务」的 Key 分组「日常」、LLM 渠道「A」的 Key',
    });
    expect(savedText({ ok: false, error: '' })).toEqual({ type: 'err', text: '保存失败：未知错误' });
  });

  it('holds the save back while a body template does not parse', () => {
    const d: Draft = buildDraft({ providers: [service()] });
    expect(templateBlock(d)).toBe('');
    d.templates.s = { text: '{', error: 'JSON 格式有误，暂未生效' };
    expect(templateBlock(d)).toContain('「服务」的请求体模板');
  });
});

describe('LLM checks', () => {
  const ch = (over: Obj = {}) =>
    buildDraft({
      llm: {
        providers: [{ id: 'l1', name: 'A', baseUrl: 'https://x/v1', keys: [], models: [], defaultModel: '', ...over }],
      },
    }).llm;
  it.each([
    [{ baseUrl: 'x.com/v1' }, '的 Base URL 需以 http:// 或 https:// 开头'],
    [{ keys: [{ id: 'k', name: 'K', masked: 'sk-••••1234' }] }, '未设置默认模型'],
    [{ keys: [{ id: 'k', name: 'K' }], defaultModel: 'q' }, '未配置 Key'],
    [{ keys: [{ id: 'k', name: 'K', masked: 'sk-••••1234' }], models: [{ name: 'q' }] }, ''],
    [{ baseUrl: '' }, ''],
  ])('%j', (over, want) => {
    const w = llmSaveWarning(ch(over));
    if (want) expect(w).toContain(want);
    else expect(w).toBe('');
  });

  it('tells the test outcome', () => {
    const ok = { ok: true, url: 'u', ms: 5, models: 3 };
    expect(llmTestText({ results: [ok], model: 'q', modelTest: { tested: true } }).text).toBe(
      '✓ 主地址正常（u · 5ms · 3 个模型）；模型「q」测试通过 ✓（可正常润色）',
    );
    expect(llmTestText({ results: [ok], model: 'q', modelTest: { tested: false, error: 'E' } }).text).toContain(
      '但模型「q」调用失败：E',
    );
    expect(llmTestText({ results: [{ ok: false, error: 'bad' }] })).toMatchObject({ ok: false });
  });
});

describe('image-service edits', () => {
  const p = buildDraft({ providers: [service({ fallbacks: ['http://b/v1', 'http://c/v1'] })] }).providers[0];
  it('promotes the first backup when the main address goes, and makes any address main', () => {
    expect(removeAddress(p, 0)).toMatchObject({ baseUrl: 'http://b/v1', fallbacks: ['http://c/v1'] });
    expect(makeMain(p, 'http://c/v1')).toMatchObject({
      baseUrl: 'http://c/v1',
      fallbacks: ['http://a/v1', 'http://b/v1'],
    });
  });
  it('adds a model only when its name is new in any letter case', () => {
    expect(addModel(p.models, 'M1')).toBeNull();
    expect(addModel(p.models, ' ')).toBeNull();
    expect(mergeFetched(p.models, ['M1', 'm2']).map((m) => m.name)).toEqual(['m1', 'm2']);
  });
  it('sorts the speed test and sums it up', () => {
    const rs = [
      { url: 'a', ok: true, ms: 30 },
      { url: 'b', ok: true, ms: 10, cors: false },
    ];
    expect(sortPing(rs).map((r) => r.url)).toEqual(['b', 'a']);
    expect(pingSummary(rs)).toContain('有地址未开放跨域读状态码');
    expect(
      pingSummary([
        { url: 'a', ok: false, ms: 1, error: 'E1' },
        { url: 'b', ok: false, ms: 2, error: 'E2' },
      ]),
    ).toBe('全部失败 · E1');
  });
  it('reads extra headers: a line without a colon or starting with one is dropped', () => {
    expect(parseHeaders('X-A: 1\nnocolon\n: v')).toEqual({ 'X-A': '1' });
  });
  it('counts the enabled nodes of the kind that use a model, and asks accordingly', () => {
    const nodes = [
      { type: 'gen', data: { model: 'm1' } },
      { type: 'gen', enabled: false, data: { model: 'm1' } },
      { type: 'layer', data: { model: 'm1' } },
      { type: 'gen', data: { model: 'm2' } },
    ];
    expect(modelUsage(nodes, 'm1', 'gen')).toBe(1);
    expect(deleteModelQuestion('m1', 1)).toBe(
      '该模型正在被 1 个生图节点使用。删除后这些节点将显示模型不可用，需要重新选择。\n\n确定删除「m1」吗？',
    );
    expect(deleteModelQuestion('m3', 0)).toBe('确定删除模型「m3」吗？');
  });
});
