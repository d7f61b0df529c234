// The channel operations against the fake image service, shared by the web build (Chromium) and
// the desktop build (WebKitGTK): both run the same page code over their own engine's fetch.
import { expect, it } from 'vitest';
import type { startFakeService } from './fake-service';

type Service = Awaited<ReturnType<typeof startFakeService>>;
/** Calls the page's request function; a rejection comes back as {error, type, status}. */
export type ApiCall = (name: string, payload?: unknown) => Promise<unknown>;

export const KEY = 'sk-test-key-abcdef012345';

/** Runs a self-contained function in the page with one JSON argument. */
export type EvalPage = <T>(fn: (arg: any) => T | Promise<T>, arg: unknown) => Promise<T>;

export function channelScenarios(api: () => ApiCall, svc: () => Service, evalPage: () => EvalPage): void {
  it('shows a picture the service made from its loopback address', async () => {
    const size = await evalPage()(async (base: string) => {
      const r = await fetch(base + '/images/generations', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ model: 'gpt-image-2', prompt: 'p', size: '320x200', n: 1, response_format: 'url' }),
      });
      const url = (await r.json()).data[0].url as string;
      const img = new Image();
      img.src = url;
      await img.decode();
      return [img.naturalWidth, img.naturalHeight];
    }, svc().at(''));
    expect(size).toEqual([320, 200]);
  });

  async function configure(record: Record<string, unknown>) {
    expect(await api()('config', record)).toEqual({ ok: true, missingKeep: [] });
  }

  it('speed test: a 404 is reachable, a service without CORS headers answers the opaque retry, a held one times out at 6 s', async () => {
    const urls = [svc().at('models404'), svc().at('nocors'), svc().at('hold')];
    const { results } = (await api()('ping', { urls })) as { results: any[] };
    svc().release();
    const by = Object.fromEntries(results.map((r) => [r.url, r]));
    expect(by[urls[0]]).toMatchObject({ ok: true, status: 404, cors: true });
    expect(by[urls[1]]).toMatchObject({ ok: true, status: 0, cors: false });
    expect(by[urls[2]]).toMatchObject({ ok: false, error: '超时（6000ms）' });
    // the no-CORS address was asked twice: the refused cross-origin try, then the opaque one
    expect(svc().requests.filter((r) => r.path === '/x/nocors/v1/models')).toHaveLength(2);
  });

  it('model list: the service auth shape; a 404 fails with the list text and the status', async () => {
    await configure({
      providers: [
        {
          id: 'h',
          baseUrl: svc().at(''),
          auth: { type: 'header', headerName: 'x-api-key' },
          keys: [{ id: 'g', value: KEY }],
        },
        { id: 'q', baseUrl: svc().at(''), auth: { type: 'query', queryName: 'key' }, keys: [{ id: 'g', value: KEY }] },
        { id: 'n', baseUrl: svc().at('models404'), keys: [{ id: 'g', value: KEY }] },
      ],
    });
    expect(await api()('models', { providerId: 'h', keyGroupId: 'g' })).toMatchObject({
      models: expect.arrayContaining(['gpt-image-2']),
    });
    expect(await api()('models', { providerId: 'q', keyGroupId: 'g' })).toMatchObject({
      models: expect.arrayContaining(['gpt-image-2']),
    });
    const [h, q] = svc().requests.filter((r) => r.method === 'GET');
    expect([h.headers['x-api-key'], h.headers.authorization]).toEqual([KEY, undefined]);
    expect([q.query.key, q.headers.authorization]).toEqual([KEY, `Bearer ${KEY}`]);
    expect(await api()('models', { providerId: 'n', keyGroupId: 'g' })).toEqual({
      error: '获取模型失败：Not Found',
      type: 'unknown',
      status: 404,
    });
  });

  it('polish: moves to the next address on 503, stops at once on 401', async () => {
    const ch = (id: string, baseUrl: string, fallbacks: string[] = []) => ({
      id,
      name: id,
      baseUrl,
      fallbacks,
      keys: [{ id: 'k', value: KEY }],
      models: [{ name: 'chat-model', default: true }],
    });
    await configure({ llm: { providers: [ch('a', svc().at('status=503'), [svc().at('')])], defaultProviderId: 'a' } });
    expect(await api()('llm', { prompt: '一只猫', instruction: '润色' })).toEqual({
      text: '润色（chat-model）：一只猫',
    });
    expect(svc().requests.map((r) => r.path)).toEqual(['/x/status=503/v1/chat/completions', '/v1/chat/completions']);

    svc().reset();
    await configure({
      llm: {
        providers: [ch('a', svc().at('status=401'), [svc().at('')]), ch('b', svc().at(''))],
        defaultProviderId: 'a',
      },
    });
    expect(await api()('llm', { prompt: 'p' })).toEqual({ error: 'fake service error 401', type: 'auth', status: 401 });
    expect(svc().requests).toHaveLength(1);
  });

  it('channel test: every address in "all" mode; the first and a model call otherwise', async () => {
    await configure({
      llm: {
        providers: [
          {
            id: 'a',
            name: 'A',
            baseUrl: svc().at(''),
            fallbacks: [svc().at('status=403')],
            keys: [{ id: 'k', value: KEY }],
            models: ['m'],
          },
        ],
      },
    });
    const all = (await api()('llmTest', { providerId: 'a', mode: 'all' })) as any;
    expect(all.ok).toBe(true);
    expect(all.results.map((r: any) => [r.url, r.ok, r.models ?? r.error])).toEqual([
      [svc().at(''), true, 4],
      [svc().at('status=403'), false, 'fake service error 403'],
    ]);
    expect(all.modelTest).toBeNull();
    const single = (await api()('llmTest', { providerId: 'a', mode: 'single' })) as any;
    expect(single).toMatchObject({ ok: true, model: 'm', modelTest: { tested: true } });
    expect(single.results).toHaveLength(1);
  });
}
