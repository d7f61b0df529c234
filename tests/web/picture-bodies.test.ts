// The picture bodies in real Chromium with real PNGs from the fake image service: a reference card
// fits its width to a tall picture (one undo step) and keeps it for a wide one; an output card groups
// stored results; the preview opens on double click, moves with keys and the wheel, and closes.
import { describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { boardReady, boardsContext, type Served, useServiceRig, type FakeService } from './fixture';

let served: Served;
let browser: Browser;
let svc: FakeService;

useServiceRig((s, b, f) => {
  served = s;
  browser = b;
  svc = f;
});

const poll = { timeout: 20_000, interval: 100 };
// Screenshots for a look at the cards, only when asked for (QVU_SHOTS_DIR, QVU_SHOTS_THEME).
const SHOTS = process.env.QVU_SHOTS_DIR ?? '';
const THEME = process.env.QVU_SHOTS_THEME ?? 'light';
type Obj = Record<string, any>;

/** A real PNG of the size, served by the fake service. */
async function png(w: number, h: number): Promise<string> {
  const r = await fetch(svc.at('') + '/images/generations', {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: 'Bearer k' },
    body: JSON.stringify({ model: 'gpt-image-2', prompt: 'x', size: `${w}x${h}` }),
  });
  return ((await r.json()) as Obj).data[0].url;
}

const board = (nodes: Obj[], edges: Obj[] = []) => ({ id: 'ws_p', name: '图片', nodes, edges, groups: [] });

async function open(nodes: Obj[], edges: Obj[] = [], theme = THEME): Promise<{ ctx: BrowserContext; page: Page }> {
  const ctx = await boardsContext(browser, [board(nodes, edges)], { qvu_theme: theme });
  const page = await ctx.newPage();
  await page.goto(served.url + '/');
  await boardReady(page, { x: 0, y: 0, scale: 1 });
  return { ctx, page };
}

const live = (page: Page, id: string) =>
  page.evaluate(
    (n) =>
      (globalThis as any).QVUCanvasView.facade()
        .snapshot()
        .nodes.find((x: any) => x.id === n) ?? null,
    id,
  );
const card = (id: string) => `.qvu-node[data-node-id="${id}"]`;
const ref = (id: string, x: number, y: number, url: string) => ({
  id,
  type: 'ref',
  x,
  y,
  data: { url, data: null, name: '', localName: null },
});

