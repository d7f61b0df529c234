// Display thumbnails in real Chromium: made off the page thread, and keyed by what the picture is.
import { deflateSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { newContext, openApp, type Served, useServiceRig, type FakeService } from './fixture';

let served: Served;
let browser: Browser;
let svc: FakeService;

useServiceRig((s, b, f) => {
  served = s;
  browser = b;
  svc = f;
});

async function fresh(): Promise<Page> {
  const ctx = await newContext(browser);
  const page = await openApp(ctx, served.url);
  await page.waitForFunction(() => document.documentElement.dataset.qvuBoot === 'loaded');
  return page;
}

/**
 * Records the page thread's long tasks in `__longTasks`. Waits until the page has been free of them for a moment, so what follows is ours.
 */
async function watchLongTasks(page: Page): Promise<void> {
  await page.evaluate(() => {
    const g = globalThis as any;
    g.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) g.__longTasks.push({ start: e.startTime, ms: e.duration });
    }).observe({ type: 'longtask', buffered: true });
  });
  await page.waitForFunction(
    () => {
      const t = (globalThis as any).__longTasks as { start: number; ms: number }[];
      const last = t.length ? t[t.length - 1].start + t[t.length - 1].ms : 0;
      return performance.now() - last > 1000;
    },
    null,
    { timeout: 30_000, polling: 100 },
  );
}

/** Crc-correct PNG chunks, stored uncompressed so the length depends only on the size. */
function crc32(buf: Buffer): number {
  let c = -1;
  for (const b of buf) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return (c ^ -1) >>> 0;
}
function chunk(type: string, data: Buffer): Buffer {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}
function solidPng(w: number, h: number, rgb: [number, number, number]): string {
  const row = 1 + w * 3;
  const raw = Buffer.alloc(row * h);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) raw.set(rgb, y * row + 1 + x * 3);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 0 })),
    // A common tail after the pixels: both texts end alike.
    chunk('tEXt', Buffer.from('Comment\0the same ending for every picture here', 'latin1')),
    chunk('IEND', Buffer.alloc(0)),
  ]);
  return 'data:image/png;base64,' + png.toString('base64');
}

