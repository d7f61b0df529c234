// Save recovery and interrupted runs across reloads, in real Chromium.
import { describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { newContext, type Served, useWebRig } from './fixture';

let served: Served;
let browser: Browser;

useWebRig((s, b) => {
  served = s;
  browser = b;
});

const H = 3600 * 1000;
const node = (id: string) => ({ id, type: 'text', x: 0, y: 0, data: { text: id } });
const boards = () => ({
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
  qvu_ws_ws_b: { id: 'ws_b', name: 'B', nodes: [node('gen1')], edges: [], groups: [] },
});
const snapshot = { nodes: [node('s1'), node('s2'), node('s3')], edges: [], groups: [] };

async function open(seed: Record<string, unknown>, relative: Record<string, number> = {}): Promise<Page> {
  const ctx = await newContext(browser);
  await ctx.addInitScript(
    ([data, rel]) => {
      if (sessionStorage.getItem('seeded')) return;
      sessionStorage.setItem('seeded', '1');
      const now = Date.now();
      for (const [k, v] of Object.entries(data as Record<string, any>)) {
        const at = (rel as Record<string, number>)[k];
        localStorage.setItem(k, JSON.stringify(at === undefined ? v : { ...v, at: now + at }));
      }
    },
    [seed, relative] as const,
  );
  const page = await ctx.newPage();
  await page.goto(served.url + '/');
  await page.waitForFunction(() => (globalThis as any).QVUBoot?.workspace().loadedVia === 'boards');
  return page;
}

const stored = (page: Page, k: string) => page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? 'null'), k);

describe('save recovery', () => {
  it("the bar survives a reload; its retry writes the record's board, not the open one", async () => {
    const record = {
      at: 1,
      wsId: 'ws_b',
      snapshot,
      error: { ok: false, code: 'storage', message: '本地存储空间不足', retryable: false },
    };
    const page = await open({ ...boards(), qvu_web_save_recovery: record });
    const bar = page.locator('[data-testid="qvu-save-recovery"]');
    expect(await bar.textContent()).toContain('有一份未安全保存的画布快照：本地存储空间不足');
    expect(await bar.locator('button', { hasText: '忽略' }).getAttribute('title')).toBe(
      '仅删除恢复提示，不会修改当前画布',
    );
    await page.reload();
    await page.waitForFunction(() => (globalThis as any).QVUBoot?.workspace().loadedVia === 'boards');
    await bar.waitFor();
    expect(await page.evaluate(() => (globalThis as any).QVUBoot.workspace().activeId)).toBe('ws_a');
    await bar.locator('button', { hasText: '重试保存' }).click();
    await bar.waitFor({ state: 'detached' });
    expect((await stored(page, 'qvu_ws_ws_b')).nodes).toEqual(snapshot.nodes);
    expect((await stored(page, 'qvu_ws_ws_a')).nodes).toEqual([node('a1')]);
    expect(await stored(page, 'qvu_web_save_recovery')).toBeNull();
    await page.reload();
    await page.waitForFunction(() => (globalThis as any).QVUBoot?.workspace().loadedVia === 'boards');
    expect(await bar.count()).toBe(0);
    await page.context().close();
  });

  it("when the record's board is gone the snapshot is offered as a new board", async () => {
    const page = await open({
      ...boards(),
      qvu_web_save_recovery: { at: 1, wsId: 'ws_deleted', snapshot, error: '写入失败' },
    });
    const bar = page.locator('[data-testid="qvu-save-recovery"]');
    await bar.locator('button', { hasText: '重试保存' }).click();
    await bar.locator('button', { hasText: '另存为新画布' }).click();
    await bar.waitFor({ state: 'detached' });
    const index = await stored(page, 'qvu_web_workspaces');
    expect(index.workspaces.map((s: any) => s.id).slice(0, 2)).toEqual(['ws_a', 'ws_b']);
    expect(index.workspaces).toHaveLength(3);
    expect((await stored(page, 'qvu_ws_' + index.workspaces[2].id)).nodes).toEqual(snapshot.nodes);
    expect((await stored(page, 'qvu_ws_ws_a')).nodes).toEqual([node('a1')]);
    await page.context().close();
  });
});

describe('interrupted runs', () => {
  const running = {
    runs: [
      {
        runId: 'r1',
        nodeId: 'gen1',
        workspaceId: 'ws_b',
        status: 'running',
        jobs: [
          { promptId: 'gen1', variantIndex: 0, state: 'running' },
          { promptId: 'gen1', variantIndex: 1, state: 'awaiting-result' },
          { promptId: 'gen1', variantIndex: 2, state: 'queued' },
        ],
      },
    ],
  };
  const seen = (page: Page) =>
    page.evaluate(() => ({
      offers: (globalThis as any).QVUBoot.resumeOffers().map((o: any) => [o.runId, o.status, o.pending, o.awaitingN]),
      stored: localStorage.getItem('qvu_web_running') !== null,
      counted: (globalThis as any).QVURuntimeMetrics.snapshot().recoveryCandidateCount,
    }));

  it('a record 25 hours old is ignored and dropped', async () => {
    const page = await open({ ...boards(), qvu_web_running: running }, { qvu_web_running: -25 * H });
    expect(await seen(page)).toEqual({ offers: [], stored: false, counted: 0 });
    await page.context().close();
  });

  it('a recent record whose node is on a board is offered and kept for the resume', async () => {
    const page = await open({ ...boards(), qvu_web_running: running }, { qvu_web_running: -2 * H });
    // a job running when the page went away is of unknown outcome, as one awaiting its result
    expect(await seen(page)).toEqual({ offers: [['r1', 'awaiting-result', 3, 2]], stored: true, counted: 1 });
    await page.context().close();
  });
});