async function shot(page: Page, name: string, clip?: { x: number; y: number; width: number; height: number }) {
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/${name}-${THEME}.png`, clip });
}

describe('picture bodies', () => {
  it('a reference card fits its width to a tall picture as one undo step and keeps it for a wide one', async () => {
    const tall = await png(1000, 4000);
    const wide = await png(4000, 1000);
    const { ctx, page } = await open([ref('tall', 60, 120, tall), ref('wide', 420, 120, wide)]);
    await expect.poll(async () => (await live(page, 'tall'))?.w, poll).toBe(196);
    expect((await live(page, 'tall')).h).toBe(56);
    await expect
      .poll(
        () => page.locator(`${card('wide')} .qvu-ref-pic img`).evaluate((i: HTMLImageElement) => i.naturalWidth),
        poll,
      )
      .toBe(4000);
    expect((await live(page, 'wide')).w ?? 320).toBe(320);
    expect(await page.locator(`${card('tall')} .qvu-ref-tag`).textContent()).toBe('URL 图片');
    // one undo puts the width back, and the loaded picture does not fit it again
    await page.locator('.qvu-canvas').click({ position: { x: 900, y: 700 } });
    await page.keyboard.press('Control+z');
    await expect.poll(async () => (await live(page, 'tall'))?.w ?? 320, poll).toBe(320);
    expect((await live(page, 'tall')).h).toBeUndefined();
    await ctx.close();
  });

  it('a reference card without a picture offers the import; a dead address says so; an address is checked', async () => {
    const { ctx, page } = await open([
      ref('empty', 60, 120, ''),
      ref('dead', 420, 120, svc.at('') + '/img/999999.png'),
      ref('pic', 780, 120, await png(800, 600)),
    ]);
    await expect
      .poll(() => page.locator(`${card('empty')} .qvu-ref-empty`).textContent(), poll)
      .toContain('点击上传参考图');
    await expect
      .poll(() => page.locator(`${card('dead')} .qvu-ref-failed`).textContent(), poll)
      .toBe('图片源已失效双击重新导入');
    await expect
      .poll(() => page.locator(`${card('pic')} img`).evaluate((i: HTMLImageElement) => i.naturalWidth), poll)
      .toBe(800);
    await shot(page, 'refs', { x: 40, y: 70, width: 1100, height: 400 });
    // a double click on the picture previews it; keys stay with the preview until Escape
    await page.locator(`${card('pic')} img`).dblclick();
    await expect.poll(() => page.locator('.qvu-preview .qvu-preview-count').textContent(), poll).toBe('1 / 1');
    await page.keyboard.press('Delete');
    await page.keyboard.press('Escape');
    await expect.poll(() => page.locator('.qvu-preview').count(), poll).toBe(0);
    expect(await live(page, 'pic')).not.toBeNull();
    // a double click on the empty box opens the file chooser; the chosen picture goes into the node
    const [chooser] = await Promise.all([
      page.waitForEvent('filechooser'),
      page.locator(`${card('dead')} .qvu-ref-failed`).dblclick(),
    ]);
    const bytes = Buffer.from(await (await fetch(await png(64, 48))).arrayBuffer());
    await chooser.setFiles({ name: '猫.png', mimeType: 'image/png', buffer: bytes });
    await expect.poll(async () => (await live(page, 'dead')).data.name, poll).toBe('猫.png');
    expect((await live(page, 'dead')).data).toMatchObject({ url: '', localName: null });
    await expect.poll(() => page.locator(`${card('dead')} .qvu-ref-pic img`).count(), poll).toBe(1);
    const field = page.locator(`${card('empty')} .qvu-img-url`);
    await field.fill('ftp://x/y.png');
    await field.press('Enter');
    expect((await live(page, 'empty')).data.url).toBe('');
    const wide = await png(640, 480);
    await field.fill(wide + '?v=1');
    await field.press('Enter');
    await expect
      .poll(async () => (await live(page, 'empty')).data, poll)
      .toMatchObject({
        url: wide + '?v=1',
        name: wide.split('/').pop(),
        data: null,
      });
    await ctx.close();
  });

  it('an output card groups stored results; the preview opens on double click, moves with keys and wheel, closes on Escape', async () => {
    const urls = await Promise.all([png(640, 480), png(480, 640), png(512, 512), png(300, 200), png(200, 300)]);
    const prompt = (id: string, y: number) => ({ id, type: 'prompt', x: 40, y, data: { text: '一只猫', title: '猫' } });
    const item = (url: string, w: number | null, h: number | null) => ({ ok: true, url, width: w, height: h });
    const entry = (promptId: string, vi: number, at: number, items: Obj[]) => ({
      promptId,
      vi,
      at,
      label: '猫 · ' + (vi + 1),
      items,
    });
    const nodes = [
      prompt('p1', 40),
      prompt('p2', 200),
      prompt('p3', 360),
      {
        id: 'g1',
        type: 'gen',
        x: 420,
        y: 40,
        data: {
          model: 'gpt-image-2',
          variants: 2,
          result: [
            entry('p2', 0, 5, [item(urls[2], 512, 512)]),
            entry('p1', 0, 1, [item(urls[4], 1, 1)]),
            entry('p1', 0, 3, [item(urls[0], 640, 480)]),
            entry('p1', 1, 4, [item(urls[1], 480, null)]),
            entry('p3', 0, 6, [item(urls[3], 300, 200), { ok: false, error: 'x' }]),
            entry('gone', 0, 2, [item(urls[4], 200, 300)]),
          ],
        },
      },
      { id: 'o1', type: 'out', x: 960, y: 110, w: 420, data: {} },
    ];
    const edges = [
      { id: 'e1', from: 'p1', to: 'g1' },
      { id: 'e2', from: 'p2', to: 'g1' },
      { id: 'e3', from: 'p3', to: 'g1' },
      { id: 'e4', from: 'g1', to: 'o1' },
    ];
    const { ctx, page } = await open(nodes, edges);
    const body = page.locator(`${card('o1')} .qvu-out-body`);
    await expect
      .poll(() => body.locator('.qvu-out-group-title').allTextContents(), poll)
      .toEqual(['▸ 组 1/4 · 猫', '▸ 组 2/4 · 猫 ②', '▸ 组 3/4 · 猫 ③', '▸ 组 4/4 · 猫 ④']);
    expect(await body.locator('figcaption').allTextContents()).toEqual([
      '640×480',
      '480×?',
      '512×512',
      '300×200',
      '200×300',
    ]);
    expect(await body.locator('.qvu-out-stale').textContent()).toBe('另有 1 张来自已变更的任务（排在最后）');
    // three tasks of two pictures each
    expect(await body.locator('.qvu-out-run').textContent()).toBe('批量出图（6 张）');
    await expect
      .poll(
        () => body.locator('img').evaluateAll((l) => l.every((i) => (i as HTMLImageElement).naturalWidth > 0)),
        poll,
      )
      .toBe(true);
    await shot(page, 'out', { x: 940, y: 80, width: 460, height: 820 });

    // a picture dragged onto the canvas becomes a reference node of its address
    await page.dragAndDrop(`${card('o1')} .qvu-out-item >> nth=0`, '.qvu-canvas', {
      targetPosition: { x: 600, y: 650 },
    });
    await expect
      .poll(
        () =>
          page.evaluate(() =>
            (globalThis as any).QVUCanvasView.facade()
              .snapshot()
              .nodes.filter((n: any) => n.type === 'ref')
              .map((n: any) => n.data.url),
          ),
        poll,
      )
      .toEqual([urls[0]]);

    await body.locator('.qvu-out-item').nth(1).dblclick();
    const count = page.locator('.qvu-preview .qvu-preview-count');
    await expect.poll(() => count.textContent(), poll).toBe('2 / 5');
    await expect.poll(() => page.locator('.qvu-preview-img[data-full]').count(), poll).toBe(1);
    await shot(page, 'preview');
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.locator('.qvu-preview-bar button', { hasText: '下载' }).click(),
    ]);
    expect(download.suggestedFilename()).toBe('image.png');
    await page.keyboard.press('ArrowRight');
    await expect.poll(() => count.textContent(), poll).toBe('3 / 5');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    // cyclic: from the first back to the last
    await expect.poll(() => count.textContent(), poll).toBe('5 / 5');
    await page.mouse.move(700, 400);
    await page.mouse.wheel(0, 120);
    await expect.poll(() => count.textContent(), poll).toBe('1 / 5');
    expect(await page.locator('.qvu-preview-prev').getAttribute('title')).toBe('上一张（← 或滚轮向上）');
    await page.keyboard.press('Escape');
    await expect.poll(() => page.locator('.qvu-preview').count(), poll).toBe(0);
    // the canvas did not take the keys meant for the preview
    expect((await live(page, 'o1')).x).toBe(960);
    await ctx.close();
  });
  it('an output card runs its producers: the progress line while they run, then the new group', async () => {
    const nodes = [
      { id: 'p1', type: 'prompt', x: 40, y: 120, data: { text: '一只狗', title: '狗' } },
      {
        id: 'g1',
        type: 'gen',
        x: 420,
        y: 120,
        data: { model: 'gpt-image-2', providerId: 's', keyGroupId: 'g', ratio: '1:1', res: '1K' },
      },
      { id: 'o1', type: 'out', x: 960, y: 120, w: 420, data: {} },
    ];
    const edges = [
      { id: 'e1', from: 'p1', to: 'g1' },
      { id: 'e2', from: 'g1', to: 'o1' },
    ];
    const { ctx, page } = await open(nodes, edges);
    const r = await page.evaluate((rec) => (globalThis as any).QVUServiceConfig.api('config', rec), {
      providers: [{ id: 's', name: 'S', baseUrl: svc.at('hold'), keys: [{ id: 'g', value: 'sk-out-0123456789' }] }],
    });
    expect(r).toMatchObject({ ok: true });
    const body = page.locator(`${card('o1')} .qvu-out-body`);
    const button = body.locator('.qvu-out-run');
    await expect.poll(() => button.textContent(), poll).toBe('批量出图（1 张）');
    expect(await body.locator('.qvu-out-empty').textContent()).toBe('暂无出图结果');
    await button.click();
    await expect.poll(() => svc.heldCount(), poll).toBe(1);
    await expect
      .poll(() => body.locator('.qvu-out-progress').textContent(), poll)
      .toMatch(/^生成中 · 1 组 · 共 1 张 · 已完成 0 张 · 剩余 1 张/);
    await shot(page, 'out-running', { x: 940, y: 70, width: 460, height: 420 });
    expect(await button.textContent()).toBe('⏳ 出图中');
    expect(await button.isDisabled()).toBe(true);
    svc.release();
    await expect.poll(() => body.locator('.qvu-out-group-title').allTextContents(), poll).toEqual(['▸ 组 1/1 · 狗']);
    await expect.poll(() => body.locator('.qvu-out-progress').count(), poll).toBe(0);
    expect(await button.textContent()).toBe('批量出图（1 张）');
    expect(await body.locator('figcaption').allTextContents()).toEqual(['1024×1024']);
    await ctx.close();
  });
});
