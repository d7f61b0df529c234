import { describe, expect, it } from 'vitest';
import { completeConfig } from '../../../generation/config';
import { pickServicePatch, placePanel, rowView } from './model';

const cfg = (providers: unknown[]) => completeConfig({ providers });
const svc = (id: string, models: unknown[], keys = [{ id: id + '-k', name: 'K', value: 'x' }]) => ({
  id,
  name: id.toUpperCase(),
  baseUrl: 'http://x/v1',
  keys,
  models,
});

describe('settings row', () => {
  it('offers the two fallback models to a service without any, and a foreign model marked custom', () => {
    const v = rowView(cfg([svc('a', [])]), { provider: 'a', model: 'my-model' });
    expect(v.modelOpts.map((o) => o.label)).toEqual(['gpt-image-2', 'gpt-image-2-vip', 'my-model（自定义）']);
    expect(v.available).toBe(true);
  });

  it('marks a hidden model unavailable with the deleted-or-hidden tooltip', () => {
    const v = rowView(cfg([svc('a', [{ name: 'm1' }, { name: 'm2', visible: false }])]), {
      provider: 'a',
      keyGroup: 'a-k',
      model: 'm2',
    });
    expect(v.available).toBe(false);
    expect(v.modelTip).toBe('当前模型已删除或隐藏，请重新选择：m2 · 服务商：A · 分组：K');
  });

  it('summarises auto ratio as 自动 · 自动, and quality as 自动 when the model does not take it', () => {
    const c = cfg([svc('a', [{ name: 'q', supportsQuality: true }, { name: 'n' }])]);
    expect(rowView(c, { provider: 'a', model: 'n', ratio: 'auto', quality: 'high' }).summary).toBe(
      '自动 · 自动 · 自动',
    );
    expect(rowView(c, { provider: 'a', model: 'q', ratio: '16:9', res: '2K', quality: 'high' }).summary).toBe(
      '16:9 横版 · 2K · 高清',
    );
  });

  it('reads the service from the older field names too, and a service pick keeps them in step', () => {
    const c = cfg([svc('a', []), svc('b', [], [{ id: 'b1', name: '', value: 'y' }])]);
    expect(rowView(c, { providerId: 'b', provider: 'a' }).service?.id).toBe('b');
    expect(pickServicePatch(c, { provider: 'a' }, 'b')).toEqual({ provider: 'b', keyGroup: 'b1' });
    expect(pickServicePatch(c, { providerId: 'a', keyGroupId: 'a-k' }, 'b')).toEqual({
      provider: 'b',
      keyGroup: 'b1',
      providerId: 'b',
      keyGroupId: 'b1',
    });
  });

  it('places a panel above its anchor, else below, else at the window bottom', () => {
    const win = { w: 1000, h: 800 };
    expect(placePanel({ left: 900, top: 600, bottom: 630 }, {}, win)).toEqual({ left: 612, top: 152 });
    expect(placePanel({ left: 10, top: 100, bottom: 130 }, {}, win)).toEqual({ left: 10, top: 138 });
    expect(placePanel({ left: 10, top: 300, bottom: 420 }, {}, win)).toEqual({ left: 10, top: 352 });
  });
});
