// The gallery in the desktop build: a picture whose host refuses cross-origin reads is fetched once
// through the shell's native fetch and stored; that fetch keeps to http(s), plain http on this
// machine only, and ends when its time is up.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startFakeService } from '../fake-service';
import { evaluate, startApp, startDesktop, waitFor, type Desktop, type WebDriverSession } from './fixture';

const KEY = 'sk-desk-gallery-0123456789';
let svc: Awaited<ReturnType<typeof startFakeService>>;
let desk: Desktop;
let app: WebDriverSession;

beforeAll(async () => {
  svc = await startFakeService();
  desk = await startDesktop({ secrets: 'none' });
  app = await startApp(desk);
  const up = await waitFor(
    () => evaluate(app, () => document.documentElement.dataset.qvuBoot === 'loaded').catch(() => false),
    (v) => v === true,
    30_000,
  );
  if (!up) throw new Error('the page did not finish booting');
});
afterAll(async () => {
  await app?.close();
  await desk?.stop();
  await svc?.stop();
});
beforeEach(() => svc.reset());

async function picture(): Promise<{ url: string; width: number; height: number }> {
  const r = await fetch(svc.at('') + '/images/generations', {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: 'Bearer ' + KEY },
    body: JSON.stringify({ model: 'gpt-image-2', prompt: 'x', size: '640x480' }),
  });
  return ((await r.json()) as { data: { url: string; width: number; height: number }[] }).data[0];
}

const hostFetch = (url: string, timeoutMs?: number) =>
  evaluate(
    app,
    (u: string, t: number | null) =>
      (globalThis as any).__QVU_BRIDGE__.invoke('http_fetch', t ? { url: u, timeoutMs: t } : { url: u }),
    url,
    timeoutMs ?? null,
  );

/** A route the host answered, read from the page: its status, type and bytes (base64). */
const readRoute = (route: string) =>
  evaluate(
    app,
    async (r: string) => {
      const res = await fetch(r);
      const bytes = new Uint8Array(await res.arrayBuffer());
      let bin = '';
      for (const b of bytes) bin += String.fromCharCode(b);
      return { status: res.status, type: res.headers.get('content-type'), base64: btoa(bin) };
    },
    route,
  ) as Promise<{ status: number; type: string | null; base64: string }>;

describe('gallery in the desktop build', () => {
  it('a host without cross-origin reads is fetched natively once and the original and thumbnail are stored', async () => {
    const pic = await picture();
    const path = new URL(pic.url).pathname;
    svc.script({ match: { method: 'GET', path: '/img/' }, cors: false });
    const out = await evaluate(
      app,
      async (p: { url: string; width: number; height: number }) => {
        const g = globalThis as any;
        await g.QVUGallerySync.archiveEntryNow({
          promptId: 't',
          vi: 0,
          label: '无跨域',
          taskTitle: '无跨域',
          at: Date.now(),
          snapshot: null,
          items: [{ ok: true, ...p }],
        });
        const { files } = await g.QVUServiceConfig.api('outputs');
        const rec = files[0];
        const orig = await g.QVUStorageRuntime.indexedDb.get(rec.origIdb);
        const thumb = await g.QVUStorageRuntime.indexedDb.get(rec.idb);
        const bmp = await createImageBitmap(await (await fetch(thumb)).blob());
        return {
          rec,
          orig: { blob: orig instanceof Blob, type: orig?.type, size: orig?.size },
          thumb: { w: bmp.width, h: bmp.height, jpeg: String(thumb).startsWith('data:image/jpeg') },
        };
      },
      pic,
    );
    expect(out.rec).toMatchObject({ url: pic.url, orig: 'ok', origIdb: 'out_orig_' + out.rec.name, w: 640, h: 480 });
    expect(out.orig).toMatchObject({ blob: true, type: 'image/png' });
    expect(out.orig.size).toBeGreaterThan(100);
    expect(out.thumb).toEqual({ w: 320, h: 240, jpeg: true });
    // The page's own read went unanswered, then one native fetch.
    const gets = svc.requests.filter((r) => r.method === 'GET' && r.path === path);
    expect(gets.length).toBe(2);
    expect(gets[1].headers.origin).toBeUndefined();
  });

  it('the native fetch keeps to its scope and its time limit', async () => {
    for (const url of ['http://example.com/a.png', 'file:///etc/passwd', 'ftp://127.0.0.1/a.png'])
      expect(await hostFetch(url)).toMatchObject({ ok: false, error: expect.any(String) });
    expect(await hostFetch(svc.base + '/img/424242.png')).toMatchObject({ ok: false, status: 404 });
    const pic = await picture();
    const held = pic.url.replace(svc.base, svc.base + '/x/holdpic');
    expect(await hostFetch(held, 800)).toEqual({ ok: false, status: 0, error: '请求超时' });
    svc.release();
    // The picture stays in the host: the answer names a one-time route, not the bytes.
    const ok = (await hostFetch(pic.url)) as { ok: boolean; type: string; size: number; route: string };
    expect(ok).toEqual({
      ok: true,
      status: 200,
      type: 'image/png',
      size: expect.any(Number),
      route: expect.stringMatching(/^qvu:\/\/app\/__fetched\/[0-9a-f]{32}$/),
    });
    const first = await readRoute(ok.route);
    expect(first.status).toBe(200);
    expect(first.type).toBe('image/png');
    const bytes = Buffer.from(first.base64, 'base64');
    expect(bytes.length).toBe(ok.size);
    expect(bytes.subarray(1, 4).toString()).toBe('PNG');
    expect(await readRoute(ok.route)).toMatchObject({ status: 404, base64: '' });
    expect((await readRoute(ok.route.slice(0, -1) + (ok.route.endsWith('0') ? '1' : '0'))).status).toBe(404);
  });
});
