// Canvas files in real Chromium: a board exported through the download, imported again in replace
// mode and dropped onto the canvas in append mode; foreign and hostile files refused or cleaned.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { type Served, useWebRig, newContext } from './fixture';

let served: Served;
let browser: Browser;

useWebRig((s, b) => {
  served = s;
  browser = b;
});

const seed = {
  qvu_web_workspaces: {
    schemaVersion: 1,
    store: 'ws-keys',
    activeId: 'ws_a',
    rev: 1,
    workspaces: [{ id: 'ws_a', name: 'A', nodeCount: 0 }],
  },
  qvu_ws_ws_a: { id: 'ws_a', name: 'A', nodes: [], edges: [], groups: [] },
};

async function open(): Promise<{ ctx: BrowserContext; page: Page }> {
  const ctx = await newContext(browser, { viewport: { width: 1400, height: 900 }, acceptDownloads: true });
  await ctx.addInitScript((data) => {
    (window as any).__toasts = [];
    window.addEventListener('qvu:toast', (e: any) => (window as any).__toasts.push(e.detail.text));
    if (localStorage.getItem('qvu_web_workspaces')) return;
    for (const [k, v] of Object.entries(data as Record<string, unknown>)) localStorage.setItem(k, JSON.stringify(v));
  }, seed);
  const page = await ctx.newPage();
  await page.goto(served.url + '/');
  await page.waitForFunction(
    () => {
      const g = globalThis as any;
      return g.QVUBoot?.workspace().loadedVia === 'boards' && g.QVUCanvasView?.isMounted() && g.QVUCanvasFile;
    },
    null,
    { timeout: 30_000 },
  );
  return { ctx, page };
}

/** A 96×96 PNG drawn in the page, well over the size kept inline. */
const picture = (page: Page) =>
  page.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 96;
    c.height = 96;
    const g = c.getContext('2d')!;
    for (let i = 0; i < 96; i++)
      for (let j = 0; j < 96; j++) {
        g.fillStyle = `rgb(${(i * 7) % 255},${(j * 13) % 255},${(i * j) % 255})`;
        g.fillRect(i, j, 1, 1);
      }
    return c.toDataURL('image/png');
  });

const graph = (page: Page) => page.evaluate(() => (globalThis as any).QVUCanvasView.facade().snapshot());
const toasts = (page: Page) => page.evaluate(() => (window as any).__toasts as string[]);

/** Drops a file on the canvas at a client point, as a real drop does. */
const dropFile = (page: Page, name: string, text: string, at = { x: 700, y: 450 }) =>
  page.evaluate(
    ([n, t, p]) => {
      const dt = new DataTransfer();
      dt.items.add(new File([t as string], n as string, { type: 'application/json' }));
      const target = document.querySelector('.qvu-canvas')!;
      const pt = p as { x: number; y: number };
      target.dispatchEvent(
        new DragEvent('drop', { dataTransfer: dt, clientX: pt.x, clientY: pt.y, bubbles: true, cancelable: true }),
      );
    },
    [name, text, at] as const,
  );

