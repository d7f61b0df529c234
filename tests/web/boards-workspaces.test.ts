// Boards in real Chromium: list operations that survive a reload, the union guard across tabs,
// the keep-one rule, the reload guard and undo history across board switches.
import { describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { newContext, type Served, useWebRig } from './fixture';

let served: Served;
let browser: Browser;

useWebRig((s, b) => {
  served = s;
  browser = b;
});

const node = (id: string) => ({ id, type: 'prompt', x: 0, y: 0, data: { text: id } });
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
  qvu_ws_ws_a: { id: 'ws_a', name: 'A', nodes: [node('a1')], edges: [], groups: [] },
  qvu_ws_ws_b: { id: 'ws_b', name: 'B', nodes: [node('b1')], edges: [], groups: [] },
};

async function seeded(): Promise<BrowserContext> {
  const ctx = await newContext(browser);
  await ctx.addInitScript((data) => {
    if (localStorage.getItem('qvu_web_workspaces')) return;
    for (const [k, v] of Object.entries(data as Record<string, unknown>)) localStorage.setItem(k, JSON.stringify(v));
  }, seed);
  return ctx;
}

async function ready(page: Page): Promise<void> {
  await page.waitForFunction(() => (globalThis as any).QVUBoot?.workspace().loadedVia === 'boards', null, {
    timeout: 30_000,
  });
}

async function open(ctx: BrowserContext): Promise<Page> {
  const page = await ctx.newPage();
  await page.goto(served.url + '/');
  await ready(page);
  return page;
}

type Summary = { id: string; name: string; starred?: boolean; category?: string; deleted?: boolean };
const call = <T = any>(page: Page, name: string, ...args: unknown[]): Promise<T> =>
  page.evaluate(([n, a]) => (globalThis as any).QVUWorkspaces[n as string](...(a as unknown[])), [
    name,
    args,
  ] as const) as Promise<T>;
const boards = (page: Page) =>
  page.evaluate(() =>
    (globalThis as any).QVUBoot.workspace().list.workspaces.map((b: any) => ({
      id: b.id,
      name: b.name,
      starred: !!b.starred,
      category: b.category ?? '',
      deleted: !!b.deleted,
      nodes: b.nodes.length,
    })),
  ) as Promise<(Summary & { nodes: number })[]>;
const poll = { timeout: 20_000, interval: 100 };
const stored = (page: Page, k: string) => page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? 'null'), k);

