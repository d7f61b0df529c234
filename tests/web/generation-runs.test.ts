// Runs of a configuration node in real Chromium against the fake image service: started from the
// context menu, results in the node, the saved board and the run record; failures, the shared
// concurrency limit, ending one task, switching boards, deleting a running node, and the resume
// after a reload that never sends again a request whose outcome is unknown.
import { describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import {
  boardReady,
  boardsContext,
  runFromMenu,
  type SeedBoard,
  type Served,
  useServiceRig,
  type FakeService,
} from './fixture';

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

const KEY = 'sk-run-key-0123456789';
const poll = { timeout: 20_000, interval: 100 };
type Obj = Record<string, any>;

const prompt = (id: string, text: string, x = 100, y = 200) => ({ id, type: 'prompt', x, y, data: { text } });
const gen = (id: string, x = 600, y = 200, data: Obj = {}) => ({
  id,
  type: 'gen',
  x,
  y,
  data: { model: 'gpt-image-2', providerId: 's', keyGroupId: 'g', ratio: '1:1', res: '1K', ...data },
});
const board = (id: string, nodes: Obj[], edges: Obj[] = []) => ({ id, name: id, nodes, edges, groups: [] });

/** A profile holding the boards (and the stored runs, dated now). */
const profile = (boards: SeedBoard[], runs: Obj[] = []) =>
  boardsContext(browser, boards, runs.length ? { qvu_web_running: { at: Date.now(), runs } } : {});

async function open(ctx: BrowserContext, service: Obj = {}, canvas: Obj = {}): Promise<Page> {
  const page = ctx.pages()[0] ?? (await ctx.newPage());
  await page.goto(served.url + '/');
  await ready(page);
  const r = await page.evaluate((rec) => (globalThis as any).QVUServiceConfig.api('config', rec), {
    providers: [{ id: 's', name: 'S', baseUrl: svc.at(''), keys: [{ id: 'g', value: KEY }], ...service }],
    canvas,
  });
  expect(r).toMatchObject({ ok: true });
  return page;
}

const ready = (page: Page) => boardReady(page, { x: 0, y: 0, scale: 1 });

const card = (id: string) => `.qvu-node[data-node-id="${id}"]`;

const liveResult = (page: Page, id: string) =>
  page.evaluate(
    (n) =>
      (globalThis as any).QVUCanvasView.facade()
        .snapshot()
        .nodes.find((x: any) => x.id === n)?.data?.result ?? null,
    id,
  );
const storedNode = (page: Page, boardId: string, id: string) =>
  page.evaluate(
    ([b, n]) => JSON.parse(localStorage.getItem('qvu_ws_' + b) ?? 'null')?.nodes?.find((x: any) => x.id === n) ?? null,
    [boardId, id] as const,
  );
const runState = (page: Page) => page.evaluate(() => (globalThis as any).QVUWorkbenchLogic.runState());
const persisted = (page: Page) => page.evaluate(() => JSON.parse(localStorage.getItem('qvu_web_running') ?? 'null'));
const told = (page: Page) => page.evaluate(() => (globalThis as any).__told as string[]);
const gens = () => svc.requests.filter((r) => r.method === 'POST' && r.path.endsWith('/images/generations'));
const running = async (page: Page) => (await runState(page)).running.length;

describe('node runs against the fake service', () => {
  it('a run from the context menu puts the picture into the node and the saved board; a clean run leaves no record', async () => {
    const ctx = await profile([
      board('ws_a', [prompt('p1', '一只猫'), gen('g1')], [{ id: 'e1', from: 'p1', to: 'g1' }]),
    ]);
    const page = await open(ctx, { baseUrl: svc.at('hold') });
    await runFromMenu(page, 'g1');
    await expect.poll(() => svc.heldCount(), poll).toBe(1);
    // while the request is held the record says so: this job may have been billed
    const rec = (await persisted(page)).runs[0];
    expect(rec).toMatchObject({ nodeId: 'g1', workspaceId: 'ws_a', total: 1, status: 'running', label: 'gpt-image-2' });
    expect(rec.jobs).toEqual([
      expect.objectContaining({ promptId: expect.any(String), variantIndex: 0, state: 'running' }),
    ]);
    expect(JSON.stringify(rec)).not.toContain(KEY);
    svc.release();
    await expect.poll(() => running(page), poll).toBe(0);
    const url = (await liveResult(page, 'g1'))[0].items[0].url as string;
    expect(url).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/x\/hold\/img\/\d+\.png$/);
    await expect
      .poll(async () => (await storedNode(page, 'ws_a', 'g1'))?.data?.result?.[0]?.items, poll)
      .toEqual([{ ok: true, url, width: 1024, height: 1024 }]);
    expect(await persisted(page)).toBeNull();
    expect(await told(page)).toContain('✓ 生成完成（1 张）');
    expect(gens()[0].headers.authorization).toBe('Bearer ' + KEY);
    await ctx.close();
  });

  it.each([
    [
      'b64',
      {},
      1,
      { ok: false, error: '上游返回了 Base64，而不是 URL；已拒绝保存，请检查模型或渠道是否支持 response_format=url' },
    ],
    ['status=503', { fallbacks: ['@ok'] }, 2, { ok: true }],
    ['status=401', { fallbacks: ['@ok'] }, 1, { ok: false, errorType: 'auth' }],
  ])('an address answering %s: %o, %i requests', async (words, extra, sent, item) => {
    const ctx = await profile([board('ws_a', [prompt('p1', '猫'), gen('g1')], [{ id: 'e1', from: 'p1', to: 'g1' }])]);
    const service = {
      baseUrl: svc.at(words),
      ...('fallbacks' in extra ? { fallbacks: [svc.at('')] } : {}),
    };
    const page = await open(ctx, service);
    await runFromMenu(page, 'g1');
    await expect.poll(async () => (await liveResult(page, 'g1'))?.[0]?.items?.[0], poll).toMatchObject(item);
    await expect.poll(() => running(page), poll).toBe(0);
    expect(gens()).toHaveLength(sent);
    if (!item.ok) {
      // the failed task is flagged open and the record kept for a retry the user decides on
      const stored = await storedNode(page, 'ws_a', 'g1');
      expect(Object.values(stored.data.failOpen)).toEqual([true]);
      expect(JSON.stringify(stored.data.result)).not.toContain('b64_json');
      expect((await persisted(page)).runs[0].status).toBe('partial-failed');
    }
    await ctx.close();
  });

  it('with concurrency 2 no more than two requests are in flight across three nodes', async () => {
    const nodes = [1, 2, 3].flatMap((k) => [
      prompt('p' + k, '图' + k, 100, k * 700),
      gen('g' + k, 600, k * 700, { variants: 2 }),
    ]);
    const edges = [1, 2, 3].map((k) => ({ id: 'e' + k, from: 'p' + k, to: 'g' + k }));
    const ctx = await profile([board('ws_a', nodes, edges)]);
    const page = await open(ctx, { baseUrl: svc.at('delay=150') }, { generationConcurrency: 2 });
    await page.evaluate(() => (globalThis as any).QVUCanvasView.setViewport({ x: 0, y: 0, scale: 0.4 }));
    for (const k of [1, 2, 3]) await runFromMenu(page, 'g' + k);
    await expect.poll(() => gens().length, poll).toBe(6);
    await expect.poll(() => running(page), poll).toBe(0);
    expect(svc.maxInFlight()).toBe(2);
    for (const k of [1, 2, 3])
      expect((await liveResult(page, 'g' + k)).map((e: Obj) => e.items[0].ok)).toEqual([true, true]);
    await ctx.close();
  });

  it('ending one task aborts exactly its requests in flight; the other task finishes', async () => {
    const nodes = [prompt('pa', '甲', 100, 100), prompt('pb', '乙', 100, 400), gen('g1', 600, 200, { variants: 2 })];
    const edges = [
      { id: 'ea', from: 'pa', to: 'g1' },
      { id: 'eb', from: 'pb', to: 'g1' },
    ];
    const ctx = await profile([board('ws_a', nodes, edges)]);
    const page = await open(ctx, { baseUrl: svc.at('hold') });
    await runFromMenu(page, 'g1');
    await expect.poll(() => svc.heldCount(), poll).toBe(4);
    const taskA = (await persisted(page)).runs[0].jobs[0].promptId as string;
    await page.evaluate((t) => (globalThis as any).QVUWorkbenchLogic.cancelRun('g1', t), taskA);
    expect(await told(page)).toContain('已请求提前结束该任务（2 张在飞，本批其他任务不受影响）');
    svc.release();
    await expect.poll(() => running(page), poll).toBe(0);
    const result = (await liveResult(page, 'g1')) as Obj[];
    const byTask = (ok: boolean) => result.filter((e) => e.items[0].ok === ok).map((e) => e.promptId);
    expect(byTask(false)).toEqual([taskA, taskA]);
    expect(result.filter((e) => e.promptId === taskA).map((e) => e.items[0].error)).toEqual([
      '已手动结束：服务商可能已生成，是否重试由你决定',
      '已手动结束：服务商可能已生成，是否重试由你决定',
    ]);
    expect(byTask(true)).toHaveLength(2);
    // ended in flight: the service may have made them, so a resume will not send them again
    const kept = (await persisted(page)).runs[0];
    expect(kept.status).toBe('partial-failed');
    expect(kept.jobs.filter((j: Obj) => j.promptId === taskA).map((j: Obj) => j.state)).toEqual(['unknown', 'unknown']);
    await ctx.close();
  });

  it('switching boards during a run leaves the results on the first board and marks it finished', async () => {
    const ctx = await profile([
      board('ws_a', [prompt('p1', '猫'), gen('g1')], [{ id: 'e1', from: 'p1', to: 'g1' }]),
      board('ws_b', [prompt('q1', '狗')]),
    ]);
    const page = await open(ctx, { baseUrl: svc.at('hold') });
    await runFromMenu(page, 'g1');
    await expect.poll(() => svc.heldCount(), poll).toBe(1);
    await page.evaluate(() => (globalThis as any).QVUCanvasSave.switchBoard('ws_b'));
    await expect.poll(() => page.evaluate(() => (globalThis as any).QVUBoot.workspace().activeId)).toBe('ws_b');
    svc.release();
    await expect.poll(() => running(page), poll).toBe(0);
    await expect
      .poll(async () => (await storedNode(page, 'ws_a', 'g1'))?.data?.result?.[0]?.items?.[0]?.ok, poll)
      .toBe(true);
    expect((await runState(page)).wsDoneHints).toEqual({ ws_a: 'ok' });
    const live = await page.evaluate(() =>
      (globalThis as any).QVUCanvasView.facade()
        .snapshot()
        .nodes.map((n: any) => n.id),
    );
    expect(live).toEqual(['q1']);
    // the next save of the board open in the background does not take the results away
    await page.evaluate(() => (globalThis as any).QVUCanvasSave.saveNow());
    expect((await storedNode(page, 'ws_a', 'g1')).data.result).toHaveLength(1);
    await page.evaluate(() => (globalThis as any).QVUCanvasSave.switchBoard('ws_a'));
    await expect.poll(async () => (await runState(page)).wsDoneHints).toEqual({});
    expect((await liveResult(page, 'g1'))[0].items[0].ok).toBe(true);
    await ctx.close();
  });

  it('deleting a running node cancels its run, and the node does not come back', async () => {
    const ctx = await profile([board('ws_a', [prompt('p1', '猫'), gen('g1')], [{ id: 'e1', from: 'p1', to: 'g1' }])]);
    const page = await open(ctx, { baseUrl: svc.at('hold') });
    await runFromMenu(page, 'g1');
    await expect.poll(() => svc.heldCount(), poll).toBe(1);
    const b = (await page.locator(card('g1')).boundingBox())!;
    await page.mouse.click(b.x + 40, b.y + 12, { button: 'right' });
    await page.locator('.qvu-ctx-menu .qvu-menu-item', { hasText: '删除该节点' }).click();
    await expect.poll(() => running(page), poll).toBe(0);
    expect((await persisted(page)).runs[0]).toMatchObject({
      status: 'cancelled',
      jobs: [expect.objectContaining({ state: 'cancelled' })],
    });
    svc.release();
    await expect.poll(() => page.evaluate(() => (globalThis as any).QVUCanvasSave.state()), poll).not.toBe('saving');
    expect(await liveResult(page, 'g1')).toBeNull();
    await expect.poll(() => storedNode(page, 'ws_a', 'g1'), poll).toBeNull();
    await ctx.close();
  });

  it('after a reload the banner offers the run; resuming sends only the job that never started', async () => {
    const ctx = await profile([
      board('ws_a', [prompt('p1', '猫'), gen('g1', 600, 200, { variants: 3 })], [{ id: 'e1', from: 'p1', to: 'g1' }]),
    ]);
    const page = await open(ctx, { baseUrl: svc.at('hold') }, { generationConcurrency: 2 });
    await runFromMenu(page, 'g1');
    await expect.poll(() => svc.heldCount(), poll).toBe(2);
    await expect
      .poll(async () => ((await persisted(page))?.runs?.[0]?.jobs ?? []).map((j: Obj) => j.state), poll)
      .toEqual(['running', 'running', 'queued']);
    await page.reload();
    await ready(page);
    const banner = page.locator('[data-testid="qvu-resume-runs"]');
    await expect
      .poll(() => banner.textContent(), poll)
      .toContain('上次生成中断：3 张图未完成（已完成的结果已保留，不会重复扣费）');
    expect(await banner.textContent()).toContain('其中 2 张结果未知（可能已在服务商侧完成），不会自动重提。');
    await page.waitForFunction(() => !document.querySelector('.qvu-splash'));
    svc.release();
    await banner.getByRole('button', { name: '▶ 继续生成（再次计费）' }).click();
    await expect.poll(() => banner.count()).toBe(0);
    await expect.poll(() => svc.heldCount(), poll).toBe(1);
    svc.release();
    await expect.poll(async () => (await liveResult(page, 'g1'))?.length ?? 0, poll).toBe(1);
    await expect.poll(() => running(page), poll).toBe(0);
    expect(gens()).toHaveLength(3);
    expect((await liveResult(page, 'g1'))[0]).toMatchObject({ vi: 2, items: [{ ok: true }] });
    expect(await told(page)).toContain('此前请求仍可能已在服务商侧完成；为避免重复计费，本次不自动重提。');
    await ctx.close();
  });

  const HARD = '已停止等待（超过 25 分钟）：结果未知，服务商可能已生成；是否重试由你决定（重试有重复计费风险）';
  it.each([
    [
      'the stall watchdog ends the run',
      { stallMs: 1500 },
      { status: 'stalled', jobs: ['unknown', 'queued'], vis: [0], sent: 1 },
      '生成卡住已自动结束：2 张未完成（结果未知，可能已在服务商侧生成）。要重试请手动点对应任务卡的「重试」。',
    ],
    [
      'each request passes its hard time-out',
      { hardTimeoutMs: 1000 },
      { status: 'partial-failed', jobs: ['unknown', 'unknown'], vis: [0, 1], sent: 2 },
      '生成失败 2 张（结果未知）：' + HARD.slice(0, 80) + '；' + HARD.slice(0, 80),
    ],
  ])('requests that never answer: %s; their outcome is unknown and the record kept', async (_, limits, want, text) => {
    const ctx = await profile([
      board('ws_a', [prompt('p1', '猫'), gen('g1', 600, 200, { variants: 2 })], [{ id: 'e1', from: 'p1', to: 'g1' }]),
    ]);
    const page = await open(ctx, { baseUrl: svc.at('hold') }, { generationConcurrency: 1 });
    await page.evaluate((l) => (globalThis as any).QVUWorkbenchLogic.setRunLimits(l), limits);
    await runFromMenu(page, 'g1');
    await expect.poll(() => svc.heldCount(), poll).toBe(1);
    await expect.poll(() => running(page), poll).toBe(0);
    expect(await told(page)).toContain(text);
    const rec = (await persisted(page)).runs[0];
    expect(rec.status).toBe(want.status);
    expect(rec.jobs.map((j: Obj) => j.state)).toEqual(want.jobs);
    const result = (await liveResult(page, 'g1')) as Obj[];
    expect(result.map((e) => e.vi)).toEqual(want.vis);
    for (const e of result) expect(e.items).toEqual([{ ok: false, error: HARD, errorType: 'unknown' }]);
    expect(gens()).toHaveLength(want.sent);
    await ctx.close();
  });

  it('a job still waiting for a slot when the watchdog ends its run was never sent: the record keeps it for a resume', async () => {
    const nodes = [
      prompt('p1', '猫', 100, 100),
      gen('g1', 600, 100, { variants: 2 }),
      prompt('p2', '狗', 100, 700),
      gen('g2', 600, 700),
    ];
    const edges = [
      { id: 'e1', from: 'p1', to: 'g1' },
      { id: 'e2', from: 'p2', to: 'g2' },
    ];
    const ctx = await profile([board('ws_a', nodes, edges)]);
    const page = await open(ctx, { baseUrl: svc.at('hold') }, { generationConcurrency: 2 });
    await page.evaluate(() => (globalThis as any).QVUCanvasView.setViewport({ x: 0, y: 0, scale: 0.5 }));
    // g2 holds one of the two slots and never stalls; g1 gets the other, its second job waits
    await runFromMenu(page, 'g2');
    await expect.poll(() => svc.heldCount(), poll).toBe(1);
    await page.evaluate(() => (globalThis as any).QVUWorkbenchLogic.setRunLimits({ stallMs: 1500 }));
    await runFromMenu(page, 'g1');
    await expect.poll(() => svc.heldCount(), poll).toBe(2);
    await expect
      .poll(() => told(page), poll)
      .toContain(
        '生成卡住已自动结束：2 张未完成（结果未知，可能已在服务商侧生成）。要重试请手动点对应任务卡的「重试」。',
      );
    svc.release();
    await expect.poll(() => running(page), poll).toBe(0);
    // the waiting job ends without a request once a slot frees
    await expect.poll(async () => ((await liveResult(page, 'g1')) ?? []).length, poll).toBe(2);
    const rec = (await persisted(page)).runs.find((r: Obj) => r.nodeId === 'g1');
    expect(rec.status).toBe('stalled');
    expect(rec.jobs.map((j: Obj) => j.state)).toEqual(['unknown', 'queued']);
    expect(gens()).toHaveLength(2);
    await ctx.close();
  });

  it('a run whose outcomes are all unknown is not sent again on resume', async () => {
    const tasks = [{ id: 'e1', from: 'p1', to: 'g1' }];
    const jobs = ['running', 'awaiting-result', 'unknown'].map((state, i) => ({
      promptId: 'p1@0',
      variantIndex: i,
      state,
      error: '',
      runId: 'r1',
      retryCount: 0,
    }));
    const ctx = await profile(
      [board('ws_a', [prompt('p1', '猫'), gen('g1', 600, 200, { variants: 3 })], tasks)],
      [{ runId: 'r1', nodeId: 'g1', workspaceId: 'ws_a', status: 'awaiting-result', jobs }],
    );
    const page = await open(ctx);
    const banner = page.locator('[data-testid="qvu-resume-runs"]');
    await expect.poll(() => banner.textContent(), poll).toContain('其中 3 张结果未知');
    await banner.getByRole('button', { name: '知道了' }).click();
    await expect
      .poll(() => told(page), poll)
      .toContain('此前请求仍可能已在服务商侧完成；为避免重复计费，本次不自动重提。');
    expect(await persisted(page)).toBeNull();
    expect(await running(page)).toBe(0);
    expect(gens()).toHaveLength(0);
    await ctx.close();
  });

  it('a run whose board was closed meanwhile writes its results into the stored board', async () => {
    const ctx = await profile([
      board('ws_a', [prompt('p1', '猫'), gen('g1')], [{ id: 'e1', from: 'p1', to: 'g1' }]),
      board('ws_b', [prompt('q1', '狗')]),
    ]);
    const page = await open(ctx, { baseUrl: svc.at('hold') });
    await runFromMenu(page, 'g1');
    await expect.poll(() => svc.heldCount(), poll).toBe(1);
    await page.evaluate(() => (globalThis as any).QVUCanvasSave.switchBoard('ws_b'));
    const closed = await page.evaluate(() => (globalThis as any).QVUCanvasSave.closeBoard('ws_a'));
    expect(closed).toMatchObject({ ok: true });
    svc.release();
    await expect.poll(() => running(page), poll).toBe(0);
    await expect
      .poll(async () => (await storedNode(page, 'ws_a', 'g1'))?.data?.result?.[0]?.items?.[0]?.ok, poll)
      .toBe(true);
    await ctx.close();
  });

  it("a run's results for a board open only in another window survive that window's save of its older copy", async () => {
    const ctx = await profile([
      board('ws_x', [prompt('p1', '猫'), gen('g1', 600, 200, { variants: 2 })], [{ id: 'e1', from: 'p1', to: 'g1' }]),
      board('ws_y', [prompt('q1', '狗')]),
    ]);
    const a = await open(ctx, { baseUrl: svc.at('hold') }, { generationConcurrency: 1 });
    const b = await ctx.newPage();
    await b.goto(served.url + '/');
    await ready(b);
    await runFromMenu(a, 'g1');
    await expect.poll(() => svc.heldCount(), poll).toBe(1);
    // A leaves the board: from now on its results go into A's copy of the list
    await a.evaluate(() => (globalThis as any).QVUCanvasSave.switchBoard('ws_y'));
    expect(await a.evaluate(() => (globalThis as any).QVUCanvasSave.closeBoard('ws_x'))).toMatchObject({ ok: true });
    svc.release();
    const resultsInA = () =>
      a.evaluate(
        () =>
          (globalThis as any).QVUWorkbenchLogic.runWorkspaceNodes('ws_x').find((n: any) => n.id === 'g1')?.data?.result
            ?.length ?? 0,
      );
    await expect.poll(resultsInA, poll).toBe(1);
    await expect.poll(() => svc.heldCount(), poll).toBe(1);
    // B, still showing the board without that result, edits and saves it
    const saved = await b.evaluate(() => {
      const g = globalThis as any;
      g.QVUCanvasView.facade().updateNodes((cur: any[]) =>
        cur.map((x) => (x.id === 'p1' ? { ...x, data: { ...x.data, text: '白猫' } } : x)),
      );
      return g.QVUCanvasSave.saveNow();
    });
    expect(saved).toMatchObject({ ok: true });
    svc.release();
    await expect.poll(() => running(a), poll).toBe(0);
    await expect.poll(async () => (await storedNode(a, 'ws_x', 'p1'))?.data?.text, poll).toBe('白猫');
    await expect
      .poll(async () => ((await storedNode(a, 'ws_x', 'g1'))?.data?.result ?? []).map((e: Obj) => e.vi), poll)
      .toEqual([0, 1]);
    // B takes the stored board over: both results on its canvas
    await expect.poll(async () => ((await liveResult(b, 'g1')) ?? []).length, poll).toBe(2);
    await ctx.close();
  });

  it.each([
    [true, '', [[880, 1318.5]]],
    [false, '', []],
    [true, 'status=500', []],
  ])('sound %s, a run against "%s": the tones started per audio context are %j', async (sound, words, want) => {
    const ctx = await profile([
      board('ws_a', [prompt('p1', '猫'), gen('g1', 600, 200, { variants: 2 })], [{ id: 'e1', from: 'p1', to: 'g1' }]),
    ]);
    // Each audio context the page makes, with the tones started on it.
    await ctx.addInitScript(() => {
      const played: number[][] = ((window as any).__sounds = []);
      const Base = window.AudioContext;
      window.AudioContext = class extends Base {
        constructor(...a: ConstructorParameters<typeof AudioContext>) {
          super(...a);
          const tones: number[] = [];
          played.push(tones);
          const make = this.createOscillator.bind(this);
          this.createOscillator = () => {
            const o = make();
            const start = o.start.bind(o);
            o.start = (when?: number) => {
              tones.push(o.frequency.value);
              start(when);
            };
            return o;
          };
        }
      };
    });
    const page = await open(ctx, { baseUrl: svc.at(words) }, { soundEnabled: sound });
    await runFromMenu(page, 'g1');
    await expect.poll(async () => (await liveResult(page, 'g1'))?.length ?? 0, poll).toBe(2);
    await expect.poll(() => running(page), poll).toBe(0);
    expect(await page.evaluate(() => (globalThis as any).__sounds)).toEqual(want);
    await ctx.close();
  });

  it('a node holding 60 result entries keeps the latest 60 after a run adds one, on screen and stored', async () => {
    const old = Array.from({ length: 60 }, (_, vi) => ({
      promptId: 'old',
      vi,
      at: 1000 + vi,
      items: [{ ok: false, error: '旧' + vi }],
    }));
    const ctx = await profile([
      board('ws_a', [prompt('p1', '猫'), gen('g1', 600, 200, { result: old })], [{ id: 'e1', from: 'p1', to: 'g1' }]),
    ]);
    const page = await open(ctx);
    await runFromMenu(page, 'g1');
    await expect.poll(() => running(page), poll).toBe(0);
    const keys = (list: Obj[]) => list.map((e) => e.promptId + '#' + e.vi);
    const want = [...keys(old.slice(1)), expect.stringMatching(/^(?!old#)/)];
    expect(keys(await liveResult(page, 'g1'))).toEqual(want);
    await expect.poll(async () => keys((await storedNode(page, 'ws_a', 'g1'))?.data?.result ?? []), poll).toEqual(want);
    await ctx.close();
  });

  it('the output node runs every configuration node feeding it, with one notice for all', async () => {
    const nodes = [
      prompt('p1', '猫', 100, 100),
      prompt('p2', '狗', 100, 700),
      gen('g1', 600, 100),
      gen('g2', 600, 700, { variants: 2 }),
      { id: 'o1', type: 'out', x: 1200, y: 300, w: 300, data: {} },
    ];
    const edges = [
      { id: 'e1', from: 'p1', to: 'g1' },
      { id: 'e2', from: 'p2', to: 'g2' },
      { id: 'e3', from: 'g1', to: 'o1' },
      { id: 'e4', from: 'g2', to: 'o1' },
    ];
    const ctx = await profile([board('ws_a', nodes, edges)]);
    const page = await open(ctx);
    await page.evaluate(() => (globalThis as any).QVUWorkbenchLogic.runOutSources('o1'));
    expect(await told(page)).toContain('✓ 出图完成（3 张）');
    expect((await liveResult(page, 'g1')).map((e: Obj) => e.items[0].ok)).toEqual([true]);
    expect((await liveResult(page, 'g2')).map((e: Obj) => e.items[0].ok)).toEqual([true, true]);
    // an output node fed by a run is widened to show its pictures
    const w = await page.evaluate(
      () =>
        (globalThis as any).QVUCanvasView.facade()
          .snapshot()
          .nodes.find((n: any) => n.id === 'o1').w,
    );
    expect(w).toBe(420);
    expect(gens()).toHaveLength(3);
    await ctx.close();
  });
});
