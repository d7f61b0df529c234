// The channel operations against the fake image service over real loopback HTTP.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startFakeService } from '../../tests/fake-service';
import { createApi } from './api';
import { createConfig } from './config';
import { pingAll, pingOne } from './ping';

let svc: Awaited<ReturnType<typeof startFakeService>>;
beforeAll(async () => {
  svc = await startFakeService();
});
afterAll(async () => {
  await svc?.stop();
});
beforeEach(() => svc.reset());

function apiOver(record: unknown) {
  let text = JSON.stringify(record);
  const config = createConfig({
    read: () => JSON.parse(text),
    write: (r) => {
      text = JSON.stringify(r);
      return true;
    },
  });
  return createApi({ config, ping: () => ({ pingAll }) });
}

const KEY = 'sk-test-key-0123456789';
const service = (over: Record<string, unknown> = {}) => ({
  id: 's',
  name: 'S',
  baseUrl: svc.at(''),
  keys: [{ id: 'g', value: KEY }],
  ...over,
});
const channel = (id: string, baseUrl: string, fallbacks: string[] = [], key = KEY) => ({
  id,
  name: id.toUpperCase(),
  baseUrl,
  fallbacks,
  keys: [{ id: 'k', value: key }],
  models: [{ name: 'chat-model', default: true }],
});

async function rejection(p: Promise<unknown>) {
  try {
    await p;
  } catch (e) {
    const err = e as Error & { qvuType?: string; status?: number };
    return { message: err.message, type: err.qvuType, status: err.status };
  }
  throw new Error('expected a rejection');
}

describe('model list', () => {
  it.each([
    ['bearer', undefined, { authorization: `Bearer ${KEY}` }, {}],
    ['header', { type: 'header', headerName: 'api-key' }, { 'api-key': KEY }, {}],
    ['query', { type: 'query', queryName: 'key' }, { authorization: `Bearer ${KEY}` }, { key: KEY }],
    ['none', { type: 'none' }, {}, {}],
  ])('sends the key as the service authenticates (%s)', async (_n, auth, headers, query) => {
    const api = apiOver({ providers: [service(auth ? { auth } : {})] });
    expect(await api('models', { providerId: 's', keyGroupId: 'g' })).toEqual({
      models: ['gpt-image-2', 'doubao-seedream-4-0', 'gemini-2.5-flash-image', 'gpt-4o-mini'],
    });
    const [req] = svc.requests;
    expect(req.path).toBe('/v1/models');
    expect(req.query).toEqual(query);
    for (const name of ['authorization', 'api-key'])
      expect(req.headers[name]).toBe((headers as Record<string, string>)[name]);
  });

  it('a 404 fails with the list text, the status and its type', async () => {
    const api = apiOver({ providers: [service({ baseUrl: svc.at('models404') })] });
    expect(await rejection(api('models', { providerId: 's', keyGroupId: 'g' }))).toEqual({
      message: '获取模型失败：Not Found',
      type: 'unknown',
      status: 404,
    });
  });

  it('an upstream error text never shows a configured key', async () => {
    svc.script({ match: { path: '/models' }, status: 401, error: `invalid key ${KEY}` });
    const api = apiOver({ providers: [service()] });
    const r = await rejection(api('models', { providerId: 's', keyGroupId: 'g' }));
    expect(r.type).toBe('auth');
    expect(r.message).toMatch(/^获取模型失败：invalid key /);
    expect(r.message).not.toContain(KEY);
  });
});

describe('polish', () => {
  it('sends the chat request and answers its text', async () => {
    const api = apiOver({
      llm: { providers: [channel('a', svc.at(''))], defaultProviderId: 'a', defaultInstruction: ' 指令 ' },
    });
    expect(await api('llm', { prompt: ' 一只猫 ' })).toEqual({ text: '润色（chat-model）：一只猫' });
    const [req] = svc.requests;
    expect([req.method, req.path, req.headers.authorization, req.headers['content-type']]).toEqual([
      'POST',
      '/v1/chat/completions',
      `Bearer ${KEY}`,
      'application/json',
    ]);
    expect(req.body).toEqual({
      model: 'chat-model',
      messages: [
        { role: 'system', content: '指令' },
        { role: 'user', content: '一只猫' },
      ],
      max_tokens: 1024,
    });
  });

  it('moves to the next address on 503 and to the next channel after a dropped connection', async () => {
    const api = apiOver({
      llm: {
        providers: [channel('a', svc.at('status=503'), [svc.at('drop')]), channel('b', svc.at(''))],
        defaultProviderId: 'a',
      },
    });
    expect(await api('llm', { prompt: 'p', model: 'asked' })).toEqual({ text: '润色（chat-model）：p' });
    expect(svc.requests.map((r) => [r.path, (r.body as { model: string }).model])).toEqual([
      ['/x/status=503/v1/chat/completions', 'asked'],
      ['/x/drop/v1/chat/completions', 'asked'],
      ['/v1/chat/completions', 'chat-model'],
    ]);
  });

  it.each([
    [401, 'auth'],
    [400, 'param'],
    [429, 'limit'],
  ])('stops at once on %i', async (status, type) => {
    const api = apiOver({ llm: { providers: [channel('a', svc.at(`status=${status}`)), channel('b', svc.at(''))] } });
    const r = await rejection(api('llm', { prompt: 'p' }));
    expect(r).toEqual({ message: `fake service error ${status}`, type, status });
    expect(svc.requests).toHaveLength(1);
  });

  it('reports the last failure when every address fails, and channel problems when none can be called', async () => {
    const api = apiOver({
      llm: { providers: [channel('a', svc.at('status=500')), channel('b', svc.at('status=502'))] },
    });
    expect(await rejection(api('llm', { prompt: 'p' }))).toEqual({
      message: 'fake service error 502',
      type: 'server',
      status: 502,
    });
    const bare = apiOver({ llm: { providers: [channel('a', ''), channel('b', svc.at(''), [], '')] } });
    expect((await rejection(bare('llm', { prompt: 'p' }))).message).toBe('渠道「A」未配置地址');
    expect((await rejection(apiOver({ llm: { providers: [] } })('llm', { prompt: 'p' }))).message).toBe(
      '未配置 LLM 渠道（设置 → LLM 服务）',
    );
  });
});

