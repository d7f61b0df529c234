// The generate operation against the fake image service over real loopback HTTP.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeService } from '../../tests/fake-service';
import { QVUCrashLog } from '../runtime/crashLog';
import { completeConfig } from './config';
import type { Obj } from './configShape';
import { B64_ANSWER_TEXT, generate, HARD_TIMEOUT_TEXT, PICTURE_STORE_FAILED } from './generate';
import { PICTURE_TEXTS } from '../images/pictureAnswer';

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

describe('generate for a service that answers with the picture itself', () => {
  const b64 = { responseFormat: 'b64_json' };
  const storeOf = (key = 'imgblob_k1_2') => {
    const blobs: Blob[] = [];
    return { blobs, store: async (b: Blob) => (blobs.push(b), key) };
  };

  it('stores the decoded picture once and answers its key with no address', async () => {
    const s = storeOf();
    expect(await generate(cfg(svc.at('b64'), b64), payload, { storePicture: s.store })).toEqual([
      { ok: true, url: '', idb: 'imgblob_k1_2', width: 1254, height: 1254 },
    ]);
    expect(s.blobs.map((b) => b.type)).toEqual(['image/png']);
    expect(new Uint8Array(await s.blobs[0].slice(1, 4).arrayBuffer())).toEqual(new Uint8Array([80, 78, 71]));
  });

  it.each([
    ['gpt-image-2', undefined],
    ['doubao-seedream-4-0', 'b64_json'],
    ['gemini-2.5-flash-image', 'b64_json'],
  ])('model %s sends response_format %s', async (model, format) => {
    await generate(cfg(svc.at('b64'), b64), { ...payload, model }, { storePicture: storeOf().store });
    expect((gens()[0].body as Obj).response_format).toBe(format);
  });

  it.each([
    ['b64huge', PICTURE_TEXTS.tooManyPixels],
    ['b64text', PICTURE_TEXTS.notImage],
    ['b64cut', PICTURE_TEXTS.broken],
  ])('%s ends as a failed item and stores nothing', async (words, error) => {
    const s = storeOf();
    expect(await generate(cfg(svc.at(words), b64), payload, { storePicture: s.store })).toEqual([
      { ok: false, error, errorType: 'param' },
    ]);
    expect(s.blobs).toEqual([]);
  });

  it('a picture the store cannot keep is a failure, not a result', async () => {
    expect(await generate(cfg(svc.at('b64'), b64), payload, { storePicture: async () => '' })).toEqual([
      { ok: false, error: PICTURE_STORE_FAILED, errorType: 'param' },
    ]);
  });

  it('still takes an address answer', async () => {
    const s = storeOf();
    const [item] = await generate(cfg(svc.at(''), b64), payload, { storePicture: s.store });
    expect(item).toMatchObject({ ok: true, url: expect.stringMatching(/^http:\/\/127\.0\.0\.1:\d+\/img\//) });
    expect(s.blobs).toEqual([]);
  });
});
