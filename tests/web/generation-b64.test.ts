// Services that answer with the picture itself (base64), in real Chromium against the fake image
// service: the setting on the services page, a run that stores the picture once in the image store,
// the card, a reload without network, the gallery, insertion, the sweep, the stored board's size,
// the refused payloads, and a service left on addresses that still refuses base64.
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

const KEY = 'sk-b64-key-0123456789';
const poll = { timeout: 30_000, interval: 100 };
const SHOTS = process.env.QVU_SHOTS_DIR;
type Obj = Record<string, any>;

const board = (model = 'gpt-image-2') => ({
  id: 'ws_b',
  name: 'ws_b',
  nodes: [
    { id: 'p1', type: 'prompt', x: 100, y: 200, data: { text: '一只猫' } },
    {
      id: 'g1',
      type: 'gen',
      x: 600,
      y: 200,
      data: { model, providerId: 's', keyGroupId: 'g', ratio: '1:1', res: '1K' },
    },
    { id: 'o1', type: 'out', x: 1140, y: 200, w: 420, data: {} },
  ],
  edges: [
    { id: 'e1', from: 'p1', to: 'g1' },
    { id: 'e2', from: 'g1', to: 'o1' },
  ],
  groups: [],
});

const profile = (b = board()) => boardsContext(browser, [b]);
const ready = (page: Page) => boardReady(page, { x: 0, y: 0, scale: 1 });

async function open(ctx: BrowserContext, service: Obj | null): Promise<Page> {
  const page = ctx.pages()[0] ?? (await ctx.newPage());
  await page.goto(served.url + '/');
  await ready(page);
  if (service) {
    const r = await page.evaluate((rec) => (globalThis as any).QVUServiceConfig.api('config', rec), {
      providers: [{ id: 's', name: 'S', keys: [{ id: 'g', value: KEY }], ...service }],
      outputsRetention: { enabled: true, maxDays: 15, maxFiles: 500 },
    });
    expect(r).toMatchObject({ ok: true });
  }
  return page;
}

const item = (page: Page) =>
  page.evaluate(
    () =>
      (globalThis as any).QVUCanvasView.facade()
        .snapshot()
        .nodes.find((x: any) => x.id === 'g1')?.data?.result?.[0]?.items?.[0] ?? null,
  );
const storedBoard = (page: Page) => page.evaluate(() => localStorage.getItem('qvu_ws_ws_b') ?? '');
const storeKeys = (page: Page) =>
  page.evaluate(async () => ((await (globalThis as any).QVUStorageRuntime.indexedDb.keys()) as string[]).sort());
const stored = (page: Page, key: string) =>
  page.evaluate(async (k) => {
    const v = await (globalThis as any).QVUStorageRuntime.indexedDb.get(k);
    if (v instanceof Blob) {
      const bmp = await createImageBitmap(v);
      return { type: v.type, w: bmp.width, h: bmp.height };
    }
    return typeof v === 'string' ? v.slice(0, 15) : (v ?? null);
  }, key);
const outputs = (page: Page) => page.evaluate(() => (globalThis as any).QVUServiceConfig.api('outputs'));
const gens = () =>
  svc.requests.filter((r) => r.method === 'POST' && r.path.endsWith('/images/generations')) as { body: Obj }[];
const running = (page: Page) =>
  page.evaluate(() => (globalThis as any).QVUWorkbenchLogic.runState().running.length as number);
/** The pictures of a card (the configuration card's grid by default) that finished loading, with their sizes. */
const shownShots = (page: Page, sel = '.qvu-node[data-node-id="g1"] .qvu-gen-shot img') =>
  page
    .locator(sel)
    .evaluateAll((imgs) =>
      (imgs as HTMLImageElement[])
        .filter((i) => i.complete && i.naturalWidth > 0)
        .map((i) => ({ scheme: i.src.split(':')[0], w: i.naturalWidth, h: i.naturalHeight })),
    );
/** Everything the page keeps as text: the key-value store, the run records, the logs. */
const allText = (page: Page) =>
  page.evaluate(() => {
    const parts: string[] = [];
    for (let i = 0; i < localStorage.length; i++) parts.push(localStorage.getItem(localStorage.key(i)!) ?? '');
    return parts.join('\n');
  });