describe('canvas files', () => {
  it('export, then import in replace and append modes, round-trips nodes, edges, groups and pictures', async () => {
    const { ctx, page } = await open();
    const png = await picture(page);
    expect(png.length).toBeGreaterThan(3000);
    await page.evaluate(async (url) => {
      const g = globalThis as any;
      const ref = await g.QVUImageRefs.wImgRefWrite(url);
      g.QVUCanvasView.facade().commitCanvas(
        [
          { id: 'p1', type: 'prompt', x: 100, y: 100, data: { text: '一只猫' } },
          { id: 'r1', type: 'ref', x: 500, y: 100, data: { url: '', data: ref, name: 'cat.png' } },
          { id: 'g1', type: 'gen', x: 900, y: 100, data: { result: [{ promptId: 'p1', vi: 0, at: 1, items: [] }] } },
        ],
        [
          { id: 'e1', from: 'p1', to: 'g1' },
          { id: 'e2', from: 'r1', to: 'g1' },
        ],
        [{ id: 'gr1', name: '输入', memberIds: ['p1', 'r1'] }],
      );
    }, png);

    // The questions are the page's own dialogs: the browser's would stop the page.
    const native: string[] = [];
    page.on('dialog', (d) => {
      native.push(d.type());
      void d.dismiss();
    });
    const [download] = await Promise.all([
      page.waitForEvent('download', { timeout: 30_000 }),
      page.evaluate(() => (globalThis as any).QVUCanvasFile.exportCanvas()),
      (async () => {
        const ask = page.getByRole('dialog', { name: '导出画布' });
        await ask.locator('input').fill('my/board.qvu.json');
        await ask.locator('input').press('Enter');
      })(),
    ]);
    expect(download.suggestedFilename()).toBe('my_board.qvu.json');
    const text = readFileSync((await download.path())!, 'utf8');
    const doc = JSON.parse(text);
    expect(doc).toMatchObject({ app: 'tavun', version: 2, schemaVersion: 1 });
    expect(doc.nodes.find((n: any) => n.id === 'r1').data.data).toBe(png);
    expect(doc.nodes.find((n: any) => n.id === 'g1').data.result).toBeNull();
    expect(await toasts(page)).toContain('已导出画布：my_board.qvu.json');

    // Replace: asks first; the board becomes the file's graph with new ids.
    const [replaced] = await Promise.all([
      page.evaluate(
        (t) => (globalThis as any).QVUCanvasFile.importCanvasFile(new File([t], 'x.qvu.json'), false),
        text,
      ),
      page.locator('.qvu-confirm .qvu-confirm-ok').click(),
    ]);
    expect(native).toEqual([]);
    expect(replaced).toMatchObject({ ok: true, nodes: 3, edges: 2 });
    const g = await graph(page);
    const byText = (nodes: any[]) => Object.fromEntries(nodes.map((n) => [n.type, n]));
    const k = byText(g.nodes);
    expect(g.nodes.map((n: any) => n.id)).not.toContain('p1');
    expect(k.prompt.data.text).toBe('一只猫');
    expect(k.ref.data.data).toBe(png);
    expect(g.edges.map((e: any) => [e.from, e.to])).toEqual([
      [k.prompt.id, k.gen.id],
      [k.ref.id, k.gen.id],
    ]);
    expect(g.groups).toEqual([{ id: expect.any(String), name: '输入', memberIds: [k.prompt.id, k.ref.id] }]);
    expect(await toasts(page)).toContain('✓ 已导入 3 个节点 / 2 条连线');

    // Append by dropping the file onto the occupied canvas: added beside, selected, nothing overlapping.
    const vp = await page.evaluate(() => (globalThis as any).QVUCanvasView.liveViewport());
    const box = await page.locator('.qvu-canvas').boundingBox();
    const at = { x: box!.x + vp.x + 500 * vp.scale, y: box!.y + vp.y + 150 * vp.scale };
    await dropFile(page, 'again.qvu.json', text, at);
    await expect.poll(async () => (await graph(page)).nodes.length, { timeout: 20_000 }).toBe(6);
    const all = await graph(page);
    expect(all.edges).toHaveLength(4);
    expect(all.groups).toHaveLength(2);
    const fresh = all.nodes.slice(3);
    expect(fresh.find((n: any) => n.type === 'ref').data.data).toBe(png);
    expect(await page.evaluate(() => (globalThis as any).QVUCanvasView.selection())).toEqual(
      fresh.map((n: any) => n.id),
    );
    const overlap = (a: any, b: any) =>
      a.x < b.x + (b.w ?? 264) && b.x < a.x + (a.w ?? 264) && a.y < b.y + (b.h ?? 220) && b.y < a.y + (a.h ?? 220);
    expect(fresh.some((a: any) => all.nodes.slice(0, 3).some((b: any) => overlap(a, b)))).toBe(false);
    expect(await toasts(page)).toContain('✓ 已追加导入 3 个节点 / 2 条连线');
    await ctx.close();
  });

  it('refuses a foreign app and a too-new schema; strips prototype keys and local file references', async () => {
    const { ctx, page } = await open();
    const base = { app: 'tavun', version: 2, schemaVersion: 1, edges: [], groups: [] };
    await dropFile(page, 'a.qvu.json', JSON.stringify({ ...base, app: 'other', nodes: [] }));
    await dropFile(page, 'b.qvu.json', JSON.stringify({ ...base, schemaVersion: 2, nodes: [] }));
    await expect
      .poll(() => toasts(page), { timeout: 20_000 })
      .toEqual(
        expect.arrayContaining([
          '导入失败：文件格式不正确（应为 .qvu.json）',
          '导入失败：画布数据版本过新，请升级应用后再导入',
        ]),
      );
    const hostile = JSON.stringify({
      ...base,
      nodes: [
        {
          id: 'x',
          type: 'ref',
          x: 0,
          y: 0,
          data: { url: '', data: { __file: '/etc/passwd' }, localRef: { __file: '/etc/hosts' }, localName: 'hosts' },
        },
      ],
    }).replace('"data":{"url"', '"data":{"__proto__":{"polluted":true},"url"');
    await dropFile(page, 'c.qvu.json', hostile);
    await expect.poll(async () => (await graph(page)).nodes.length, { timeout: 20_000 }).toBe(1);
    const n = (await graph(page)).nodes[0];
    expect(n.data.data).toBeNull();
    expect(n.data.localRef).toBeUndefined();
    expect(n.data.localName).not.toBe('hosts');
    expect(await page.evaluate(() => (({}) as any).polluted)).toBeUndefined();
    await ctx.close();
  });
});
