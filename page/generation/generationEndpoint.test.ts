// Request assembly, and the quality ladder against the fake image service over real loopback HTTP.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeService } from '../../tests/fake-service';
import { completeConfig } from './config';
import type { Obj } from './configShape';
import {
  assembleGeneration,
  forgetQualityRejections,
  isQualityRejected,
  REF_UNSUPPORTED,
  requestFor,
  sendWithQualityLadder,
  type GeneratePayload,
} from './generationEndpoint';

let svc: Awaited<ReturnType<typeof startFakeService>>;
beforeAll(async () => {
  svc = await startFakeService();
});
afterAll(async () => {
  await svc?.stop();
});
beforeEach(() => {
  svc.reset();
  forgetQualityRejections();
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

const KEY = 'sk-gen-0123456789';
const cfgWith = (over: Obj = {}) =>
  completeConfig({
    providers: [
      {
        id: 's',
        name: 'S',
        baseUrl: svc.at(''),
        keys: [{ id: 'g', value: KEY }],
        models: [
          { name: 'gpt-image-2', supportsQuality: true },
          { name: 'plain-image' },
          { name: 'odd', kind: 'gemini' },
        ],
        ...over,
      },
    ],
  });
const payload = (over: GeneratePayload = {}): GeneratePayload => ({
  prompt: '一只猫',
  model: 'gpt-image-2',
  size: '1024x1024',
  ratio: '1:1',
  res: '1K',
  providerId: 's',
  keyGroupId: 'g',
  quality: 'auto',
  ...over,
});

describe('assembling a generation request', () => {
  it.each([
    [{ quality: 'high' }, 'high'],
    [{ quality: 'auto' }, undefined],
    [{ quality: 'bogus' }, undefined],
    [{ quality: 'high', model: 'plain-image' }, undefined],
    // A gemini model's quality field is its tier, never the quality level.
    [{ quality: 'high', model: 'odd' }, '1k'],
  ])('%j carries quality %j', (over, quality) => {
    expect(assembleGeneration(cfgWith(), payload(over)).body.quality).toBe(quality);
  });

  it.each([
    [[{ type: 'url', value: 'https://img.example/a.png' }], 'https://img.example/a.png'],
    [
      [
        { type: 'url', value: 'https://img.example/a.png' },
        { type: 'local', name: 'x.png' },
        { type: 'data', value: 'DATA:image/png;BASE64,AA' },
      ],
      ['https://img.example/a.png', 'DATA:image/png;BASE64,AA'],
    ],
    [[{ type: 'local', name: 'x.png' }], undefined],
  ])('references %j travel as image %j', (refs, image) => {
    expect(assembleGeneration(cfgWith(), payload({ refs })).body.image).toEqual(image);
  });

  it.each([
    [{ type: 'url', value: 'ftp://x/a.png' }],
    [{ type: 'data', value: 'data:text/plain;base64,AA' }],
    [{ type: 'data', value: { idb: 'k' } }],
  ])('reference %j is refused', (ref) => {
    expect(() => assembleGeneration(cfgWith(), payload({ refs: [ref] }))).toThrow(REF_UNSUPPORTED);
  });

  it('the family comes from the model entry, then the service, then the rules', () => {
    const cfg = cfgWith({ kind: 'doubao' });
    expect(assembleGeneration(cfg, payload({ model: 'odd' })).kind).toBe('gemini');
    expect(assembleGeneration(cfg, payload({ model: 'plain-image', res: '4K' })).body).toEqual({
      model: 'plain-image',
      prompt: '一只猫',
      n: 1,
      response_format: 'url',
      watermark: false,
      size: '1024x1024',
    });
    const custom = cfgWith({ kind: 'custom', requestShape: { body: { m: '$model', s: '$size', n: '$n' } } });
    expect(assembleGeneration(custom, payload()).body).toEqual({
      m: 'gpt-image-2',
      s: '1024x1024',
      n: 1,
      model: 'gpt-image-2',
      prompt: '一只猫',
    });
  });

  it('plugin hooks add to the body in turn; a failing hook is passed over', () => {
    const seen: Obj[] = [];
    const hooks = [
      { beforeRequest: (b: Obj) => (seen.push({ ...b }), { seed: 7 }) },
      {
        beforeRequest: () => {
          throw new Error('plugin');
        },
      },
      { beforeRequest: (b: Obj, info: Obj) => ({ seed2: (b.seed as number) + 1, who: info.providerId }) },
    ];
    const body = assembleGeneration(cfgWith(), payload(), hooks).body;
    expect(body).toMatchObject({ seed: 7, seed2: 8, who: 's' });
    expect(seen[0]).not.toHaveProperty('seed');
  });

  it.each([
    [undefined, '', `${'BASE'}/images/generations`, { Authorization: `Bearer ${KEY}` }],
    [{ type: 'header', headerName: ' api-key ' }, '/gen', 'BASE/gen', { 'api-key': KEY }],
    [
      { type: 'query' },
      'https://other.example/v1/images?key=old&x=1',
      `https://other.example/v1/images?key=${KEY}&x=1`,
      { Authorization: `Bearer ${KEY}` },
    ],
    [{ type: 'query', queryName: 'token' }, 'gen', `BASE/gen?token=${KEY}`, { Authorization: `Bearer ${KEY}` }],
    [{ type: 'none' }, '', 'BASE/images/generations', {}],
  ])('auth %j with path %j posts to %s', (auth, genPath, url, headers) => {
    const service = assembleGeneration(cfgWith({ auth, genPath }), payload()).service;
    const req = requestFor(service.addrs[0], service);
    expect(req.url).toBe(url.replace('BASE', svc.at('')));
    expect(req.headers).toEqual({ 'Content-Type': 'application/json', ...headers });
  });
});

describe('quality refused by the service', () => {
  const send = async (over: GeneratePayload = {}) => {
    const a = assembleGeneration(cfgWith(), payload(over));
    const { url, headers } = requestFor(a.service.addrs[0], a.service);
    return sendWithQualityLadder(url, headers, a.body, { serviceId: 's', model: a.model, timeoutMs: 10_000 });
  };
  const sentQualities = () => svc.requests.filter((r) => r.method === 'POST').map((r) => (r.body as Obj).quality);
  const refuse = (times: number, status = 400) =>
    svc.script({ match: { method: 'POST', path: '/images/generations' }, times, status });

  it('"max" refused twice steps down to "xhigh" once and then sends without quality, for good', async () => {
    refuse(2);
    const r = await send({ quality: 'max' });
    expect(r.answer.status).toBe(200);
    expect(sentQualities()).toEqual(['max', 'xhigh', undefined]);
    expect(isQualityRejected('s', 'gpt-image-2')).toBe(true);
    svc.reset();
    await send({ quality: 'max' });
    expect(sentQualities()).toEqual([undefined]);
  });

  it('a lower step the service takes is kept, and nothing is recorded', async () => {
    refuse(1, 422);
    const r = await send({ quality: 'max' });
    expect([r.answer.status, r.body.quality]).toEqual([200, 'xhigh']);
    expect(sentQualities()).toEqual(['max', 'xhigh']);
    expect(isQualityRejected('s', 'gpt-image-2')).toBe(false);
  });

  it.each([
    ['medium', 400, ['medium', undefined], true],
    ['medium', 500, ['medium'], false],
    ['auto', 400, [undefined], false],
  ])('quality %s answered %i sends %j', async (quality, status, sent, recorded) => {
    refuse(1, status);
    await send({ quality });
    expect(sentQualities()).toEqual(sent);
    expect(isQualityRejected('s', 'gpt-image-2')).toBe(recorded);
  });

  it('a gemini tier in quality has no lower step: it is dropped at once', async () => {
    refuse(1);
    const r = await send({ model: 'odd', res: '2K' });
    expect([r.answer.status, r.body.quality]).toEqual([200, undefined]);
    expect(sentQualities()).toEqual(['2k', undefined]);
  });
});

describe('the request on the wire', () => {
  it('a query-auth service gets the key in the URL and as a Bearer header, and the JSON body', async () => {
    const cfg = cfgWith({ auth: { type: 'query', queryName: 'k' }, genPath: '/images/generations?k=stale' });
    const a = assembleGeneration(
      cfg,
      payload({ quality: 'high', refs: [{ type: 'url', value: 'https://img.example/a.png' }] }),
    );
    const { url, headers } = requestFor(a.service.addrs[0], a.service);
    const r = await sendWithQualityLadder(url, headers, a.body, { serviceId: 's', model: a.model, timeoutMs: 10_000 });
    expect(r.answer.status).toBe(200);
    const [req] = svc.requests.filter((q) => q.method === 'POST');
    expect(req.path).toBe('/v1/images/generations');
    expect(req.query).toEqual({ k: KEY });
    expect(req.headers).toMatchObject({ authorization: `Bearer ${KEY}`, 'content-type': 'application/json' });
    expect(req.body).toEqual({
      model: 'gpt-image-2',
      prompt: '一只猫',
      n: 1,
      response_format: 'url',
      size: '1024x1024',
      quality: 'high',
      image: 'https://img.example/a.png',
    });
    expect((r.answer.body as { data: { url: string }[] }).data[0].url).toMatch(
      /^http:\/\/127\.0\.0\.1:\d+\/img\/\d+\.png$/,
    );
  });
});
