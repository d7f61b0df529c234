// The generate operation against the fake image service over real loopback HTTP.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeService } from '../../tests/fake-service';
import { QVUCrashLog } from '../runtime/crashLog';
import { completeConfig } from './config';
import type { Obj } from './configShape';
import { B64_ANSWER_TEXT, generate, HARD_TIMEOUT_TEXT } from './generate';

let svc: Awaited<ReturnType<typeof startFakeService>>;
beforeAll(async () => {
  svc = await startFakeService();
});
afterAll(async () => {
  await svc?.stop();
});
beforeEach(() => {
  svc.reset();
  QVUCrashLog.clear();
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

const KEY = 'sk-gen-0123456789';
const cfg = (baseUrl: string, over: Obj = {}) =>
  completeConfig({ providers: [{ id: 's', name: 'S', baseUrl, keys: [{ id: 'g', value: KEY }], ...over }] });
const payload = {
  prompt: '一只猫',
  model: 'gpt-image-2',
  size: '1254x1254',
  res: '自定义',
  providerId: 's',
  keyGroupId: 'g',
};
const gens = () => svc.requests.filter((r) => r.path.endsWith('/images/generations'));

describe('generate', () => {
  it('answers the picture URL with its size', async () => {
    const [item] = await generate(cfg(svc.at('')), payload);
    expect(item).toMatchObject({
      ok: true,
      url: expect.stringMatching(/^http:\/\/127\.0\.0\.1:\d+\/img\/\d+\.png$/),
    });
    expect(QVUCrashLog.entries().filter((e) => e.kind === 'size-smaller')).toEqual([]);
  });

  it('refuses a Base64 answer and keeps nothing', async () => {
    expect(await generate(cfg(svc.at('b64')), payload)).toEqual([
      { ok: false, error: B64_ANSWER_TEXT, errorType: 'param' },
    ]);
  });

  it('records a picture smaller than asked and still accepts it', async () => {
    const [item] = await generate(cfg(svc.at('smaller')), payload);
    expect(item).toMatchObject({ ok: true, width: 627, height: 627 });
    const rec = QVUCrashLog.entries().find((e) => e.kind === 'size-smaller');
    expect(rec).toMatchObject({
      scope: 'generate',
      message: '上游返回尺寸小于请求：gpt-image-2 请求 1254x1254 → 实际 627x627',
      extra: { requested: '1254x1254', got: '627x627' },
    });
  });

  it.each([
    [503, 1, 2],
    [429, 1, 2],
    [401, 0, 1],
    [400, 0, 1],
  ])('a %i from the first address moves on to the next: %i successes in %i requests', async (status, oks, sent) => {
    const items = await generate(cfg(svc.at(`status=${status}`), { fallbacks: [svc.at('')] }), payload);
    expect(items.filter((i) => i.ok)).toHaveLength(oks);
    expect(gens()).toHaveLength(sent);
  });

  it('a hard time-out is of unknown outcome, and the key is never in the message', async () => {
    const items = await generate(cfg(svc.at('hold')), payload, { hardTimeoutMs: 200 });
    svc.release();
    expect(items).toEqual([{ ok: false, error: HARD_TIMEOUT_TEXT, errorType: 'unknown' }]);
  });

  it('the job signal cancels the request in flight; the soft time-out only tells', async () => {
    const ctrl = new AbortController();
    let soft = 0;
    const p = generate(cfg(svc.at('hold')), payload, {
      signal: ctrl.signal,
      softTimeoutMs: 50,
      onSoftTimeout: () => {
        soft++;
        ctrl.abort();
      },
    });
    expect(await p).toEqual([{ ok: false, error: '生成已取消', errorType: 'cancelled' }]);
    expect(soft).toBe(1);
    svc.release();
  });

  it('a service error quoting the key comes back without it', async () => {
    svc.script({ match: { path: '/images/generations' }, status: 500, error: 'bad key ' + KEY });
    const [item] = await generate(cfg(svc.at('')), payload);
    expect(item.ok).toBe(false);
    expect(item.error).not.toContain(KEY);
    expect(item.errorType).toBe('server');
  });
});
