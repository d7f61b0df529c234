// Start-up in real Chromium: splash, theme at first frame, and opening the boards when the read is slow or fails.
import { describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { newContext, type Served, useWebRig } from './fixture';

let served: Served;
let browser: Browser;

useWebRig((s, b) => {
  served = s;
  browser = b;
});

const node = (id: string) => ({ id, type: 'text', x: 10, y: 20, data: { text: id } });
const BOARDS = {
  qvu_web_workspaces: {
    schemaVersion: 1,
    store: 'ws-keys',
    activeId: 'ws_default',
    rev: 9,
    workspaces: [
      { id: 'ws_default', name: '工作台 1', nodeCount: 2 },
      { id: 'ws_2', name: '第二块', nodeCount: 1 },
    ],
  },
  qvu_ws_ws_default: { id: 'ws_default', name: '工作台 1', nodes: [node('n1'), node('n2')], edges: [], groups: [] },
  qvu_ws_ws_2: { id: 'ws_2', name: '第二块', nodes: [node('m1')], edges: [], groups: [] },
};

async function seeded(extra: (() => void) | null = null): Promise<BrowserContext> {
  const ctx = await newContext(browser);
  await ctx.addInitScript((data) => {
    if (sessionStorage.getItem('seeded')) return;
    sessionStorage.setItem('seeded', '1');
    for (const [k, v] of Object.entries(data)) localStorage.setItem(k, JSON.stringify(v));
  }, BOARDS);
  if (extra) await ctx.addInitScript(extra);
  return ctx;
}

const dump = (page: Page) =>
  page.evaluate(() =>
    JSON.stringify(
      Object.keys(localStorage)
        .sort()
        .map((k) => [k, localStorage.getItem(k)]),
    ),
  );
const boot = (page: Page) =>
  page.evaluate(() => {
    const b = (globalThis as any).QVUBoot;
    const w = b.workspace();
    return {
      via: w.loadedVia,
      fromStorage: w.fromStorage,
      boards: w.list?.workspaces.map((x: any) => x.id) ?? null,
      nodes: b.canvas().nodes.length,
      readError: w.readError,
      guard: b.guardSave(),
    };
  });

describe('start-up', () => {
  it('sets the diagnostics switches as root classes and writes the canvas flag', async () => {
    const ctx = await seeded(() => {
      localStorage.setItem('qvu_layers_on', 'true');
      localStorage.setItem('qvu_noblur_on', 'true');
    });
    const page = await ctx.newPage();
    await page.goto(served.url + '/');
    await page.waitForFunction(() => (globalThis as any).QVUBoot?.workspace().list);
    const root = await page.evaluate(() => document.documentElement.className);
    expect(root).toContain('qvu-layers-on');
    expect(root).toContain('qvu-noblur');
    expect(await page.evaluate(() => localStorage.getItem('qvu_canvas_v3'))).toBe('0');
    await ctx.close();
  });

  it('a failed storage check is shown over the canvas and written to the operation log', async () => {
    // The probe write fails, as on a full or refused store.
    const ctx = await seeded(() => {
      const set = Storage.prototype.setItem;
      Storage.prototype.setItem = function (k: string, v: string) {
        if (k === '__qvu_health__') throw new DOMException('full', 'QuotaExceededError');
        return set.call(this, k, v);
      };
    });
    const page = await ctx.newPage();
    await page.goto(served.url + '/');
    const bar = page.getByTestId('qvu-storage-check');
    await bar.waitFor();
    expect(await bar.textContent()).toContain('存储检查异常：localStorage 不可写入');
    await expect
      .poll(() =>
        page.evaluate(async () =>
          (await (globalThis as any).QVUBoot.operations()).some((r: any) => r.kind === 'storage'),
        ),
      )
      .toBe(true);
    await ctx.close();
  });

  it('runs every step, fades the splash after the boards are shown and removes it', async () => {
    const ctx = await seeded();
    const page = await ctx.newPage();
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(served.url + '/');
    await page.waitForFunction(() => document.documentElement.dataset.qvuBoot === 'loaded');
    expect(await page.locator('#qvu-boot-static').count()).toBe(0);
    await page.waitForFunction(() => !document.querySelector('.qvu-splash'));
    const steps = await page.evaluate(() => (globalThis as any).QVUBoot.steps());
    expect([...steps.start, ...steps.load].filter((s: any) => s.status === 'failed')).toEqual([]);
    expect(await page.evaluate(() => (globalThis as any).QVUBootProgress.snapshot())).toEqual({
      pct: 100,
      label: '加载完成',
      detail: '',
      indeterminate: false,
      done: true,
    });
    expect(await boot(page)).toMatchObject({
      via: 'boards',
      fromStorage: true,
      boards: ['ws_default', 'ws_2'],
      nodes: 2,
    });
    expect(await page.locator('[data-testid="qvu-main"]').isVisible()).toBe(true);
    expect(errors).toEqual([]);
    await ctx.close();
  });

  it('draws the first frame in the stored dark theme', async () => {
    const ctx = await newContext(browser);
    await ctx.addInitScript(() => {
      localStorage.setItem('qvu_theme', 'dark');
      requestAnimationFrame(() => {
        (window as any).__firstFrame = document.documentElement.className;
      });
    });
    const page = await ctx.newPage();
    await page.goto(served.url + '/');
    await page.waitForFunction(() => 'QVUBoot' in globalThis);
    expect(await page.evaluate(() => (window as any).__firstFrame)).toContain('theme-dark');
    // The dark page background of the design tokens (#121212).
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe('rgb(18, 18, 18)');
    await ctx.close();
  });

  it('a board read slower than 6 s shows the placeholder, writes nothing, and the real list replaces it', async () => {
    const ctx = await seeded(() => {
      (globalThis as any).__QVU_BOOT_PORTS__ = {
        readList: (inner: () => unknown) => () => new Promise((r) => setTimeout(() => r(inner()), 8000)),
      };
    });
    const page = await ctx.newPage();
    await page.goto(served.url + '/');
    await page.waitForFunction(() => 'QVUBoot' in globalThis);
    const before = await dump(page);
    await page.waitForFunction(() => (globalThis as any).QVUBoot.workspace().loaded, null, { timeout: 7000 });
    expect(await boot(page)).toMatchObject({
      via: 'fallback',
      fromStorage: false,
      boards: ['ws_default'],
      nodes: 0,
      guard: { ok: false },
    });
    await page.waitForFunction(() => !document.querySelector('.qvu-splash'));
    // A retry of a pending snapshot is refused too while the placeholder stands.
    const refused = await page.evaluate(() => {
      const r = (globalThis as any).QVUBoot.saveRecovery;
      r.store({ wsId: 'ws_default', snapshot: { nodes: [], edges: [], groups: [] }, error: 'x' });
      return r.retry().then((a: unknown) => {
        r.dismiss();
        return a;
      });
    });
    expect(refused).toMatchObject({ ok: false });
    expect(
      JSON.parse(await dump(page)).filter(([k]: [string]) => k.startsWith('qvu_ws') || k === 'qvu_web_workspaces'),
    ).toEqual(JSON.parse(before).filter(([k]: [string]) => k.startsWith('qvu_ws') || k === 'qvu_web_workspaces'));
    await page.waitForFunction(() => (globalThis as any).QVUBoot.workspace().loadedVia === 'boards', null, {
      timeout: 5000,
    });
    expect(await boot(page)).toMatchObject({
      fromStorage: true,
      boards: ['ws_default', 'ws_2'],
      nodes: 2,
      guard: { ok: true },
    });
    expect(await dump(page)).toBe(before);
    await ctx.close();
  });

  it('a failed board read shows the error and the placeholder, and retries until the list is read', async () => {
    const ctx = await seeded(() => {
      // Reads fail until the test lets them through, so nothing depends on timing.
      const get = Storage.prototype.getItem;
      Storage.prototype.getItem = function (k: string) {
        if (k === 'qvu_web_workspaces' && (globalThis as any).QVUBoot && !(globalThis as any).__readable)
          throw new Error('读盘超时');
        return get.call(this, k);
      };
    });
    const page = await ctx.newPage();
    await page.goto(served.url + '/');
    const notice = page.locator('[data-testid="qvu-board-read-error"]');
    await notice.waitFor();
    expect(await notice.textContent()).toContain('读盘超时');
    expect(await boot(page)).toMatchObject({ via: 'read-failed', fromStorage: false, boards: ['ws_default'] });
    await page.evaluate(() => {
      (globalThis as any).__readable = true;
    });
    await page.waitForFunction(() => (globalThis as any).QVUBoot.workspace().loadedVia === 'boards', null, {
      timeout: 10_000,
    });
    expect(await boot(page)).toMatchObject({
      fromStorage: true,
      boards: ['ws_default', 'ws_2'],
      nodes: 2,
      readError: '',
    });
    expect(await notice.count()).toBe(0);
    await ctx.close();
  });
});
