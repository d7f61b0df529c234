import { describe, expect, it } from 'vitest';
import { createApi } from './api';
import type { ConfigApi } from './config';
import {
  addSizePreset,
  commitCustomSize,
  customSizeFlag,
  pickRatio,
  pickTier,
  presetName,
  removeSizePreset,
  sizePresetsOf,
  expandPromptVars,
  getBillingTier,
  getSize,
  normalizeResolution,
  QVUGenerationSizePolicy,
  ratioOfSize,
  RATIOS,
  resOfSize,
  standardSizeOf,
  validateSize,
} from './sizePolicy';

const TABLE: [string, string, string, string][] = [
  ['1:1', '1024x1024', '2048x2048', '2864x2864'],
  ['2:3', '832x1248', '1536x2304', '2048x3072'],
  ['3:2', '1248x832', '2304x1536', '3072x2048'],
  ['3:4', '880x1168', '2016x2688', '2448x3264'],
  ['4:3', '1184x880', '2688x2016', '2688x2016'],
  ['4:5', '912x1136', '1632x2032', '2048x2560'],
  ['5:4', '1136x896', '2032x1632', '2560x2048'],
  ['9:16', '768x1360', '1440x2560', '2160x3840'],
  ['16:9', '1360x752', '2048x1152', '3840x2160'],
  ['21:9', '1552x656', '2688x1152', '3840x1648'],
  ['9:21', '656x1520', '1152x2688', '1648x3840'],
];

describe('ratio presets', () => {
  it.each(TABLE)('%s is %s, %s and %s, each a valid size', (ratio, s1, s2, s4) => {
    expect([getSize(ratio, '1K'), getSize(ratio, '2K'), getSize(ratio, '4K')]).toEqual([s1, s2, s4]);
    expect([getSize(ratio, '标准'), getSize(ratio, '高清'), getSize(ratio, 'x')]).toEqual([s1, s2, s1]);
    for (const s of [s1, s2, s4]) expect(validateSize(s)).toBeNull();
  });

  it('lists the rows in order, the policy without auto and with 16:9 before 9:16', () => {
    expect(RATIOS.map((r) => r.value)).toEqual(['auto', ...TABLE.map((r) => r[0])]);
    expect(RATIOS[0]).toMatchObject({ label: '自动', sizes: null });
    expect(QVUGenerationSizePolicy.ratios.map((r) => r.value)).toEqual([
      '1:1',
      '2:3',
      '3:2',
      '3:4',
      '4:3',
      '4:5',
      '5:4',
      '16:9',
      '9:16',
      '21:9',
      '9:21',
    ]);
    expect(getSize('auto', '1K')).toBeNull();
    expect(getSize('custom-1', '1K')).toBeNull();
  });

  it.each([
    ['标准', '1K'],
    ['高清', '2K'],
    ['4K', '4K'],
    ['3K', '1K'],
    ['', '1K'],
  ])('tier %j reads as %s', (res, tier) => {
    expect(normalizeResolution(res)).toBe(tier);
  });
});

describe('size validation and billing', () => {
  it.each([
    ['auto', null],
    [' AUTO ', null],
    ['1024*1024', '尺寸格式应为 WxH，如 1024x1024'],
    ['0x100', '宽高必须是正整数'],
    ['4000x1000', '最大边长不能超过 3840px'],
    ['3000x2900', '像素总量不能超过 8294400（约 4K 档位）'],
    ['3x1', null],
    ['31x10', '长边与短边的比例不能超过 3:1'],
    ['3840x2160', null],
  ])('%j → %j', (size, msg) => {
    expect(validateSize(size)).toBe(msg);
  });

  it.each([
    ['1024x1024', '1K'],
    ['1025x1024', '2K'],
    ['2048x2048', '2K'],
    ['2049x2048', '4K'],
    ['auto', 'unknown'],
  ])('%s bills as %s', (size, tier) => {
    expect(getBillingTier(size)).toBe(tier);
  });
});

