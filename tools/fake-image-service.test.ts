// The fake image service itself: what the suites rely on when they script its failures.
import { request as httpsRequest } from 'node:https';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startFakeService } from '../tests/fake-service';
import { testCertificates } from './fake-image-service.mjs';

let svc: Awaited<ReturnType<typeof startFakeService>>;
beforeAll(async () => {
  svc = await startFakeService();
});
afterAll(async () => {
  await svc?.stop();
});
beforeEach(() => svc.reset());

const post = (url: string, body: unknown, headers: Record<string, string> = {}) =>
  fetch(url, {
    method: 'POST',
    headers: { 'content-type': 'application/json', ...headers },
    body: JSON.stringify(body),
  });

type Answer = { data: Record<string, unknown>[] };

function pngSize(buf: Buffer): [number, number] {
  expect(buf.subarray(1, 4).toString()).toBe('PNG');
  return [buf.readUInt32BE(16), buf.readUInt32BE(20)];
}

/** Width and height from a JPEG's start-of-frame segment. */
function jpegSize(buf: Buffer): [number, number] {
  expect([...buf.subarray(0, 3)]).toEqual([0xff, 0xd8, 0xff]);
  for (let at = 2; at + 9 < buf.length;) {
    const marker = buf[at + 1];
    if (marker >= 0xc0 && marker <= 0xc2) return [buf.readUInt16BE(at + 7), buf.readUInt16BE(at + 5)];
    at += 2 + buf.readUInt16BE(at + 2);
  }
  throw new Error('no frame header');
}

describe('fake image service', () => {
  it('serves pictures of any size as JPEG or PNG; seeds give different JPEGs of one size', async () => {
    const get = async (path: string) => {
      const r = await fetch(svc.base + path);
      return { type: r.headers.get('content-type'), buf: Buffer.from(await r.arrayBuffer()) };
    };
    const a = await get('/pic/4000x3000.jpg?seed=1');
    expect(a.type).toBe('image/jpeg');
    expect(jpegSize(a.buf)).toEqual([4000, 3000]);
    const b = await get('/pic/4000x3000.jpg?seed=2');
    expect(b.buf.equals(a.buf)).toBe(false);
    const p = await get('/pic/300x200.png');
    expect(p.type).toBe('image/png');
    expect(pngSize(p.buf)).toEqual([300, 200]);
  });

  it('answers a generation with a URL it serves as a PNG of the asked size, and records the request', async () => {
    const r = await post(
      svc.at('') + '/images/generations',
      { model: 'm', size: '640x360', n: 1 },
      { authorization: 'Bearer k' },
    );
    const body = await r.json();
    expect(body.data).toHaveLength(1);
    expect(body.data[0]).toMatchObject({ width: 640, height: 360 });
    const img = await fetch(body.data[0].url);
    expect(img.headers.get('content-type')).toBe('image/png');
    expect(pngSize(Buffer.from(await img.arrayBuffer()))).toEqual([640, 360]);
    expect(svc.requests[0]).toMatchObject({
      method: 'POST',
      path: '/v1/images/generations',
      body: { model: 'm', size: '640x360', n: 1 },
      headers: { authorization: 'Bearer k' },
    });
  });

  it.each([
    ['b64', (b: Answer) => expect(Object.keys(b.data[0])).toEqual(['b64_json'])],
    ['empty', (b: Answer) => expect(b.data).toEqual([])],
    ['smaller', (b: Answer) => expect(b.data[0]).toMatchObject({ width: 200, height: 100 })],
  ])('answers 200 with %s', async (word, check) => {
    const r = await post(svc.at(word) + '/images/generations', { size: '400x200' });
    expect(r.status).toBe(200);
    check(await r.json());
  });

  it.each([400, 401, 403, 404, 408, 422, 429, 499, 500, 502, 503])(
    'fails with %i and an error body',
    async (status) => {
      const r = await post(svc.at(`status=${status}`) + '/images/generations', {});
      expect(r.status).toBe(status);
      expect((await r.json()).error.message).toBe(`fake service error ${status}`);
    },
  );

  it('scripted rules apply to the matching requests only, as often as asked', async () => {
    svc.script({ match: { path: '/chat/completions' }, status: 429, times: 1 });
    expect((await post(svc.at('') + '/chat/completions', { messages: [] })).status).toBe(429);
    expect((await post(svc.at('') + '/chat/completions', { messages: [] })).status).toBe(200);
    expect((await fetch(svc.at('') + '/models')).status).toBe(200);
  });

  it('holds until released, drops connections, and leaves CORS headers off when asked', async () => {
    const held = fetch(svc.at('hold') + '/models');
    await expect.poll(() => svc.heldCount()).toBe(1);
    expect(svc.release()).toBe(1);
    expect((await held).status).toBe(200);
    await expect(fetch(svc.at('drop') + '/models')).rejects.toThrow();
    const withCors = await fetch(svc.at('') + '/models', { headers: { origin: 'http://127.0.0.1:1' } });
    expect(withCors.headers.get('access-control-allow-origin')).toBe('http://127.0.0.1:1');
    const without = await fetch(svc.at('nocors') + '/models', { headers: { origin: 'http://127.0.0.1:1' } });
    expect(without.headers.get('access-control-allow-origin')).toBeNull();
    expect((await fetch(svc.at('models404') + '/models')).status).toBe(404);
  });

  it('speaks https with a certificate of its own test authority', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'qvu-ca-'));
    try {
      const certs = testCertificates(dir);
      const tls = await startFakeService({ https: certs.read() });
      try {
        expect(tls.base.startsWith('https://127.0.0.1:')).toBe(true);
        const status = await new Promise<number>((resolve, reject) => {
          const req = httpsRequest(tls.at('') + '/models', { ca: readFileSync(certs.caCert) }, (res) => {
            res.resume();
            resolve(res.statusCode ?? 0);
          });
          req.on('error', reject);
          req.end();
        });
        expect(status).toBe(200);
      } finally {
        await tls.stop();
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
