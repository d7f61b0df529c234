// The gallery in real Chromium against the fake image service: a run's pictures become records with
// local copies, retention, a host that refuses cross-origin reads, insertion into the board, a second
// window of the same profile, the `outputs` operation, downloads, and the start-up purge that keeps
// the originals.
import { describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { boardReady, boardsContext, runFromMenu, type Served, useServiceRig, type FakeService } from './fixture';

let served: Served;
let browser: Browser;
let svc: FakeService;

useServiceRig(
  (s, b, f) => {
    served = s;
    browser = b;
    svc = f;
  },
  { reset: true },
);

const KEY = 'sk-gallery-key-0123456789';
const poll = { timeout: 30_000, interval: 100 };
type Obj = Record<string, any>;

const board = {
  id: 'ws_g',
  name: 'ws_g',
  nodes: [
    { id: 'p1', type: 'prompt', x: 100, y: 200, data: { text: '猫' } },
    {
      id: 'g1',
      type: 'gen',
      x: 600,
      y: 200,
      data: { model: 'gpt-image-2', providerId: 's', keyGroupId: 'g', ratio: '1:1', res: '1K', variants: 4 },
    },
  ],
  edges: [{ id: 'e1', from: 'p1', to: 'g1' }],
  groups: [],
};

const profile = () => boardsContext(browser, [board]);

async function open(ctx: BrowserContext, retention: Obj = { maxDays: 15, maxFiles: 500 }): Promise<Page> {
  const page = await ctx.newPage();
  await page.goto(served.url + '/');
  await boardReady(page);
  const r = await page.evaluate((rec) => (globalThis as any).QVUServiceConfig.api('config', rec), {
    providers: [{ id: 's', name: 'S', baseUrl: svc.at(''), keys: [{ id: 'g', value: KEY }] }],
    outputsRetention: { enabled: true, ...retention },
  });
  expect(r).toMatchObject({ ok: true });
  return page;
}

const outputs = (page: Page, payload?: unknown) =>
  page.evaluate((p) => (globalThis as any).QVUServiceConfig.api('outputs', p), payload);

/** What the image store holds under a key: a Blob's type and size, or a data URL's picture size. */
const stored = (page: Page, key: string) =>
  page.evaluate(async (k) => {
    const v = await (globalThis as any).QVUStorageRuntime.indexedDb.get(k);
    if (v instanceof Blob) return { blob: true, type: v.type, size: v.size };
    if (typeof v === 'string' && v.startsWith('data:')) {
      const bmp = await createImageBitmap(await (await fetch(v)).blob());
      return { dataUrl: v.slice(0, 15), w: bmp.width, h: bmp.height };
    }
    return v ?? null;
  }, key);
const outKeys = (page: Page) =>
  page.evaluate(async () =>
    ((await (globalThis as any).QVUStorageRuntime.indexedDb.keys()) as string[]).filter((k) => k.startsWith('out_')),
  );

/** Pictures made by the fake service, as a run's result entries would carry them. */
async function pictures(n: number, size = '512x256'): Promise<{ url: string; width: number; height: number }[]> {
  const out = [];
  for (let i = 0; i < n; i++) {
    const r = await fetch(svc.at('') + '/images/generations', {
      method: 'POST',
      headers: { 'content-type': 'application/json', authorization: 'Bearer ' + KEY },
      body: JSON.stringify({ model: 'gpt-image-2', prompt: 'x', size }),
    });
    out.push(((await r.json()) as Obj).data[0]);
  }
  return out;
}
const entryOf = (label: string, items: Obj[]) => ({
  promptId: 't',
  vi: 0,
  label,
  taskTitle: label,
  at: Date.now(),
  snapshot: null,
  items: items.map((it) => ({ ok: true, ...it })),
});
/** Archives each entry as one finished job, waiting for its local copies. */
const archive = (page: Page, entries: Obj[]) =>
  page.evaluate(async (es) => {
    const g = (globalThis as any).QVUGallerySync;
    const out = [];
    for (const e of es) out.push(await g.archiveEntryNow(e));
    return out;
  }, entries);

describe('gallery', () => {
  it('a run of four pictures gives four records with originals and 320-pixel thumbnails, newest first; a second window sees them', async () => {
    const ctx = await profile();
    const page = await open(ctx);
    const other = await open(ctx);
    await page.bringToFront();
    await runFromMenu(page, 'g1');
    await expect
      .poll(async () => ((await outputs(page)).files as Obj[]).filter((f) => f.orig === 'ok' && f.idb).length, poll)
      .toBe(4);
    const { files, retention } = await outputs(page);
    expect(retention).toMatchObject({ maxFiles: 500, maxDays: 15 });
    expect(files.map((f: Obj) => f.mtime)).toEqual([...files.map((f: Obj) => f.mtime)].sort((a, b) => b - a));
    for (const f of files) {
      expect(f).toMatchObject({ orig: 'ok', origIdb: 'out_orig_' + f.name, idb: 'out_' + f.name, w: 1024, h: 1024 });
      expect(f.name).toMatch(/^gen_\d+_\d+\.png$/);
      expect(f.url).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/img\/\d+\.png$/);
      expect(f.data).toBeUndefined();
      expect(await stored(page, f.origIdb)).toMatchObject({ blob: true, type: 'image/png' });
      expect(await stored(page, f.idb)).toEqual({ dataUrl: 'data:image/jpeg', w: 320, h: 320 });
    }
    // The other window of the profile re-read the index without a reload.
    await expect
      .poll(
        () =>
          other.evaluate(() =>
            (globalThis as any).QVUGallery.recent()
              .map((r: Obj) => r.name)
              .sort(),
          ),
        poll,
      )
      .toEqual(files.map((f: Obj) => f.name).sort());
    await ctx.close();
  });

  it('with maxFiles 3, archiving two more drops the two oldest and deletes their keys', async () => {
    const ctx = await profile();
    const page = await open(ctx, { maxDays: 0, maxFiles: 3 });
    const pics = await pictures(5);
    await archive(
      page,
      pics.slice(0, 3).map((p, i) => entryOf('旧' + i, [p])),
    );
    const first = (await outputs(page)).files as Obj[];
    expect(first).toHaveLength(3);
    const oldest = first.slice(-2).map((f) => f.name);
    await archive(
      page,
      pics.slice(3).map((p, i) => entryOf('新' + i, [p])),
    );
    const after = (await outputs(page)).files as Obj[];
    expect(after.map((f) => f.label)).toEqual(['新1', '新0', '旧2']);
    const keys = await outKeys(page);
    for (const n of oldest) {
      expect(keys).not.toContain('out_' + n);
      expect(keys).not.toContain('out_orig_' + n);
    }
    expect(keys.sort()).toEqual(after.flatMap((f) => ['out_' + f.name, 'out_orig_' + f.name]).sort());
    await ctx.close();
  });

  it('a host without cross-origin reads leaves the original missing, and its address is not fetched again', async () => {
    const ctx = await profile();
    const page = await open(ctx);
    const [pic] = await pictures(1);
    svc.script({ match: { method: 'GET', path: '/img/' }, cors: false });
    await archive(page, [entryOf('无跨域', [pic])]);
    const [rec] = (await outputs(page)).files as Obj[];
    expect(rec).toMatchObject({ orig: 'missing', url: pic.url });
    expect(rec.origIdb).toBeUndefined();
    expect(await outKeys(page)).toEqual([]);
    const gets = () => svc.requests.filter((r) => r.method === 'GET' && r.path.startsWith('/img/')).length;
    const before = gets();
    expect(await page.evaluate((r) => (globalThis as any).QVUGallery.storeOutputThumb(r), rec)).toBeNull();
    expect(gets()).toBe(before);
    // The best source is the remote address still.
    expect(await page.evaluate((r) => (globalThis as any).QVUGallery.wResolveOutputSrc(r, true), rec)).toBe(pic.url);
    await ctx.close();
  });

  it('inserting two records places two image nodes on a grid with local copies', async () => {
    const ctx = await profile();
    const page = await open(ctx);
    await archive(page, [entryOf('甲', await pictures(1)), entryOf('乙', await pictures(1))]);
    const names = ((await outputs(page)).files as Obj[]).map((f) => f.name);
    const r = await page.evaluate((ns) => (globalThis as any).QVUGallery.plugin.insert(ns), names);
    expect(r).toEqual({ ok: true, inserted: 2 });
    const added = await page.evaluate(() =>
      (globalThis as any).QVUBoot.canvas().nodes.filter((n: Obj) => n.type === 'ref'),
    );
    expect(added).toHaveLength(2);
    expect(added[1].x - added[0].x).toBe(288);
    expect(added[1].y).toBe(added[0].y);
    for (const [i, n] of added.entries()) {
      expect(n.data).toMatchObject({ name: names[i], data: null, localName: null });
      expect(n.data.url).toEqual({ __blob: expect.stringMatching(/^imgblob_/) });
      expect(n.data.srcUrl).toMatch(/^http:\/\/127\.0\.0\.1/);
    }
    expect(await page.evaluate(() => (globalThis as any).QVUCanvasView.selection())).toEqual(
      added.map((n: Obj) => n.id),
    );
    expect(await page.evaluate(() => (globalThis as any).__told)).toContain('已插入 2 张到画布');
    await ctx.close();
  });

  it('outputs: delete, clear and restore; downloads name files by their bytes and report sources that all fail', async () => {
    const ctx = await profile();
    const page = await open(ctx);
    await archive(page, [entryOf('甲', await pictures(2))]);
    const files = (await outputs(page)).files as Obj[];
    expect(files).toHaveLength(2);

    const dl = page.waitForEvent('download');
    const ok = await page.evaluate((n) => (globalThis as any).QVUGallery.plugin.download([n]), files[0].name);
    expect(ok).toEqual({ ok: true, count: 1, failed: [] });
    expect((await dl).suggestedFilename()).toBe(files[0].name);

    // A record whose address is gone and that has no local copy.
    const lost = {
      name: 'gen_1_1.png',
      url: svc.base + '/img/999999.png',
      mtime: Date.now() - 60_000,
      orig: 'missing',
    };
    expect(await outputs(page, { action: 'restore', files: [...files, lost, { name: '../x', url: '' }] })).toEqual({
      ok: true,
      restored: 3,
    });
    const bad = await page.evaluate(() => (globalThis as any).QVUGallery.plugin.download(['gen_1_1.png']));
    expect(bad).toEqual({ ok: false, count: 0, failed: ['gen_1_1.png'] });
    expect(svc.requests.filter((r) => r.path === '/img/999999.png').length).toBe(3);

    expect(await outputs(page, { action: 'delete', names: [files[0].name] })).toEqual({ ok: true, removed: 1 });
    expect(await outKeys(page)).not.toContain('out_orig_' + files[0].name);
    expect(((await outputs(page)).files as Obj[]).map((f) => f.name)).toEqual([files[1].name, 'gen_1_1.png']);
    expect(await outputs(page, { action: 'clear' })).toEqual({ ok: true });
    expect((await outputs(page)).files).toEqual([]);
    expect(await outKeys(page)).toEqual([]);
    await ctx.close();
  });

  it('the start-up purge with no flag set keeps every original and sets the flag', async () => {
    const ctx = await profile();
    const page = await open(ctx);
    await archive(page, [entryOf('甲', await pictures(1))]);
    const [rec] = (await outputs(page)).files as Obj[];
    expect(await page.evaluate(() => localStorage.getItem('qvu_purged_orig_v1'))).toBe('true');
    await page.evaluate(() => localStorage.removeItem('qvu_purged_orig_v1'));
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.qvuBoot === 'loaded', null, { timeout: 30_000 });
    expect(await page.evaluate(() => localStorage.getItem('qvu_purged_orig_v1'))).toBe('true');
    expect(((await outputs(page)).files as Obj[])[0]).toMatchObject({ origIdb: rec.origIdb, orig: 'ok' });
    expect(await stored(page, rec.origIdb)).toMatchObject({ blob: true });
    await ctx.close();
  });

  it('the result thumbnail and the download bar: onto the canvas, download by name, presses stay off the canvas', async () => {
    const ctx = await profile();
    const page = await open(ctx);
    const [pic] = await pictures(1, '640x360');
    await page.evaluate((url) => {
      const g = globalThis as any;
      const host = document.createElement('div');
      host.id = 'probe';
      host.style.cssText = 'position:fixed;left:40px;top:80px;width:320px;z-index:9999';
      g.__downs = 0;
      host.addEventListener('pointerdown', () => g.__downs++);
      const inner = document.createElement('div');
      host.appendChild(inner);
      document.body.appendChild(host);
      g.ReactDOM.createRoot(inner).render(
        g.QVUResultDownloadOverlay.h({
          src: url,
          name: 'gen_7_7.png',
          onCopy: () => (g.__copied = true),
          children: g.QVUResultImg.h({ url }),
        }),
      );
    }, pic.url);
    await page.waitForFunction(() => (document.querySelector('#probe img') as HTMLImageElement)?.complete);
    await page.hover('#probe .qvu-result-img');
    await page.screenshot({ path: '/tmp/gallery-result-thumb.png', clip: { x: 20, y: 60, width: 380, height: 260 } });
    const dl = page.waitForEvent('download');
    await page.click('#probe .qvu-result-dl-bar button[title="下载原图"]');
    expect((await dl).suggestedFilename()).toBe('gen_7_7.png');
    await page.click('#probe .qvu-result-dl-bar button[title="插入为参考图节点"]');
    expect(await page.evaluate(() => (globalThis as any).__copied)).toBe(true);
    await page.hover('#probe .qvu-result-img');
    await page.click('#probe button[title="复制为参考图节点"]');
    await expect
      .poll(() =>
        page.evaluate(() => (globalThis as any).QVUBoot.canvas().nodes.filter((n: Obj) => n.type === 'ref').length),
      )
      .toBe(1);
    expect(await page.evaluate(() => (globalThis as any).__downs)).toBe(0);
    await ctx.close();
  });
});