describe('size of a node', () => {
  it.each([
    [{ custom: true, customSize: ' 1000x800 ', ratio: '16:9', res: '2K' }, '1000x800'],
    [{ custom: false, customSize: '1000x800', ratio: '16:9', res: '2K' }, '2048x1152'],
    [{ res: 'auto', size: '1254x1254' }, '1254x1254'],
    [{ res: '自动', ratio: 'auto', size: 'auto' }, 'auto'],
    [{ ratio: 'custom-1', res: '2K', size: '1536x1536' }, '1536x1536'],
    [{ ratio: 'custom-1', res: '2K', size: '' }, '1024x1024'],
    [{ ratio: '3:4', res: '高清' }, '2016x2688'],
    [{}, '1024x1024'],
  ])('%j sends %s', (data, size) => {
    expect(standardSizeOf(data)).toBe(size);
  });

  it.each([
    ['2016x2688', '3:4', '2K'],
    ['2688x2016', '4:3', '2K'],
    ['1000x1000', '1:1', '标准'],
  ])('%s is ratio %s at %s', (size, ratio, res) => {
    expect([ratioOfSize(size), resOfSize(size)]).toEqual([ratio, res]);
  });

  it('expands date, time and model in the task text', () => {
    const at = new Date(2026, 0, 5, 7, 3);
    expect(expandPromptVars('{date} {time} {model} {x}', 'gpt-image-2', at)).toBe('2026-01-05 07:03 gpt-image-2 {x}');
  });
});

describe('size operations of the page api', () => {
  it.each([
    ['sizeCheck', { size: '31x10' }, '长边与短边的比例不能超过 3:1'],
    ['sizeCheck', 'auto', null],
    ['standardSizeOf', { ratio: '16:9', res: '4K' }, '3840x2160'],
    ['ratioOfSize', { size: '1440x2560' }, '9:16'],
    ['resOfSize', '1440x2560', '2K'],
    ['expandPromptVars', { text: '{model}', model: 'm' }, 'm'],
  ])('%s %j answers %j', async (name, payload, out) => {
    const api = createApi({ config: {} as ConfigApi, ping: () => null });
    expect(await api(name, payload)).toBe(out);
  });
});

describe('presets and size picks', () => {
  it('user presets replace the built-in list; added rows are numbered past those taken', () => {
    expect(sizePresetsOf({ sizePresets: [] }).map((r) => r.value)).toEqual(RATIOS.map((r) => r.value));
    const mine = [{ value: 'custom-2', label: '', sizes: null, custom: true }];
    expect(sizePresetsOf({ sizePresets: mine })).toEqual(mine);
    const added = addSizePreset(mine);
    expect(added[1]).toEqual({
      value: 'custom-3',
      label: '自定义比例 3',
      sizes: { '1K': '1024x1024', '2K': '1536x1536', '4K': '2048x2048' },
      custom: true,
    });
    expect(added.map(presetName)).toEqual(['custom-2', '自定义比例 3']);
    expect(removeSizePreset(removeSizePreset(added, 'custom-2'), 'custom-3')).toHaveLength(RATIOS.length);
  });

  it.each([
    [{ res: '2K', size: '2048x2048' }, '16:9', { ratio: '16:9', size: '2048x1152', custom: false }],
    [{ res: '', size: '2016x2688' }, '16:9', { ratio: '16:9', size: '2048x1152', custom: false }],
    [{ res: '', size: '999x999' }, '16:9', { ratio: '16:9', size: '1360x752', custom: false }],
    [{ res: '1K', custom: true }, 'auto', { ratio: 'auto', size: 'auto', custom: false, customSize: '' }],
  ])('on %j picking ratio %s stores %j', (data, ratio, patch) => {
    expect(pickRatio(data, ratio)).toEqual(patch);
  });

  it('picking a tier stores the ratio size at that tier, of a user row too', () => {
    expect(pickTier({ ratio: '9:16' }, '4K')).toEqual({ res: '4K', size: '2160x3840' });
    const rows = addSizePreset([]);
    expect(pickTier({ ratio: 'custom-1' }, '2K', rows)).toEqual({ res: '2K', size: '1536x1536' });
    expect(pickTier({ ratio: 'auto' }, '2K')).toEqual({ res: '2K' });
  });

  it.each([
    [{ align16: true }, 1000, 7, { custom: true, customSize: '1008x16', size: '1008x16' }],
    [{ align16: true }, 0, 5000, { custom: true, customSize: '16x3840', size: '16x3840' }],
    [{}, 1000, 7, { custom: true, customSize: '1000x7', size: '1000x7' }],
    [{}, 0, 100, null],
    [{ custom: true, customSize: '800x600', size: '800x600' }, 800, 600, null],
  ])('on %j committing %i × %i stores %j', (data, w, h, patch) => {
    expect(commitCustomSize(data, w, h)).toEqual(patch);
  });

  it.each([
    ['800x800', { flag: '偏小', tip: '像素总量低于 655360，部分渠道可能拒绝（本项目不阻止提交）' }],
    ['1024x640', null],
    ['31x10', { flag: '尺寸无效', tip: '长边与短边的比例不能超过 3:1' }],
  ])('hand-entered %s is flagged %j', (size, flag) => {
    expect(customSizeFlag(size)).toEqual(flag);
  });
});