async function runAndSettle(page: Page): Promise<Obj> {
  await runFromMenu(page, 'g1');
  await expect.poll(() => item(page), poll).not.toBeNull();
  await expect.poll(() => running(page), poll).toBe(0);
  return (await item(page)) as Obj;
}

describe('services that answer with the picture itself', () => {
  it('the services page sets the return format per service and says which families send no response_format', async () => {
    const ctx = await profile();
    const page = await open(ctx, { baseUrl: svc.at('') });
    const dialog = page.locator('.qvu-set-dialog');
    for (const theme of ['light', 'dark']) {
      if (theme === 'dark') await page.getByRole('button', { name: '切换主题样式' }).click();
      await page.getByRole('button', { name: '服务与 Key 设置' }).click();
      await dialog.locator('[data-page="gen"]').waitFor();
      const select = dialog.getByLabel('返回格式');
      if (theme === 'light') {
        expect(await select.inputValue()).toBe('url');
        expect(await select.locator('option').allTextContents()).toEqual([
          '图片链接（默认）',
          '图片数据（Base64，保存到本地）',
        ]);
        await select.selectOption('b64_json');
        await dialog.getByRole('button', { name: '保存配置' }).click();
        await expect
          .poll(
            () => page.evaluate(() => JSON.parse(localStorage.getItem('qvu_web_cfg') ?? 'null')?.providers?.[0]),
            poll,
          )
          .toMatchObject({ id: 's', responseFormat: 'b64_json' });
      }
      expect(await select.inputValue()).toBe('b64_json');
      await select.scrollIntoViewIfNeeded();
      expect(await dialog.locator('.qvu-set-hint', { hasText: 'response_format=b64_json' }).textContent()).toContain(
        'gpt-image 系列模型不带此参数',
      );
      if (SHOTS) await page.screenshot({ path: `${SHOTS}/services-format-${theme}.png` });
      await dialog.getByRole('button', { name: '关闭' }).click();
      await dialog.waitFor({ state: 'detached' });
    }
    // Back to addresses: the field goes, as on a service that never had it.
    await page.getByRole('button', { name: '服务与 Key 设置' }).click();
    await dialog.getByLabel('返回格式').selectOption('url');
    await dialog.getByRole('button', { name: '保存配置' }).click();
    await expect
      .poll(() => page.evaluate(() => JSON.parse(localStorage.getItem('qvu_web_cfg') ?? 'null')?.providers?.[0]), poll)
      .not.toHaveProperty('responseFormat');
    await ctx.close();
  });

  it('a run stores the picture once; the card, a reload without network, the gallery and insertion all read it', async () => {
    const ctx = await profile();
    const page = await open(ctx, { baseUrl: svc.at('b64'), responseFormat: 'b64_json' });
    const it0 = await runAndSettle(page);
    expect(it0).toEqual({ ok: true, url: '', idb: expect.stringMatching(/^imgblob_/), width: 1024, height: 1024 });
    // gpt-image models always answer base64 and refuse the parameter: none is sent.
    expect(gens()[0].body).not.toHaveProperty('response_format');
    expect(await stored(page, it0.idb)).toEqual({ type: 'image/png', w: 1024, h: 1024 });
    await expect.poll(() => shownShots(page), poll).toEqual([{ scheme: 'blob', w: 1024, h: 1024 }]);
    const outImgs = '.qvu-node[data-node-id="o1"] .qvu-out-body img';
    await expect.poll(() => shownShots(page, outImgs), poll).toEqual([{ scheme: 'blob', w: 1024, h: 1024 }]);
    if (SHOTS) await page.locator('.qvu-node[data-node-id="g1"]').screenshot({ path: `${SHOTS}/gen-card-b64.png` });
    await expect
      .poll(async () => JSON.parse(await storedBoard(page)).nodes[1].data.result?.[0]?.items, poll)
      .toEqual([{ ok: true, url: '', idb: it0.idb, width: 1024, height: 1024 }]);
    expect(await allText(page)).not.toMatch(/iVBORw0KGgo|b64_json":"[A-Za-z0-9+/]{20}/);

    // The gallery's record: its original IS the stored picture (no copy), with a 320-pixel thumbnail.
    await expect.poll(async () => ((await outputs(page)).files as Obj[]).filter((f) => f.idb).length, poll).toBe(1);
    const [rec] = (await outputs(page)).files as Obj[];
    expect(rec).toMatchObject({ url: '', origIdb: it0.idb, orig: 'ok', idb: 'out_' + rec.name, w: 1024, h: 1024 });
    expect((await storeKeys(page)).filter((k) => k.startsWith('out_orig_'))).toEqual([]);
    const thumb = await page.evaluate((n) => (globalThis as any).QVUGallerySync.thumbFor(n), rec.name);
    expect(thumb).toMatch(/^data:image\/(jpeg|png)/);

    // Two sweeps far apart keep it: the board's result item refers to it.
    const at = Date.now() + 60_000;
    for (const t of [at, at + 10 * 60_000])
      expect(
        await page.evaluate((a) => (globalThis as any).QVUImageRefs.wSweepImageStore({ now: true, at: a }), t),
      ).toMatchObject({ ok: true, deleted: 0 });
    expect(await stored(page, it0.idb)).toMatchObject({ type: 'image/png' });

    // Reload with the service unreachable: the card shows the picture from the image store.
    await page.route(svc.base + '/**', (r) => r.abort());
    await page.reload();
    await ready(page);
    await expect.poll(() => shownShots(page), poll).toEqual([{ scheme: 'blob', w: 1024, h: 1024 }]);
    await expect.poll(() => shownShots(page, outImgs), poll).toEqual([{ scheme: 'blob', w: 1024, h: 1024 }]);
    // Zoomed out to one thumbnail per card, the card still shows the stored picture.
    await page.evaluate(() => {
      const v = (globalThis as any).QVUCanvasView;
      v.facade().updateNodes((ns: Obj[]) => ns.map((n) => (n.id === 'g1' ? { ...n, w: 400 } : n)), { reason: 'test' });
      v.setViewport({ x: 0, y: 0, scale: 0.155 });
    });
    await expect
      .poll(() => shownShots(page, '.qvu-node[data-node-id="g1"] img.qvu-lite-thumb'), poll)
      .toEqual([{ scheme: 'blob', w: 1024, h: 1024 }]);
    await page.evaluate(() => (globalThis as any).QVUCanvasView.setViewport({ x: 0, y: 0, scale: 1 }));

    // Inserting it from the gallery gives an image node on the same stored picture.
    const r = await page.evaluate((n) => (globalThis as any).QVUGallery.plugin.insert([n]), rec.name);
    expect(r).toEqual({ ok: true, inserted: 1 });
    const added = await page.evaluate(() =>
      (globalThis as any).QVUBoot.canvas().nodes.filter((n: Obj) => n.type === 'ref'),
    );
    expect(added).toHaveLength(1);
    expect(added[0].data.url).toEqual({ __blob: it0.idb });

    // Removing the record leaves the picture the board still shows.
    await page.evaluate(
      (n) => (globalThis as any).QVUServiceConfig.api('outputs', { action: 'delete', names: [n] }),
      rec.name,
    );
    expect(await stored(page, it0.idb)).toMatchObject({ type: 'image/png' });
    await ctx.close();
  });

  it('an address result outlives its link: the card shows the gallery’s local copy once the service is gone', async () => {
    const ctx = await profile();
    const page = await open(ctx, { baseUrl: svc.at('') });
    expect((await runAndSettle(page)).url).toMatch(/^http:/);
    await expect.poll(() => shownShots(page), poll).toEqual([{ scheme: 'blob', w: 1024, h: 1024 }]);
    await expect
      .poll(async () => ((await outputs(page)).files as Obj[]).filter((f) => f.orig === 'ok').length, poll)
      .toBe(1);
    await page.route(svc.base + '/**', (r) => r.abort());
    await page.reload();
    await ready(page);
    await expect.poll(() => shownShots(page), poll).toEqual([{ scheme: 'blob', w: 1024, h: 1024 }]);
    await ctx.close();
  });

  // The item holds a key of the image store where an address result holds the address: within a few
  // bytes of the fake service's short loopback addresses, and the same whatever the picture's size.
  it('the stored board is no bigger than with an address result, and does not grow with the picture', async () => {
    const sizes: number[] = [];
    for (const [service, res] of [
      [{ baseUrl: svc.at('') }, '1K'],
      [{ baseUrl: svc.at('b64'), responseFormat: 'b64_json' }, '1K'],
      [{ baseUrl: svc.at('b64'), responseFormat: 'b64_json' }, '2K'],
    ] as const) {
      const b = board();
      Object.assign(b.nodes[1].data, { res });
      const ctx = await profile(b);
      const page = await open(ctx, service);
      expect((await runAndSettle(page)).ok).toBe(true);
      await expect
        .poll(async () => JSON.parse(await storedBoard(page)).nodes[1].data.result?.[0]?.items?.[0]?.ok, poll)
        .toBe(true);
      sizes.push((await storedBoard(page)).length);
      await ctx.close();
    }
    expect(sizes[1]).toBeLessThanOrEqual(sizes[0] + 32);
    expect(Math.abs(sizes[2] - sizes[1])).toBeLessThanOrEqual(8);
    expect(sizes[1]).toBeLessThan(2048);
  });

  it.each([
    ['b64data', 'doubao-seedream-4-0', 'b64_json', { ok: true, url: '', width: 1024, height: 1024 }],
    ['b64huge', 'gpt-image-2', undefined, { ok: false, error: '上游返回的图片超过 1 亿像素上限；已拒绝保存' }],
    [
      'b64text',
      'gpt-image-2',
      undefined,
      { ok: false, error: '上游返回的数据不是 PNG、JPEG 或 WebP 图片；已拒绝保存' },
    ],
    [
      'b64cut',
      'gpt-image-2',
      undefined,
      { ok: false, error: '上游返回的图片数据不完整或无效（Base64 被截断？）；已拒绝保存' },
    ],
  ] as [string, string, string | undefined, Obj][])(
    'an answer %s (model %s) sends response_format %s and ends as %o',
    async (words, model, format, expected) => {
      const ctx = await profile(board(model));
      const page = await open(ctx, { baseUrl: svc.at(words), responseFormat: 'b64_json' });
      const before = (await storeKeys(page)).filter((k) => k.startsWith('imgblob_'));
      const it0 = await runAndSettle(page);
      expect(it0).toMatchObject(expected);
      expect(gens()[0].body.response_format).toBe(format);
      const blobs = (await storeKeys(page)).filter((k) => k.startsWith('imgblob_'));
      if (expected.ok) expect(blobs).toEqual([...before, it0.idb].sort());
      else {
        expect(blobs).toEqual(before);
        expect(it0.idb).toBeUndefined();
        expect(await page.evaluate(() => (globalThis as any).__told.join('\n'))).toContain(expected.error);
        expect(((await outputs(page)).files as Obj[]).length).toBe(0);
        await expect
          .poll(async () => JSON.stringify(JSON.parse(await storedBoard(page)).nodes[1].data.result), poll)
          .toContain(expected.error);
      }
      expect(await allText(page)).not.toMatch(/iVBORw0KGgo|6L+Z5LiN5piv/);
      await ctx.close();
    },
  );

  it('a service left on addresses still refuses base64 with the same message', async () => {
    const ctx = await profile();
    const page = await open(ctx, { baseUrl: svc.at('b64') });
    const it0 = await runAndSettle(page);
    expect(it0).toMatchObject({
      ok: false,
      error: '上游返回了 Base64，而不是 URL；已拒绝保存，请检查模型或渠道是否支持 response_format=url',
    });
    expect(gens()[0].body.response_format).toBe('url');
    expect((await storeKeys(page)).filter((k) => k.startsWith('imgblob_'))).toEqual([]);
    await ctx.close();
  });
});
