// Image bytes as references in real Chromium: IndexedDB Blobs, reloads, the sweep and the display retries.
import { describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { newContext, openApp, type Served, useWebRig } from './fixture';

let served: Served;
let browser: Browser;

useWebRig((s, b) => {
  served = s;
  browser = b;
});

const MIN = 60_000;

/** A noisy PNG made by the page itself, so its data URL is big. */
const makePng = (page: Page, seed: number) =>
  page.evaluate((s) => {
    const c = document.createElement('canvas');
    c.width = 64;
    c.height = 48;
    const g = c.getContext('2d')!;
    let x = s;
    for (let i = 0; i < 64 * 48; i++) {
      x = (x * 1103515245 + 12345) & 0x7fffffff;
      g.fillStyle = `rgb(${x & 255},${(x >> 8) & 255},${(x >> 16) & 255})`;
      g.fillRect(i % 64, Math.floor(i / 64), 1, 1);
    }
    return c.toDataURL('image/png');
  }, seed);

/** Stores a board list the way the board store does; the sweep reads it. */
const storeBoards = (page: Page, nodes: unknown[]) =>
  page.evaluate((ns) => {
    localStorage.setItem(
      'qvu_web_workspaces',
      JSON.stringify({
        schemaVersion: 1,
        activeId: 'ws_img',
        rev: 2,
        workspaces: [{ id: 'ws_img', name: '图', nodes: ns, edges: [], groups: [] }],
      }),
    );
  }, nodes);

const imageNode = (id: string, ref: unknown) => ({
  id,
  type: 'ref',
  x: 0,
  y: 0,
  data: { data: ref, url: '', name: id },
});

const storedImageKeys = (page: Page) =>
  page.evaluate(async () => {
    const keys: string[] = await (globalThis as any).QVUStorageRuntime.indexedDb.keys();
    return keys.filter((k) => k.startsWith('imgblob_')).sort();
  });

const write = (page: Page, dataUrl: string) =>
  page.evaluate((d) => (globalThis as any).QVUImageRefs.wImgRefWrite(d), dataUrl);
const sweepAt = (page: Page, at: number) =>
  page.evaluate((t) => (globalThis as any).QVUImageRefs.wSweepImageStore({ now: true, at: t }), at);
const statusOf = (page: Page, ref: unknown) =>
  page.evaluate((r) => (globalThis as any).QVUImageRefs.wImgStatus(r), ref);

async function fresh(): Promise<{ ctx: BrowserContext; page: Page }> {
  const ctx = await newContext(browser);
  const page = await openApp(ctx, served.url);
  await page.waitForFunction(() => document.documentElement.dataset.qvuBoot === 'loaded');
  return { ctx, page };
}

describe('image references', () => {
  it('an imported image is stored as a Blob and still shows from its reference after a reload', async () => {
    const { ctx, page } = await fresh();
    const png = await makePng(page, 1);
    expect(png.length).toBeGreaterThan(3000);
    const ref = await write(page, png);
    expect(ref).toEqual({ __blob: expect.stringMatching(/^imgblob_[0-9a-z]+_[0-9a-z]+$/) });
    const raw = await page.evaluate(async (k) => {
      const v = await (globalThis as any).QVUStorageRuntime.indexedDb.get(k);
      return { blob: v instanceof Blob, size: v?.size, type: v?.type };
    }, ref.__blob);
    expect(raw).toMatchObject({ blob: true, type: 'image/png' });
    // The key names the decoded size.
    expect(parseInt(ref.__blob.split('_')[2], 36)).toBe(raw.size);
    await storeBoards(page, [imageNode('n1', ref)]);

    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.qvuBoot === 'loaded');
    const node = await page.evaluate(() => (globalThis as any).QVUBoot.canvas().nodes.find((n: any) => n.id === 'n1'));
    expect(node.data.data).toEqual(ref);
    // Opening the board set its image loading; no one had to ask.
    await page.waitForFunction((r) => (globalThis as any).QVUImageRefs.wImgStatus(r) === 'ready', ref, {
      timeout: 15_000,
    });
    const shown = await page.evaluate(async (r) => {
      const url = (globalThis as any).QVUImageRefs.wResolveImg(r);
      const img = new Image();
      img.src = url;
      await img.decode();
      return { url: url.slice(0, 5), w: img.naturalWidth, h: img.naturalHeight };
    }, ref);
    expect(shown).toEqual({ url: 'blob:', w: 64, h: 48 });
    await ctx.close();
  });

  it('the same image as a data URL and as a Blob gets one key, and a second put is deduplicated', async () => {
    const { ctx, page } = await fresh();
    const png = await makePng(page, 2);
    const out = await page.evaluate(async (d) => {
      const g = globalThis as any;
      const store = g.QVUImageRefs.blobStore();
      const a = await store.put(d);
      const b = await store.put(g.QVUImageBlobStore.dataUrlToBlob(d));
      const c = await store.put(d);
      const bad = await store.put('not an image');
      return { a, b, c, bad, keyOf: await g.QVUImageBlobStore.keyOf(d) };
    }, png);
    expect(out.a).toMatchObject({ ok: true, deduped: false });
    expect(out.b).toEqual({ ok: true, key: out.a.key, deduped: true });
    expect(out.c).toEqual({ ok: true, key: out.a.key, deduped: true });
    expect(out.keyOf).toBe(out.a.key);
    expect(out.bad).toEqual({ ok: false, error: 'bad-input' });
    expect(await storedImageKeys(page)).toEqual([out.a.key]);
    // Deleted behind the memory cache's back (another window's sweep): the next put writes again.
    const again = await page.evaluate(
      async ([d, k]) => {
        const g = globalThis as any;
        await g.QVUStorageRuntime.indexedDb.del(k);
        const r = await g.QVUImageRefs.blobStore().put(d);
        return { r, back: (await g.QVUStorageRuntime.indexedDb.get(k)) instanceof Blob };
      },
      [png, out.a.key],
    );
    expect(again).toEqual({ r: { ok: true, key: out.a.key, deduped: false, bytes: expect.any(Number) }, back: true });
    await ctx.close();
  });

  it('the memory cache keeps to its bounds, reads queue behind the limit and failed writes say so', async () => {
    const { ctx, page } = await fresh();
    const out = await page.evaluate(async () => {
      const g = globalThis as any;
      const idb = g.QVUStorageRuntime.indexedDb;
      let active = 0;
      let peak = 0;
      const slow = {
        put: (k: string, v: unknown) => idb.put(k, v),
        del: (k: string) => idb.del(k),
        get: async (k: string) => {
          active++;
          peak = Math.max(peak, active);
          await new Promise((r) => setTimeout(r, 20));
          active--;
          return idb.get(k);
        },
      };
      const blob = (n: number, fill: number) => new Blob([new Uint8Array(n).fill(fill)], { type: 'image/png' });
      const store = g.QVUImageBlobStore.create({
        idb: slow,
        blobCacheMax: 3,
        blobCacheBytes: 2500,
        readConcurrency: 2,
      });
      const keys: string[] = [];
      for (let i = 0; i < 5; i++) keys.push((await store.put(blob(1000, i + 1))).key);
      const afterPuts = store.stats();
      const cold = g.QVUImageBlobStore.create({ idb: slow, blobCacheMax: 0, readConcurrency: 2 });
      const reads = await Promise.all(keys.map((k) => cold.getBlob({ __blob: k })));
      const trimmed = store.trim(1000);
      const failing = g.QVUImageBlobStore.create({
        idb: { put: async () => false, get: async () => null, del: async () => false },
      });
      const throwing = g.QVUImageBlobStore.create({
        idb: {
          put: async () => {
            throw new Error('x');
          },
          get: async () => null,
          del: async () => true,
        },
      });
      let noIdb = '';
      try {
        g.QVUImageBlobStore.create({});
      } catch (e) {
        noIdb = (e as Error).message;
      }
      return {
        afterPuts,
        peak,
        sizes: reads.map((b) => b?.size),
        trimmed,
        afterTrim: store.size(),
        coldSize: cold.size(),
        failed: await failing.put(blob(10, 1)),
        thrown: await throwing.put(blob(10, 1)),
        delFails: await failing.del('imgblob_a_1'),
        noIdb,
      };
    });
    expect(out.afterPuts).toEqual({
      blobCacheSize: 2,
      blobCacheMax: 3,
      blobCacheBytes: 2000,
      blobCacheByteMax: 2500,
      readActive: 0,
      readQueued: 0,
      readMax: 2,
    });
    expect(out.peak).toBe(2);
    expect(out.sizes).toEqual([1000, 1000, 1000, 1000, 1000]);
    expect([out.trimmed, out.afterTrim, out.coldSize]).toEqual([1, 1, 0]);
    expect(out.failed).toEqual({ ok: false, error: 'idb-failed' });
    expect(out.thrown).toEqual({ ok: false, error: 'idb-throw' });
    expect(out.delFails).toBe(false);
    expect(out.noIdb).toBe('image-blob-store: 需要注入 idb');
    await ctx.close();
  });

  it("a deleted node's image goes after two sweeps apart; one held only by undo history stays", async () => {
    const { ctx, page } = await fresh();
    const [kept, removed, undoOnly] = [
      await write(page, await makePng(page, 3)),
      await write(page, await makePng(page, 4)),
      await write(page, await makePng(page, 5)),
    ];
    await storeBoards(page, [imageNode('a', kept), imageNode('b', removed), imageNode('c', undoOnly)]);
    // An undo step from before the node was deleted is the only holder of `undoOnly`.
    await page.evaluate((r) => {
      const g = globalThis as any;
      let graph = {
        boardId: 'ws_img',
        nodes: [{ id: 'c', type: 'ref', x: 0, y: 0, data: { data: r } }],
        edges: [],
        groups: [],
      };
      const history = g.QVUHistoryStore.create({
        snapshot: () => graph,
        restore: () => true,
        ...g.QVUImageRefs.imageHistoryDeps(),
      });
      history.push();
      graph = { ...graph, nodes: [] };
      g.QVUImageRefs.addImageSource(() => history.getActive());
    }, undoOnly);
    // The user deleted b and c; the board was saved.
    await storeBoards(page, [imageNode('a', kept)]);
    const t0 = Date.now();
    expect(await sweepAt(page, t0)).toMatchObject({ ok: true, marked: 1, deleted: 0 });
    expect(await sweepAt(page, t0 + 2 * MIN)).toMatchObject({ ok: true, deleted: 0 });
    expect(await sweepAt(page, t0 + 6 * MIN)).toMatchObject({ ok: true, deleted: 1 });
    expect(await storedImageKeys(page)).toEqual([kept.__blob, undoOnly.__blob].sort());
    await ctx.close();
  });

  it('an image deleted on the canvas stays while its undo step does, and undo brings it back', async () => {
    const { ctx, page } = await fresh();
    const ref = await write(page, await makePng(page, 8));
    await storeBoards(page, [imageNode('u1', ref), { id: 't', type: 'prompt', x: 300, y: 0, data: { text: 'x' } }]);
    await page.reload();
    // The bundle runs after the page's first frame: its globals come a moment after the reload.
    await page.waitForFunction(() => (globalThis as any).QVUBoot?.canvas().nodes.some((n: any) => n.id === 'u1'));
    await page.evaluate(() => {
      const v = (globalThis as any).QVUCanvasView;
      v.history().pushHistory();
      v.facade().updateNodes((cur: any[]) => cur.filter((n) => n.id !== 'u1'));
    });
    // The board was saved without the node.
    await storeBoards(page, [{ id: 't', type: 'prompt', x: 300, y: 0, data: { text: 'x' } }]);
    const t0 = Date.now();
    await sweepAt(page, t0);
    expect(await sweepAt(page, t0 + 10 * MIN)).toMatchObject({ ok: true, deleted: 0 });
    expect(await storedImageKeys(page)).toEqual([ref.__blob]);
    const back = await page.evaluate(() => {
      const v = (globalThis as any).QVUCanvasView;
      v.undo();
      return v
        .facade()
        .snapshot()
        .nodes.find((n: any) => n.id === 'u1')?.data.data;
    });
    expect(back).toEqual(ref);
    await ctx.close();
  });

  it("a picture only another window's undo step holds survives this window's sweeps, and undo there shows it", async () => {
    const { ctx, page } = await fresh();
    // Stored without this page's write bookkeeping: no window holds it as a recent write.
    const ref = await page.evaluate(
      async (d) => {
        const g = globalThis as any;
        const store = g.QVUImageBlobStore.create({ idb: g.QVUStorageRuntime.indexedDb });
        return { __blob: (await store.put(d)).key };
      },
      await makePng(page, 9),
    );
    const prompt = { id: 't', type: 'prompt', x: 300, y: 0, data: { text: 'x' } };
    await storeBoards(page, [imageNode('u1', ref), prompt]);
    // A second window opens the board, deletes the picture (one undo step) and its board is saved without it.
    const other = await openApp(ctx, served.url);
    await other.waitForFunction(() => (globalThis as any).QVUBoot.canvas().nodes.some((n: any) => n.id === 'u1'));
    await other.evaluate(() => {
      const v = (globalThis as any).QVUCanvasView;
      v.history().pushHistory();
      v.facade().updateNodes((cur: any[]) => cur.filter((n) => n.id !== 'u1'));
    });
    // Its save wrote the board without the picture: no stored text names the key any more.
    await page.waitForFunction(
      (k) => Object.keys(localStorage).every((n) => !(localStorage.getItem(n) ?? '').includes(k)),
      ref.__blob,
      { timeout: 15_000 },
    );
    expect(await page.evaluate(() => (globalThis as any).QVUBoot.canvas().nodes.some((n: any) => n.id === 'u1'))).toBe(
      false,
    );
    const t0 = Date.now();
    await sweepAt(page, t0);
    expect(await sweepAt(page, t0 + 10 * MIN)).toMatchObject({ ok: true, deleted: 0 });
    expect(await storedImageKeys(page)).toEqual([ref.__blob]);
    await other.evaluate(() => (globalThis as any).QVUCanvasView.undo());
    await other.waitForFunction((r) => (globalThis as any).QVUImageRefs.wImgStatus(r) === 'ready', ref, {
      timeout: 15_000,
    });
    await ctx.close();
  });

  it('a key another window just wrote is not swept while its board save is pending', async () => {
    const { ctx, page } = await fresh();
    const png = await makePng(page, 6);
    await storeBoards(page, [imageNode('a', null)]);
    const ref = await write(page, png);
    const t0 = Date.now();
    expect(await sweepAt(page, t0)).toMatchObject({ ok: true, marked: 1 });
    expect(await page.evaluate(() => (globalThis as any).QVUImageRefs.wSweepPending())).toEqual([ref.__blob]);
    // A second window pastes the same picture; its board is not saved yet.
    const other = await openApp(ctx, served.url);
    expect(await write(other, png)).toEqual(ref);
    await page.waitForFunction((k) => !(globalThis as any).QVUImageRefs.wSweepPending().includes(k), ref.__blob, {
      timeout: 10_000,
    });
    // Both windows have shared that they hold it as a recent write.
    await expect
      .poll(
        () =>
          page.evaluate(async (k) => {
            const rec = await (globalThis as any).QVUStorageRuntime.indexedDb.kvGet('qvu_img_holds');
            return Object.values(rec?.windows ?? {}).filter((e: any) => e.keys.includes(k)).length;
          }, ref.__blob),
        { timeout: 10_000 },
      )
      .toBe(2);
    // Held, not merely restarted: later sweeps keep it too.
    expect(await sweepAt(page, t0 + 6 * MIN)).toMatchObject({ ok: true, deleted: 0, marked: 0 });
    expect(await sweepAt(page, t0 + 12 * MIN)).toMatchObject({ ok: true, deleted: 0, marked: 0 });
    expect(await storedImageKeys(page)).toEqual([ref.__blob]);
    await ctx.close();
  });

  it('the sweep stops when the boards cannot be read', async () => {
    const { ctx, page } = await fresh();
    await write(page, await makePng(page, 7));
    await page.evaluate(() => localStorage.setItem('qvu_web_workspaces', '{"workspaces":[{"id":"x"'));
    const t0 = Date.now();
    expect(await sweepAt(page, t0)).toEqual({ ok: false, error: '读不到画布数据，已中止（避免误删）' });
    await page.evaluate(() => localStorage.removeItem('qvu_web_workspaces'));
    expect(await sweepAt(page, t0 + 10 * MIN)).toEqual({ ok: false, error: '读不到画布数据，已中止（避免误删）' });
    expect((await storedImageKeys(page)).length).toBe(1);
    await ctx.close();
  });

  it('missing bytes are retried, then the reference shows as failed; bytes arriving meanwhile are shown', async () => {
    const { ctx, page } = await fresh();
    const gone = { __blob: 'imgblob_gone_1' };
    const late = { __blob: 'imgblob_late_4' };
    await page.evaluate(
      ([a, b]) => {
        const r = (globalThis as any).QVUImageRefs;
        r.wEnsureImgUrl(a);
        r.wEnsureImgUrl(b);
      },
      [gone, late],
    );
    expect(await statusOf(page, gone)).toBe('loading');
    await page.evaluate(async (k) => {
      await (globalThis as any).QVUStorageRuntime.indexedDb.put(
        k,
        new Blob([new Uint8Array([1, 2, 3, 4])], { type: 'image/png' }),
      );
    }, late.__blob);
    await page.waitForFunction((r) => (globalThis as any).QVUImageRefs.wImgStatus(r) === 'ready', late, {
      timeout: 15_000,
    });
    await page.waitForFunction((r) => (globalThis as any).QVUImageRefs.wImgStatus(r) === 'failed', gone, {
      timeout: 20_000,
    });
    expect(await page.evaluate((r) => (globalThis as any).QVUImageRefs.wResolveImg(r), gone)).toBe('');
    // Released, it may be tried again.
    await page.evaluate(() => (globalThis as any).QVUImageRefs.wReleaseImgUrls(['b:imgblob_gone_1']));
    expect(await statusOf(page, gone)).toBe('none');
    await ctx.close();
  });
});