describe('display thumbnails', () => {
  it('a 12-megapixel JPEG is thumbnailed without a page-thread task over 50 ms', async () => {
    const page = await fresh();
    const src = svc.base + '/pic/4000x3000.jpg?seed=3';
    await page.evaluate(async (u) => {
      const g = globalThis as any;
      g.__jpeg = await (await fetch(u)).blob();
      const key = (await g.QVUImageRefs.blobStore().put(g.__jpeg)).key;
      g.__ref = { __blob: key };
    }, src);
    await watchLongTasks(page);

    const out = await page.evaluate(async () => {
      const g = globalThis as any;
      const run = async (name: string, fn: () => Promise<Blob>) => {
        const t0 = performance.now();
        const blob = await fn();
        const t1 = performance.now();
        const bmp = await createImageBitmap(blob);
        const long = (g.__longTasks as { start: number; ms: number }[]).filter(
          (t) => t.start + t.ms > t0 && t.start < t1,
        );
        return { name, type: blob.type, w: bmp.width, h: bmp.height, long };
      };
      const worker = await run('worker', () => g.QVUImageCompress.makeThumb(g.__jpeg, 512));
      // The display path: a stored reference drawn 300 px wide gets a 512-px WebP thumbnail.
      const display = await run('display', async () => {
        for (;;) {
          const url = g.QVUImageRefs.wImgSrcForNode(g.__ref, 300, 1);
          if (url) return await (await fetch(url)).blob();
          await new Promise((r) => setTimeout(r, 20));
        }
      });
      // The path for engines without a drawing worker gives the same picture (its first draw of a
      // 12-megapixel bitmap can still take one long task in Chromium, so no claim on that here).
      const pageThread = await run('page thread', () =>
        g.QVUImageCompress.create({ getCompressWorker: () => null }).makeThumb(g.__jpeg, 512),
      );
      return [worker, display, { type: pageThread.type, w: pageThread.w, h: pageThread.h }];
    });
    expect(out).toEqual([
      { name: 'worker', type: 'image/jpeg', w: 512, h: 384, long: [] },
      { name: 'display', type: 'image/webp', w: 512, h: 384, long: [] },
      { type: 'image/jpeg', w: 512, h: 384 },
    ]);
    // The worker did the work, from the file served next to the bundle.
    expect(page.workers().map((w) => new URL(w.url()).pathname)).toContain('/thumb-worker.js');
    await page.context().close();
  });

  it('two different PNGs of equal length with the same first and last 24 characters get different thumbnails', async () => {
    const page = await fresh();
    const red = solidPng(800, 100, [255, 0, 0]);
    const blue = solidPng(800, 100, [0, 0, 255]);
    expect(red.length).toBe(blue.length);
    expect(red.slice(0, 24) + red.slice(-24)).toBe(blue.slice(0, 24) + blue.slice(-24));
    expect(red).not.toBe(blue);
    const colours = await page.evaluate(
      async ([a, b]) => {
        const g = globalThis as any;
        const thumb = async (v: string) => {
          for (;;) {
            const t = g.QVUImageRefs.wDisplayThumbOf(v);
            if (typeof t === 'string' && t.startsWith('blob:')) return t;
            await new Promise((r) => setTimeout(r, 20));
          }
        };
        const ta = await thumb(a);
        const tb = await thumb(b);
        const pixel = async (url: string) => {
          const bmp = await createImageBitmap(await (await fetch(url)).blob());
          const c = new OffscreenCanvas(bmp.width, bmp.height);
          const ctx = c.getContext('2d')!;
          ctx.drawImage(bmp, 0, 0);
          const d = ctx.getImageData(bmp.width >> 1, bmp.height >> 1, 1, 1).data;
          return { w: bmp.width, h: bmp.height, rgb: [d[0] > 128, d[1] > 128, d[2] > 128] };
        };
        return [ta !== tb, await pixel(ta), await pixel(tb)];
      },
      [red, blue],
    );
    expect(colours).toEqual([
      true,
      { w: 512, h: 64, rgb: [true, false, false] },
      { w: 512, h: 64, rgb: [false, false, true] },
    ]);
    await page.context().close();
  });

  it('an oversized inline picture of an older board is shrunk once when the board opens, behind a progress overlay', async () => {
    const ctx = await newContext(browser);
    // 1200×560 stored uncompressed: a 2.7-million-character data URL.
    const big = solidPng(1200, 560, [40, 120, 200]);
    expect(big.length).toBeGreaterThan(2621440);
    await ctx.addInitScript((d) => {
      if (localStorage.getItem('qvu_web_workspaces')) return;
      localStorage.setItem(
        'qvu_web_workspaces',
        JSON.stringify({
          schemaVersion: 1,
          activeId: 'ws_big',
          rev: 2,
          workspaces: [
            {
              id: 'ws_big',
              name: '大图',
              nodes: [{ id: 'n1', type: 'ref', x: 0, y: 0, data: { data: d, url: '', name: 'n1' } }],
              edges: [],
              groups: [],
            },
          ],
        }),
      );
    }, big);
    const page = await ctx.newPage();
    let logged = '';
    page.on('console', (m) => {
      if (m.text().startsWith('[qvu] 画板图片压缩完成')) logged ||= 'yes';
    });
    await page.goto(served.url);
    await page.waitForFunction(() => document.documentElement.dataset.qvuBoot === 'loaded');
    await page.waitForFunction(() => localStorage.getItem('qvu_safe_compress_v2') === 'true', null, {
      timeout: 30_000,
    });
    const node = await page.evaluate(() => (globalThis as any).QVUBoot.canvas().nodes.find((n: any) => n.id === 'n1'));
    const value = node.data.data;
    // Shrunk, then stored apart as a reference by the save that followed (or still inline, but small).
    if (typeof value === 'string') expect(value.length).toBeLessThan(big.length * 0.8);
    else expect(value).toEqual({ __blob: expect.any(String) });
    expect(logged).toBe('yes');
    expect(await page.locator('.qvu-safe-compress').count()).toBe(0);
    await ctx.close();
  });
});