describe('channel test', () => {
  it('tests every address in "all" mode without a model call', async () => {
    const api = apiOver({ llm: { providers: [channel('a', svc.at(''), [svc.at('status=401')])] } });
    const r = (await api('llmTest', { providerId: 'a', mode: 'all' })) as Record<string, any>;
    expect(r.ok).toBe(true);
    expect(r.modelTest).toBeNull();
    expect(r.results.map((x: any) => [x.ok, x.models ?? x.error])).toEqual([
      [true, 4],
      [false, 'fake service error 401'],
    ]);
  });

  it('tests the first address and the model in single mode', async () => {
    const api = apiOver({ llm: { providers: [channel('a', svc.at('models404'), [svc.at('')])] } });
    const r = (await api('llmTest', { providerId: 'a', mode: 'single', model: 'm2' })) as Record<string, any>;
    expect(r).toMatchObject({ ok: false, model: 'm2', modelTest: { tested: true } });
    expect(r.results).toEqual([{ url: svc.at('models404'), ok: false, ms: expect.any(Number), error: 'Not Found' }]);
    expect(svc.requests.map((q) => [q.method, q.path, (q.body as any)?.max_tokens])).toEqual([
      ['GET', '/x/models404/v1/models', undefined],
      ['POST', '/x/models404/v1/chat/completions', 1],
    ]);
  });

  it.each([
    ['no key', [channel('a', svc?.at?.('') ?? 'https://x', [], '')], '该渠道未配置 Key'],
    ['no address', [channel('a', '')], '该渠道未填 Base URL / 备用地址'],
    ['no channel', [], '渠道不存在'],
  ])('refuses a channel with %s', async (_n, providers, text) => {
    const api = apiOver({ llm: { providers } });
    expect((await rejection(api('llmTest', { providerId: 'a' }))).message).toBe(text);
  });
});

describe('speed test', () => {
  it('counts any answer as reachable, sorts by time and reports empty and refused addresses', async () => {
    const api = apiOver({});
    const { results } = (await api('ping', {
      urls: [svc.at('models404'), '', 'http://example.com/v1', svc.at('') + '/chat/completions'],
    })) as { results: any[] };
    const byUrl = Object.fromEntries(results.map((r) => [r.url, r]));
    expect(byUrl[svc.at('models404')]).toMatchObject({ ok: true, status: 404, cors: true });
    expect(byUrl[svc.at('') + '/chat/completions']).toMatchObject({ ok: true, status: 200 });
    expect(byUrl['']).toEqual({ url: '', ok: false, ms: 0, error: '地址为空' });
    expect(byUrl['http://example.com/v1']).toMatchObject({ ok: false });
    expect(results.map((r) => r.ms)).toEqual([...results.map((r) => r.ms)].sort((a, b) => a - b));
    expect(svc.requests.map((r) => r.path).sort()).toEqual(['/v1/models', '/x/models404/v1/models']);
  });

  it('a held service times out with the time-out text; only the first ten addresses are tried', async () => {
    const r = await pingOne(svc.at('hold'), { timeoutMs: 200 });
    expect(r).toMatchObject({ ok: false, error: '超时（200ms）' });
    svc.release();
    const many = await pingAll(
      Array.from({ length: 12 }, (_, i) => svc.at(`delay=${i}`)),
      { timeoutMs: 5000 },
    );
    expect(many).toHaveLength(10);
  });

  it('without the module every address says so', async () => {
    let text = '{}';
    const api = createApi({
      config: createConfig({ read: () => JSON.parse(text), write: (r) => ((text = JSON.stringify(r)), true) }),
      ping: () => null,
    });
    expect(await api('ping', { urls: ['https://a/v1'] })).toEqual({
      results: [{ url: 'https://a/v1', ok: false, ms: 0, error: '测速模块未加载' }],
    });
  });
});