describe('boards', () => {
  it('create, rename, star, categorise, trash, restore and purge all survive a reload', async () => {
    const ctx = await seeded();
    const page = await open(ctx);
    const made = await call(page, 'create', '新画布');
    expect(made).toMatchObject({ ok: true, rev: 4 });
    const id = made.id as string;
    for (const [op, ...args] of [
      ['rename', id, '海报'],
      ['toggleStar', id],
      ['assignCategory', [id, 'ws_a'], '工作'],
      ['setDeleted', 'ws_b', true],
    ] as const) {
      expect(await call(page, op, ...args)).toMatchObject({ ok: true });
    }
    await page.reload();
    await ready(page);
    expect(await boards(page)).toEqual([
      { id: 'ws_a', name: 'A', starred: false, category: '工作', deleted: false, nodes: 1 },
      { id: 'ws_b', name: 'B', starred: false, category: '', deleted: true, nodes: 1 },
      { id, name: '海报', starred: true, category: '工作', deleted: false, nodes: 0 },
    ]);
    expect(await call(page, 'setDeleted', 'ws_b', false)).toMatchObject({ ok: true });
    expect(await call(page, 'assignCategory', 'ws_a', '')).toMatchObject({ ok: true });
    expect(await call(page, 'purgeWs', id)).toMatchObject({ ok: true, purged: [id] });
    await page.waitForFunction((k) => localStorage.getItem(k) === null, 'qvu_ws_' + id);
    await page.reload();
    await ready(page);
    expect(await boards(page)).toEqual([
      { id: 'ws_a', name: 'A', starred: false, category: '', deleted: false, nodes: 1 },
      { id: 'ws_b', name: 'B', starred: false, category: '', deleted: false, nodes: 1 },
    ]);
    expect((await stored(page, 'qvu_web_workspaces_legacy')).workspaces.map((s: Summary) => s.id)).toEqual([
      'ws_a',
      'ws_b',
    ]);
    await ctx.close();
  });

  it('a tab that did not know a board another tab added keeps it when it saves', async () => {
    const ctx = await seeded();
    const first = await open(ctx);
    const stale = await open(ctx);
    // Sync would tell the tab at once; it waits while a pointer press (a drag) lasts, which keeps this tab stale.
    await stale.mouse.move(5, 5);
    await stale.mouse.down();
    const made = await call(first, 'create', '另一标签页的画布');
    expect(made.ok).toBe(true);
    expect((await boards(stale)).map((b) => b.id)).toEqual(['ws_a', 'ws_b']);
    expect(await call(stale, 'rename', 'ws_a', 'A2')).toMatchObject({ ok: true, kept: [made.id] });
    const log = await stored(stale, 'qvu_crash_log');
    expect(log.filter((e: any) => e.kind === 'index-union-keep').map((e: any) => e.message)).toEqual([
      '索引并集守卫：补回 1 块被漏掉的画板',
    ]);
    await stale.reload();
    await ready(stale);
    expect((await boards(stale)).map((b) => [b.id, b.name])).toEqual([
      ['ws_a', 'A2'],
      ['ws_b', 'B'],
      [made.id, '另一标签页的画布'],
    ]);
    await ctx.close();
  });

  it("a stale tab starring a board keeps the other tab's rename and new node, in storage and on both tabs", async () => {
    const ctx = await seeded();
    const first = await open(ctx);
    const stale = await open(ctx);
    // A pointer press (a drag) holds the sync, so this tab's list stays as it was read.
    await stale.mouse.move(5, 5);
    await stale.mouse.down();
    expect(await call(first, 'rename', 'ws_a', 'A2')).toMatchObject({ ok: true });
    const saved = await first.evaluate(async () => {
      const g = globalThis as any;
      while (!g.QVUCanvasSave?.state || !g.QVUCanvasView?.isMounted()) await new Promise((r) => setTimeout(r, 20));
      g.QVUCanvasView.facade().updateNodes(
        (cur: any[]) => [...cur, { id: 'a2', type: 'prompt', x: 0, y: 300, data: { text: 'a2' } }],
        { persist: false },
      );
      return g.QVUCanvasSave.saveNow();
    });
    expect(saved).toMatchObject({ ok: true });
    expect((await boards(stale))[0]).toMatchObject({ id: 'ws_a', name: 'A', nodes: 1 });
    expect(await call(stale, 'toggleStar', 'ws_b')).toMatchObject({ ok: true });
    await stale.mouse.up();
    const want = [
      { id: 'ws_a', name: 'A2', starred: false, category: '', deleted: false, nodes: 2 },
      { id: 'ws_b', name: 'B', starred: true, category: '', deleted: false, nodes: 1 },
    ];
    for (const page of [first, stale]) await expect.poll(() => boards(page), poll).toEqual(want);
    const idx = await stored(stale, 'qvu_web_workspaces');
    expect(idx.workspaces.map((s: Summary) => [s.id, s.name, !!s.starred])).toEqual([
      ['ws_a', 'A2', false],
      ['ws_b', 'B', true],
    ]);
    const rec = await stored(stale, 'qvu_ws_ws_a');
    expect([rec.name, rec.nodes.map((n: any) => n.id)]).toEqual(['A2', ['a1', 'a2']]);
    // The stale tab's canvas shows the node too.
    await expect
      .poll(() => stale.evaluate(() => (globalThis as any).QVUCanvasView.facade().snapshot().nodes.length), poll)
      .toBe(2);
    await stale.reload();
    await ready(stale);
    expect(await boards(stale)).toEqual(want);
    await ctx.close();
  });

  it("a stale tab's canvas save takes the other tab's rename into its list, not only into storage", async () => {
    const ctx = await seeded();
    const first = await open(ctx);
    const stale = await open(ctx);
    await stale.mouse.move(5, 5);
    await stale.mouse.down();
    expect(await call(first, 'rename', 'ws_b', 'B2')).toMatchObject({ ok: true });
    const saved = await stale.evaluate(async () => {
      const g = globalThis as any;
      while (!g.QVUCanvasSave?.state || !g.QVUCanvasView?.isMounted()) await new Promise((r) => setTimeout(r, 20));
      g.QVUCanvasView.facade().updateNodes(
        (cur: any[]) => [...cur, { id: 'a2', type: 'prompt', x: 0, y: 300, data: { text: 'a2' } }],
        { persist: false },
      );
      return g.QVUCanvasSave.saveNow();
    });
    expect(saved).toMatchObject({ ok: true });
    await stale.mouse.up();
    expect((await stored(stale, 'qvu_web_workspaces')).workspaces.map((s: Summary) => s.name)).toEqual(['A', 'B2']);
    for (const page of [first, stale])
      await expect
        .poll(async () => (await boards(page)).map((b) => [b.name, b.nodes]), poll)
        .toEqual([
          ['A', 2],
          ['B2', 1],
        ]);
    await ctx.close();
  });

  it('a board purged in one tab stays gone when a stale tab that has it open edits and saves it', async () => {
    const ctx = await seeded();
    const first = await open(ctx);
    const stale = await open(ctx);
    const canvas = (page: Page) =>
      page.evaluate(async () => {
        const g = globalThis as any;
        while (!g.QVUCanvasSave?.state || !g.QVUCanvasView?.isMounted()) await new Promise((r) => setTimeout(r, 20));
        return {
          id: g.QVUCanvasView.activeBoardId(),
          nodes: g.QVUCanvasView.facade()
            .snapshot()
            .nodes.map((n: any) => n.id),
        };
      });
    expect(await stale.evaluate(() => (globalThis as any).QVUCanvasSave.switchBoard('ws_b'))).toMatchObject({
      ok: true,
    });
    // A pointer press (a drag) holds the sync: this tab still lists the board after the other purges it.
    await stale.mouse.move(5, 5);
    await stale.mouse.down();
    expect(await call(first, 'purgeWs', 'ws_b')).toMatchObject({ ok: true });
    const made = await call(stale, 'create', '新画布');
    expect(made.ok).toBe(true);
    expect((await boards(stale)).map((b) => b.id)).toEqual(['ws_a', 'ws_b', made.id]);
    const saved = await stale.evaluate(() => {
      const g = globalThis as any;
      g.QVUCanvasView.facade().updateNodes(
        (cur: any[]) => [...cur, { id: 'b2', type: 'prompt', x: 0, y: 300, data: { text: 'b2' } }],
        { persist: false },
      );
      return g.QVUCanvasSave.saveNow();
    });
    expect(saved).toMatchObject({ ok: true });
    const want = ['ws_a', made.id];
    expect((await stored(stale, 'qvu_web_workspaces')).workspaces.map((s: Summary) => s.id)).toEqual(want);
    expect(await stored(stale, 'qvu_ws_ws_b')).toBeNull();
    // The save's answer takes the board off this tab's list and opens another, the sync still held.
    expect((await boards(stale)).map((b) => b.id)).toEqual(want);
    expect(await canvas(stale)).toEqual({ id: 'ws_a', nodes: ['a1'] });
    await stale.mouse.up();
    for (const page of [first, stale])
      await expect.poll(async () => (await boards(page)).map((b) => b.id), poll).toEqual(want);
    // The edit made on the purged board is not lost: the recovery bar offers it as a new board.
    const offered = await stale.evaluate(() => {
      const rec = (globalThis as any).QVUBoot.saveRecovery.view().record;
      return { wsId: rec?.wsId, nodes: rec?.snapshot.nodes.map((n: { id: string }) => n.id) };
    });
    expect(offered).toEqual({ wsId: 'ws_b', nodes: expect.arrayContaining(['b2']) });
    const rescued = await stale.evaluate(() => (globalThis as any).QVUBoot.saveRecovery.saveAsNew());
    expect(rescued.ok).toBe(true);
    await expect
      .poll(async () => (await stored(stale, 'qvu_ws_' + rescued.id))?.nodes?.map((n: { id: string }) => n.id), poll)
      .toContain('b2');
    await ctx.close();
  });

  it('purging the last board outside the trash is refused', async () => {
    const ctx = await seeded();
    const page = await open(ctx);
    await call(page, 'setDeleted', 'ws_b', true);
    expect(await call(page, 'purgeWs', 'ws_a')).toEqual({ ok: false, error: '至少保留一个画布' });
    expect(await call(page, 'emptyTrash')).toMatchObject({ ok: true, purged: ['ws_b'] });
    expect(await call(page, 'purgeWs', 'ws_a')).toEqual({ ok: false, error: '至少保留一个画布' });
    await page.waitForFunction(
      () => JSON.parse(localStorage.getItem('qvu_web_workspaces') ?? '{}').workspaces?.length === 1,
    );
    await page.reload();
    await ready(page);
    expect((await boards(page)).map((b) => b.id)).toEqual(['ws_a']);
    await ctx.close();
  });

  it('the reload guard fires once and pauses sync; undo history stays with its board across switches', async () => {
    const ctx = await seeded();
    const page = await open(ctx);
    const added = await page.evaluate(() => {
      const v = (globalThis as any).QVUCanvasView;
      v.history().pushHistory();
      v.facade().updateNodes((ns: any[]) => [
        ...ns,
        { id: 'extra', type: 'prompt', x: 50, y: 50, data: { text: 'x' } },
      ]);
      return v
        .facade()
        .snapshot()
        .nodes.map((n: any) => n.id);
    });
    expect(added).toEqual(['a1', 'extra']);
    for (let i = 0; i < 14; i++) expect(await call(page, 'switchTo', i % 2 ? 'ws_a' : 'ws_b')).toBe(true);
    expect(await call(page, 'isSyncPaused')).toBe(true);
    const loops = (await stored(page, 'qvu_crash_log')).filter(
      (e: any) => e.kind === 'sync-loop' && e.scope === 'board-load',
    );
    expect(loops.map((e: any) => [e.boardId, e.message])).toEqual([
      [loops[0].boardId, '同一画板 60 秒内被加载 7 次，已暂停自动同步'],
    ]);
    const after = await page.evaluate(() => {
      const v = (globalThis as any).QVUCanvasView;
      const before = v
        .facade()
        .snapshot()
        .nodes.map((n: any) => n.id);
      v.undo();
      return {
        board: v.activeBoardId(),
        before,
        after: v
          .facade()
          .snapshot()
          .nodes.map((n: any) => n.id),
      };
    });
    expect(after).toEqual({ board: 'ws_a', before: ['a1', 'extra'], after: ['a1'] });
    await ctx.close();
  });
});
