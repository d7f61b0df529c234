// Board saving in real Chromium: reloads, a page closed right after an edit, a failing storage and its
// recovery bar, and two pages of one profile editing boards side by side.
import { describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { type Served, useWebRig, newContext } from './fixture';

let served: Served;
let browser: Browser;

useWebRig((s, b) => {
  served = s;
  browser = b;
});

const node = (id: string, text = id) => ({ id, type: 'prompt', x: 200, y: 200, data: { text } });
const seed = {
  qvu_web_workspaces: {
    schemaVersion: 1,
    store: 'ws-keys',
    activeId: 'ws_a',
    rev: 3,
    workspaces: [
      { id: 'ws_a', name: 'A', nodeCount: 1 },
      { id: 'ws_b', name: 'B', nodeCount: 1 },
    ],
  },
  qvu_ws_ws_a: { id: 'ws_a', name: 'A', nodes: [node('a1', 'hello')], edges: [], groups: [] },
  qvu_ws_ws_b: { id: 'ws_b', name: 'B', nodes: [node('b1', 'bee')], edges: [], groups: [] },
};

/**
 * A fresh profile with two boards. Writes of board records throw QuotaExceededError while the
 * session flag `qvu_test_full` is set: a storage that is full for boards but not for the small
 * recovery record, which a real quota cannot arrange.
 */
async function profile(data: Record<string, unknown> = seed): Promise<BrowserContext> {
  const ctx = await newContext(browser, { viewport: { width: 1400, height: 900 } });
  await ctx.addInitScript((data) => {
    // The notices the page raises, for the checks below.
    const told: string[] = ((window as any).__told = []);
    window.addEventListener('qvu:toast', (e) => told.push((e as CustomEvent).detail?.text));
    const set = Storage.prototype.setItem;
    Storage.prototype.setItem = function (k: string, v: string) {
      if (
        this === window.localStorage &&
        k.startsWith('qvu_ws_') &&
        window.sessionStorage.getItem('qvu_test_full') === '1'
      ) {
        throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      }
      return set.call(this, k, v);
    };
    if (localStorage.getItem('qvu_web_workspaces')) return;
    for (const [k, v] of Object.entries(data as Record<string, unknown>)) localStorage.setItem(k, JSON.stringify(v));
  }, data);
  return ctx;
}

/** One board of three nodes in a row joined by two edges. */
const chain = {
  qvu_web_workspaces: {
    schemaVersion: 1,
    store: 'ws-keys',
    activeId: 'ws_c',
    rev: 3,
    workspaces: [{ id: 'ws_c', name: 'C', nodeCount: 3 }],
  },
  qvu_ws_ws_c: {
    id: 'ws_c',
    name: 'C',
    nodes: [
      { ...node('p1', 'one'), x: 100 },
      { ...node('p2', 'two'), x: 500 },
      { ...node('p3', 'three'), x: 900 },
    ],
    edges: [
      { id: 'e1', from: 'p1', to: 'p2' },
      { id: 'e2', from: 'p2', to: 'p3' },
    ],
    groups: [],
  },
};

async function ready(page: Page): Promise<void> {
  await page.waitForFunction(
    () => {
      const g = globalThis as any;
      return g.QVUBoot?.workspace().loadedVia === 'boards' && g.QVUCanvasView?.isMounted() && g.QVUCanvasSave?.state;
    },
    null,
    { timeout: 30_000 },
  );
  await page.evaluate(() => (globalThis as any).QVUCanvasView.setViewport({ x: 0, y: 0, scale: 1 }));
}

async function open(ctx: BrowserContext): Promise<Page> {
  const page = await ctx.newPage();
  await page.goto(served.url + '/');
  await ready(page);
  return page;
}

const storedText = (page: Page, board: string, nodeId: string) =>
  page.evaluate(
    ([b, n]) => {
      const rec = JSON.parse(localStorage.getItem('qvu_ws_' + b) ?? 'null');
      return rec?.nodes?.find((x: any) => x.id === n)?.data?.text ?? null;
    },
    [board, nodeId] as const,
  );

const liveText = (page: Page, nodeId: string) =>
  page.evaluate(
    (n) =>
      (globalThis as any).QVUCanvasView.facade()
        .snapshot()
        .nodes.find((x: any) => x.id === n)?.data?.text ?? null,
    nodeId,
  );

/** A committed change, as the node actions make it. */
const setText = (page: Page, nodeId: string, text: string) =>
  page.evaluate(
    ([n, t]) => {
      const f = (globalThis as any).QVUCanvasView.facade();
      f.updateNodes((cur: any[]) => cur.map((x) => (x.id === n ? { ...x, data: { ...x.data, text: t } } : x)));
    },
    [nodeId, text] as const,
  );

async function typeInto(page: Page, nodeId: string, text: string): Promise<void> {
  const sel = `.qvu-node[data-node-id="${nodeId}"]`;
  await page.waitForSelector(sel);
  const b = (await page.locator(sel).boundingBox())!;
  await page.mouse.dblclick(b.x + 80, b.y + 120);
  await page.locator(`${sel} textarea:focus`).waitFor();
  await page.keyboard.press('End');
  await page.keyboard.type(text);
}

const poll = { timeout: 20_000, interval: 100 };

/** What the canvas shows: node ids with their texts, and edge ids. */
const shown = (page: Page) =>
  page.evaluate(() => {
    const g = (globalThis as any).QVUCanvasView.facade().snapshot();
    return {
      nodes: Object.fromEntries(g.nodes.map((n: any) => [n.id, n.data?.text ?? ''])) as Record<string, string>,
      edges: g.edges.map((e: any) => e.id) as string[],
    };
  });

const workbench = <T>(page: Page, name: string, ...args: unknown[]): Promise<T> =>
  page.evaluate(([n, a]) => (globalThis as any).QVUWorkbenchLogic.page()[n as string](...(a as unknown[])), [
    name,
    args,
  ] as const) as Promise<T>;

const told = (page: Page) => page.evaluate(() => (globalThis as any).__told as string[]);

/** The text the save-state line shows (drawn on its canvas; the same text is its label). */
const shownSaveState = (page: Page) =>
  page.evaluate(() => {
    const el = document.querySelector<HTMLElement>('[data-testid="qvu-save-state"]');
    return el && el.dataset.state !== 'idle' ? el.getAttribute('aria-label') : null;
  });

describe('board saving', () => {
  it('an edit is saved after the pause and is there after a reload', async () => {
    const ctx = await profile();
    const page = await open(ctx);
    await typeInto(page, 'a1', ' world');
    await expect.poll(() => liveText(page, 'a1'), poll).toBe('hello world');
    await expect.poll(() => shownSaveState(page), poll).toBe('保存成功');
    expect(await storedText(page, 'ws_a', 'a1')).toBe('hello world');
    await page.reload();
    await ready(page);
    expect(await liveText(page, 'a1')).toBe('hello world');
    await ctx.close();
  });

  it('closing the page right after an edit keeps the edit', async () => {
    const ctx = await profile();
    const page = await open(ctx);
    await typeInto(page, 'a1', '!');
    await expect.poll(() => liveText(page, 'a1'), poll).toBe('hello!');
    expect(await page.evaluate(() => (globalThis as any).QVUCanvasSave.isPending())).toBe(true);
    await page.close();
    const again = await open(ctx);
    expect(await liveText(again, 'a1')).toBe('hello!');
    await ctx.close();
  });

  it('a big inline image: the light copy puts it in the browser cache, the stored board holds a reference', async () => {
    const ctx = await profile();
    const page = await open(ctx);
    const big = 'data:image/png;base64,' + 'A'.repeat(4000);
    await page.evaluate((url) => {
      const f = (globalThis as any).QVUCanvasView.facade();
      f.updateNodes((cur: any[]) => cur.map((x) => (x.id === 'a1' ? { ...x, data: { ...x.data, url } } : x)));
    }, big);
    const storedUrl = () =>
      page.evaluate(
        () =>
          JSON.parse(localStorage.getItem('qvu_ws_ws_a') ?? 'null')?.nodes?.find((x: any) => x.id === 'a1')?.data?.url,
      );
    await expect.poll(storedUrl, poll).toMatchObject({ __blob: expect.any(String) });
    const cached = await page.evaluate(async () =>
      (await (await caches.open('qvu-images-local')).keys()).map((r) => new URL(r.url).pathname),
    );
    expect(cached).toEqual([expect.stringMatching(/^\/__qvu_cache__\//)]);
    await ctx.close();
  });

  it('a full storage shows the bar, which survives a reload, and "重试保存" stores the snapshot once there is room', async () => {
    const ctx = await profile();
    const page = await open(ctx);
    await page.evaluate(() => sessionStorage.setItem('qvu_test_full', '1'));
    await setText(page, 'a1', 'kept through a full disk');
    const bar = page.locator('[data-testid="qvu-save-recovery"]');
    await bar.waitFor({ timeout: 20_000 });
    expect(await bar.textContent()).toContain('浏览器本地存储空间不足');
    await expect.poll(() => shownSaveState(page), poll).toBe('保存失败');
    expect(await storedText(page, 'ws_a', 'a1')).toBe('hello');
    await page.reload();
    await ready(page);
    await bar.waitFor({ timeout: 20_000 });
    await page.evaluate(() => sessionStorage.removeItem('qvu_test_full'));
    await bar.getByRole('button', { name: '重试保存' }).click();
    await bar.waitFor({ state: 'detached', timeout: 20_000 });
    expect(await storedText(page, 'ws_a', 'a1')).toBe('kept through a full disk');
    expect(await liveText(page, 'a1')).toBe('kept through a full disk');
    await ctx.close();
  });

  it("two pages of one profile editing different boards both keep their work and see each other's within seconds", async () => {
    const ctx = await profile();
    const one = await open(ctx);
    const two = await open(ctx);
    expect(await two.evaluate(() => (globalThis as any).QVUCanvasSave.switchBoard('ws_b'))).toMatchObject({ ok: true });
    await setText(one, 'a1', 'from one');
    await setText(two, 'b1', 'from two');
    await expect.poll(() => storedText(one, 'ws_a', 'a1'), poll).toBe('from one');
    await expect.poll(() => storedText(one, 'ws_b', 'b1'), poll).toBe('from two');
    const listed = (page: Page, board: string, n: string) =>
      page.evaluate(
        ([b, id]) =>
          (globalThis as any).QVUBoot.workspace()
            .list.workspaces.find((x: any) => x.id === b)
            ?.nodes.find((x: any) => x.id === id)?.data?.text,
        [board, n] as const,
      );
    await expect.poll(() => listed(one, 'ws_b', 'b1'), poll).toBe('from two');
    await expect.poll(() => listed(two, 'ws_a', 'a1'), poll).toBe('from one');
    // Both saves kept: the later one did not bring back the other board's older copy.
    expect(await storedText(two, 'ws_a', 'a1')).toBe('from one');
    expect(await storedText(two, 'ws_b', 'b1')).toBe('from two');
    // The same board edited in the other window comes over to the open canvas.
    await setText(two, 'b1', 'from two, again');
    expect(await one.evaluate(() => (globalThis as any).QVUCanvasSave.switchBoard('ws_b'))).toMatchObject({ ok: true });
    await expect.poll(() => liveText(one, 'b1'), poll).toBe('from two, again');
    await ctx.close();
  });

  it('two pages editing one board end with every edit of both', async () => {
    const ctx = await profile(chain);
    const one = await open(ctx);
    const two = await open(ctx);
    // Both add a node at once.
    const [mine, theirs] = await Promise.all([
      workbench<string>(one, 'addNode', 'prompt', 100, 600),
      workbench<string>(two, 'addNode', 'prompt', 600, 600),
    ]);
    // One page renames a node as a user does, its field keeping the focus; the other deletes an edge.
    await typeInto(one, 'p3', ' renamed');
    await workbench(two, 'deleteEdge', 'e1');
    const all = { p1: 'one', p2: 'two', p3: 'three renamed', [mine]: '', [theirs]: '' };
    for (const page of [one, two]) await expect.poll(() => shown(page), poll).toEqual({ nodes: all, edges: ['e2'] });
    const stored = await one.evaluate(() => JSON.parse(localStorage.getItem('qvu_ws_ws_c') ?? 'null'));
    expect(Object.fromEntries(stored.nodes.map((n: any) => [n.id, n.data?.text ?? '']))).toEqual(all);
    expect(stored.edges.map((e: any) => e.id)).toEqual(['e2']);
    await ctx.close();
  });

  it('two pages saving at the same moment, round after round, both keep every node', async () => {
    const ctx = await profile(chain);
    const one = await open(ctx);
    const two = await open(ctx);
    // A node added and saved at once, on both pages together: the saves race each other.
    const addAndSave = (page: Page, id: string) =>
      page.evaluate((n) => {
        const g = globalThis as any;
        g.QVUCanvasView.facade().updateNodes(
          (cur: any[]) => [...cur, { id: n, type: 'prompt', x: 0, y: 600, data: { text: n } }],
          { persist: false },
        );
        return g.QVUCanvasSave.saveNow();
      }, id);
    const ids = async (page: Page) => Object.keys((await shown(page)).nodes).sort();
    const want = ['p1', 'p2', 'p3'];
    for (let round = 0; round < 8; round++) {
      await Promise.all([addAndSave(one, `x${round}`), addAndSave(two, `y${round}`)]);
      want.push(`x${round}`, `y${round}`);
      want.sort();
      for (const page of [one, two]) await expect.poll(() => ids(page), poll).toEqual(want);
    }
    await ctx.close();
  });

  it("a page that took over another page's save shows it as saved", async () => {
    const ctx = await profile();
    const one = await open(ctx);
    const two = await open(ctx);
    expect(await shownSaveState(one)).toBe(null);
    await setText(two, 'a1', 'from two');
    await expect.poll(() => liveText(one, 'a1'), poll).toBe('from two');
    await expect.poll(() => shownSaveState(one), poll).toBe('保存成功');
    await ctx.close();
  });

  it('an edge deleted on a page whose save fails stays deleted when another page saves the board', async () => {
    const ctx = await profile(chain);
    const one = await open(ctx);
    const two = await open(ctx);
    await one.evaluate(() => sessionStorage.setItem('qvu_test_full', '1'));
    // Saved at once rather than after the pause; the save fails.
    expect(await workbench(one, 'deleteEdge', 'e1')).toMatchObject({ ok: false });
    await setText(two, 'p1', 'from two');
    await expect.poll(() => storedText(two, 'ws_c', 'p1'), poll).toBe('from two');
    await expect.poll(() => liveText(one, 'p1'), poll).toBe('from two');
    expect((await shown(one)).edges).toEqual(['e2']);
    await ctx.close();
  });

  it("an active board whose save failed keeps its edits beside another page's; the later of two edits of one text wins, told", async () => {
    const ctx = await profile();
    const one = await open(ctx);
    const two = await open(ctx);
    await one.evaluate(() => sessionStorage.setItem('qvu_test_full', '1'));
    await setText(one, 'a1', 'unsaved here');
    await one.locator('[data-testid="qvu-save-recovery"]').waitFor({ timeout: 20_000 });
    await two.evaluate(() =>
      (globalThis as any).QVUCanvasView.facade().updateNodes((cur: any[]) => [
        ...cur,
        { id: 'a2', type: 'prompt', x: 600, y: 200, data: { text: 'added there' } },
      ]),
    );
    await expect.poll(() => liveText(one, 'a2'), poll).toBe('added there');
    expect(await liveText(one, 'a1')).toBe('unsaved here');
    // Both pages changed the same text; the other page's change is the later one.
    await setText(two, 'a1', 'saved there');
    await expect.poll(() => liveText(one, 'a1'), poll).toBe('saved there');
    const conflicts = await one.evaluate(() =>
      (globalThis as any).QVUCrashLog.report()
        .entries.filter((e: any) => e.kind === 'sync-conflict')
        .map((e: any) => e.message),
    );
    expect(conflicts).toContain('活动画布本地修改与同步冲突，采用另一窗口较晚的修改');
    expect(await told(one)).toContain('「A」与另一窗口同时改动了 1 处相同内容，已采用另一窗口较晚的修改');
    expect(await liveText(one, 'a2')).toBe('added there');
    await ctx.close();
  });
});
