// The configuration and layer node bodies in real Chromium against the fake image service: what the
// model and image panels store, a task's progress and results, the end button once a task stalls,
// and "重试" sending only the failed pictures of its task.
import { afterEach, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { boardReady, boardsContext, type Served, useServiceRig, type FakeService } from './fixture';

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
// A failed test leaves no page behind that could still send requests to the next one.
const opened: BrowserContext[] = [];
afterEach(async () => {
  for (const c of opened.splice(0)) await c.close().catch(() => {});
});

const poll = { timeout: 20_000, interval: 100 };
type Obj = Record<string, any>;
const SHOTS = process.env.QVU_SHOTS_DIR;
const svgUrl = (fill: string, text: string) =>
  'data:image/svg+xml;base64,' +
  Buffer.from(
    `<svg xmlns="http://www.w3.org/2000/svg" width="240" height="180"><rect width="240" height="180" fill="${fill}"/>` +
      `<text x="120" y="100" font-size="40" text-anchor="middle" fill="#fff">${text}</text></svg>`,
  ).toString('base64');

const prompt = (id: string, text: string, y = 160) => ({ id, type: 'prompt', x: 40, y, data: { text } });
const gen = (data: Obj = {}) => ({
  id: 'g1',
  type: 'gen',
  x: 320,
  y: 140,
  data: { model: 'gpt-image-2', provider: 's', keyGroup: 'g', ratio: '1:1', res: '1K', size: '1024x1024', ...data },
});
const link = (from: string, to = 'g1') => ({ id: 'e_' + from + '_' + to, from, to });

const SERVICES = (base: string) => [
  {
    id: 's',
    name: '主服务',
    baseUrl: base,
    keys: [
      { id: 'g', name: '日常', value: 'sk-one-0123456789' },
      { id: 'g2', name: '备用', value: 'sk-two-0123456789' },
    ],
    models: [{ name: 'gpt-image-2', supportsQuality: true }, { name: 'doubao-seedream-4-0' }],
  },
  { id: 't', name: '第二服务', baseUrl: base, keys: [{ id: 'h', name: '夜间', value: 'sk-three-0123456789' }] },
];

async function openBoard(
  nodes: Obj[],
  edges: Obj[],
  opts: { base?: string; canvas?: Obj; hooks?: Obj } = {},
): Promise<Page> {
  const ctx = await boardsContext(browser, [{ id: 'ws_a', name: 'ws_a', nodes, edges, groups: [] }]);
  opened.push(ctx);
  if (opts.hooks) await ctx.addInitScript((h) => ((globalThis as any).__qvuCardTest = h), opts.hooks);
  const page = await ctx.newPage();
  await page.goto(served.url + '/');
  await boardReady(page);
  const r = await page.evaluate(
    ([providers, canvas]) => (globalThis as any).QVUServiceConfig.api('config', { providers, canvas }),
    [SERVICES(opts.base ?? svc.at('')), opts.canvas ?? {}] as const,
  );
  expect(r).toMatchObject({ ok: true });
  await page.evaluate(() => (globalThis as any).QVUCanvasView.setViewport({ x: 40, y: 0, scale: 1 }));
  return page;
}

const card = (id = 'g1') => `.qvu-node[data-node-id="${id}"]`;
const dataOf = (page: Page, id = 'g1') =>
  page.evaluate(
    (n) =>
      (globalThis as any).QVUCanvasView.facade()
        .snapshot()
        .nodes.find((x: any) => x.id === n)?.data ?? null,
    id,
  );
const gens = () => svc.requests.filter((r) => r.method === 'POST' && r.path.endsWith('/images/generations'));
const runKeys = async (page: Page) =>
  (await page.evaluate(() => (globalThis as any).QVUWorkbenchLogic.runState())).running as string[];
const task = (page: Page, n: number) => page.locator(card() + ' .qvu-task').nth(n);

/** The keys whose values differ between two data records, with their new values. */
function changed(before: Obj, after: Obj): Obj {
  const out: Obj = {};
  for (const k of new Set([...Object.keys(before), ...Object.keys(after)]))
    if (JSON.stringify(before[k]) !== JSON.stringify(after[k])) out[k] = after[k];
  return out;
}

/** Switches the theme through the top bar's button, as a user does (the palette follows the mode). */
async function theme(page: Page, dark: boolean): Promise<void> {
  for (let i = 0; i < 3; i++) {
    if ((await page.evaluate(() => document.documentElement.classList.contains('theme-dark'))) === dark) return;
    await page.locator('button[title="切换主题样式"]').click();
  }
}

/** A screenshot for review; `reopen` brings back a panel the theme button's press closed. */
async function shot(page: Page, name: string, dark = false, reopen?: () => Promise<unknown>): Promise<void> {
  if (!SHOTS) return;
  await theme(page, dark);
  if (dark && reopen) await reopen();
  await page.screenshot({ path: `${SHOTS}/${name}-${dark ? 'dark' : 'light'}.png` });
  await theme(page, false);
}

describe('configuration node body', () => {
  it('each pick of the model and image panels stores exactly its fields, one undo step each', async () => {
    const page = await openBoard([prompt('p1', '一只猫'), gen()], [link('p1')]);
    await page.waitForSelector(card() + ' .qvu-gc-modelbtn');
    const model = page.locator(card() + ' .qvu-gc-modelbtn');
    const summary = page.locator(card() + ' .qvu-gc-summary');
    await expect.poll(() => summary.textContent(), poll).toBe('1:1 方形 · 1K · 自动');
    const modelPanel = async () => {
      if (!(await page.locator('.qvu-gc-model').count())) await model.click();
      return page.locator('.qvu-gc-model');
    };
    const imagePanel = async () => {
      if (!(await page.locator('.qvu-gc-image').count())) await summary.click();
      return page.locator('.qvu-gc-image');
    };
    const width = async (w: string) => {
      const p = await imagePanel();
      await p.getByLabel('宽').fill(w);
      await p.getByLabel('宽').press('Enter');
    };
    const chip = (sec: string, name: string) => async () =>
      (await imagePanel()).locator(`[data-sec="${sec}"] .qvu-chip`).getByText(name, { exact: true }).click();
    const rows: [string, () => Promise<unknown>, Obj][] = [
      [
        'service',
        async () => (await modelPanel()).getByLabel('服务商').selectOption('t'),
        { provider: 't', keyGroup: 'h' },
      ],
      [
        'service back',
        async () => (await modelPanel()).getByLabel('服务商').selectOption('s'),
        { provider: 's', keyGroup: 'g' },
      ],
      ['key group', async () => (await modelPanel()).getByLabel('分组').selectOption('g2'), { keyGroup: 'g2' }],
      [
        'model',
        async () => (await modelPanel()).locator('.qvu-gc-model-btn', { hasText: 'doubao-seedream-4-0' }).click(),
        { model: 'doubao-seedream-4-0' },
      ],
      [
        'model back',
        async () => (await modelPanel()).locator('.qvu-gc-model-btn', { hasText: /^gpt-image-2/ }).click(),
        { model: 'gpt-image-2' },
      ],
      ['quality', chip('quality', '高清'), { quality: 'high' }],
      ['tier', chip('res', '2K'), { res: '2K', size: '2048x2048' }],
      ['ratio', chip('ratio', '16:9'), { ratio: '16:9', size: '2048x1152', custom: false }],
      ['align', async () => (await imagePanel()).getByText('16 倍数对齐').click(), { align16: true }],
      ['hand size', () => width('1000'), { custom: true, customSize: '1008x1152', size: '1008x1152' }],
      ['auto', chip('res', '自动'), { ratio: 'auto', size: 'auto', custom: false, customSize: '' }],
    ];
    const hist = (op: 'flush' | 'undo' | 'redo') =>
      page.evaluate((o) => {
        const v = (globalThis as any).QVUCanvasView;
        if (o === 'flush') v.history().history.flushPending();
        else if (o === 'undo') v.undo();
        else v.redo();
      }, op);
    // Every edit of the node's data goes through the history's update: record what each pick hands it.
    await page.evaluate(() => {
      const h = (globalThis as any).QVUCanvasView.history();
      const orig = h.updateNode;
      const seen: unknown[] = ((window as any).__patches = []);
      h.updateNode = (id: string, patch: unknown, o: unknown) => {
        seen.push(JSON.parse(JSON.stringify(patch)));
        return orig.call(h, id, patch, o);
      };
    });
    const patches = () => page.evaluate(() => (window as any).__patches.splice(0) as Obj[]);
    for (const [name, act, want] of rows) {
      const before = await dataOf(page);
      await act();
      await expect.poll(async () => changed(before, await dataOf(page)), { ...poll, message: name }).not.toEqual({});
      expect(await patches(), name).toEqual([want]);
      // One step back undoes the pick whole, one forward brings it back.
      const after = await dataOf(page);
      await hist('flush');
      await hist('undo');
      await expect
        .poll(async () => changed(before, await dataOf(page)), { ...poll, message: name + ' undo' })
        .toEqual({});
      await hist('redo');
      await expect
        .poll(async () => changed(after, await dataOf(page)), { ...poll, message: name + ' redo' })
        .toEqual({});
    }
    // Picking a model closed its panel; the summary follows the data.
    expect(await page.locator('.qvu-gc-model').count()).toBe(0);
    await expect.poll(() => summary.textContent(), poll).toBe('自动 · 自动 · 高清');
  });

  it('the detached background palette previews on hover and stores the picked colour', async () => {
    const page = await openBoard([gen()], []);
    await page.evaluate(() => {
      const seen: string[] = ((window as any).__bg = []);
      (globalThis as any).QVUUIGenConfigPanel.openNodeBgPalette({
        anchorRect: { left: 400, top: 300, bottom: 320, width: 40 },
        current: 'cyan',
        onPick: (k: string) => seen.push('pick:' + k),
        onPreview: (k: string) => seen.push('preview:' + k),
        onPreviewEnd: () => seen.push('end'),
      });
    });
    const swatches = page.locator('.qvu-bg-swatches .qvu-bg-swatch');
    await expect.poll(() => swatches.count(), poll).toBe(8);
    await expect(page.locator('.qvu-bg-swatch.qvu-on').getAttribute('title')).resolves.toBe('青');
    await page.locator('.qvu-bg-swatch[title="橙"]').hover();
    await page.locator('.qvu-bg-swatch[title="橙"]').click();
    await expect.poll(() => swatches.count(), poll).toBe(0);
    const seen = await page.evaluate(() => (window as any).__bg as string[]);
    expect(seen).toContain('preview:orange');
    expect(seen.filter((x) => x.startsWith('pick:'))).toEqual(['pick:orange']);
    expect(seen.at(-1)).toBe('end');
  });

  it('a task shows its progress while its request is held, asks before ending, then shows its pictures', async () => {
    const page = await openBoard(
      [prompt('p1', '一只在窗台上晒太阳的橘猫', 140), prompt('p2', '雨夜的霓虹街道', 400), gen({ taskVariants: {} })],
      [link('p1'), link('p2')],
      { base: svc.at('hold') },
    );
    await expect.poll(() => page.locator(card() + ' .qvu-task').count(), poll).toBe(2);
    await expect(page.locator(card() + ' .qvu-gen-bulk-text').textContent()).resolves.toBe('批量管理 · 已开启 2/2');
    await task(page, 0).locator('.qvu-task-count').selectOption('2');
    await task(page, 0).locator('.qvu-task-run').click();
    await expect.poll(() => svc.heldCount(), poll).toBe(2);
    await expect.poll(() => task(page, 0).locator('.qvu-task-timer').textContent(), poll).toMatch(/^0\/2/);
    await expect.poll(() => task(page, 0).locator('.qvu-task-wait').textContent(), poll).toBe('等待');
    // The other task may run on its own meanwhile; the waiting one asks before it ends.
    await expect(task(page, 1).locator('.qvu-task-run').isDisabled()).resolves.toBe(false);
    await task(page, 0).locator('.qvu-task-wait').click();
    await expect.poll(() => page.locator('.qvu-confirm-title').textContent(), poll).toBe('提前结束任务');
    await shot(page, 'gen-running');
    await page.locator('.qvu-confirm button', { hasText: '取消' }).click();
    expect(await runKeys(page)).toHaveLength(1);
    svc.release();
    await expect.poll(() => page.locator(card() + ' .qvu-gen-shot img').count(), poll).toBe(2);
    await expect.poll(() => task(page, 0).locator('.qvu-task-timer').textContent(), poll).toMatch(/^2 张 · \d+s$/);
    await expect
      .poll(
        () =>
          page
            .locator(card() + ' .qvu-gen-shot figcaption')
            .first()
            .textContent(),
        poll,
      )
      .toBe('1024×1024');
    await page.locator(card() + ' .qvu-gc-summary').click();
    await shot(page, 'gen-results-image-panel');
    await shot(page, 'gen-results-image-panel', true, () => page.locator(card() + ' .qvu-gc-summary').click());
    await page.keyboard.press('Escape');
    if (!(await page.locator('.qvu-gc-model').count())) await page.locator(card() + ' .qvu-gc-modelbtn').click();
    await shot(page, 'gen-model-panel');
    await shot(page, 'gen-model-panel', true, () => page.locator(card() + ' .qvu-gc-modelbtn').click());
  });

  it('a task without progress for the stall threshold offers "结束", which ends only that task', async () => {
    const page = await openBoard([prompt('p1', '山间小屋'), gen()], [link('p1')], {
      base: svc.at('hold'),
      canvas: { taskStallEndMs: 1000 },
    });
    await task(page, 0).locator('.qvu-task-run').click();
    await expect.poll(() => svc.heldCount(), poll).toBe(1);
    const end = task(page, 0).locator('.qvu-task-end');
    await expect.poll(() => end.count(), poll).toBe(1);
    expect(await end.getAttribute('title')).toMatch(/^已 0 分钟没有新进展：点此提前结束该任务/);
    await end.click();
    await expect.poll(() => runKeys(page), poll).toEqual([]);
    const items = (await dataOf(page)).result[0].items;
    expect(items).toEqual([
      expect.objectContaining({ ok: false, error: '已手动结束：服务商可能已生成，是否重试由你决定' }),
    ]);
    // The failure is listed under its tag, and the list stays open across renders through the node's data.
    await expect.poll(() => task(page, 0).locator('.qvu-task-retry').count(), poll).toBe(1);
    const toggle = task(page, 0).locator('.qvu-task-errtoggle');
    if ((await toggle.textContent())?.startsWith('⚠')) await toggle.click();
    await expect
      .poll(async () => (await dataOf(page)).failOpen, poll)
      .toEqual({ [(await dataOf(page)).result[0].promptId]: true });
    await expect(task(page, 0).locator('.qvu-task-err').textContent()).resolves.toBe(
      '[已结束] 已手动结束：服务商可能已生成，是否重试由你决定',
    );
  });

  it('"重试" sends again only the failed pictures of its own task', async () => {
    const page = await openBoard(
      [prompt('p1', '海边灯塔', 140), prompt('p2', '沙漠驼队', 400), gen({ taskVariants: {} })],
      [link('p1'), link('p2')],
    );
    await expect.poll(() => page.locator(card() + ' .qvu-task').count(), poll).toBe(2);
    await task(page, 0).locator('.qvu-task-count').selectOption('3');
    svc.script({ match: { method: 'POST' }, times: 1, status: 400, error: 'invalid prompt for test' });
    await task(page, 0).locator('.qvu-task-run').click();
    await expect.poll(() => runKeys(page), poll).toEqual([]);
    await task(page, 1).locator('.qvu-task-run').click();
    await expect.poll(async () => ((await dataOf(page)).result ?? []).length, poll).toBe(4);
    await expect.poll(() => runKeys(page), poll).toEqual([]);
    const before = (await dataOf(page)).result as Obj[];
    const failed = before.filter((e) => e.items.some((i: Obj) => !i.ok));
    expect(failed).toHaveLength(1);
    const sent = gens().length;
    await expect.poll(() => task(page, 1).locator('.qvu-task-retry').count(), poll).toBe(0);
    await task(page, 0).locator('.qvu-task-retry').click();
    const key = (e: Obj) => e.promptId + '#' + e.vi;
    const entryOf = async (k: string) => ((await dataOf(page)).result as Obj[]).find((x) => key(x) === k);
    await expect.poll(async () => (await entryOf(key(failed[0])))?.items[0].ok, poll).toBe(true);
    await expect.poll(() => runKeys(page), poll).toEqual([]);
    await expect.poll(() => task(page, 0).locator('.qvu-task-retry').count(), poll).toBe(0);
    expect(gens().length - sent).toBe(1);
    expect((gens().at(-1)!.body as Obj).prompt).toBe('海边灯塔');
    const after = (await dataOf(page)).result as Obj[];
    // Only the failed entry was replaced; the others kept their time.
    for (const e of before) if (key(e) !== key(failed[0])) expect(after.find((x) => key(x) === key(e))?.at).toBe(e.at);
    expect(after.find((x) => key(x) === key(failed[0]))!.items[0].ok).toBe(true);
  });
});

describe('configuration and output cards around a run', () => {
  it('a run redraws its own configuration and output cards, never another pair', async () => {
    const pair = (k: string, y: number) => [
      prompt('p' + k, k === 'A' ? '晨雾中的古桥' : '雪山下的湖', y + 20),
      { ...gen(), id: 'g' + k, x: 380, y },
      { id: 'o' + k, type: 'out', x: 820, y, w: 420, data: {} },
    ];
    const page = await openBoard(
      [...pair('A', 40), ...pair('B', 480)],
      [link('pA', 'gA'), link('gA', 'oA'), link('pB', 'gB'), link('gB', 'oB')],
      { base: svc.at('hold'), hooks: { cardRenders: {}, bodyRenders: {} } },
    );
    await expect.poll(() => page.locator('.qvu-task').count(), poll).toBe(2);
    const counts = () =>
      page.evaluate(() => {
        const t = (globalThis as any).__qvuCardTest;
        return { cards: Object.keys(t.cardRenders).sort(), bodies: Object.keys(t.bodyRenders).sort() };
      });
    await page.evaluate(() => {
      const t = (globalThis as any).__qvuCardTest;
      t.cardRenders = {};
      t.bodyRenders = {};
    });
    await page.locator(card('gA') + ' .qvu-task-run').click();
    await expect.poll(() => svc.heldCount(), poll).toBe(1);
    // The output card follows its source's progress, second by second.
    const line = page.locator(card('oA') + ' .qvu-out-progress');
    await expect
      .poll(() => line.textContent(), poll)
      .toMatch(/^生成中 · 1 组 · 共 1 张 · 已完成 0 张 · 剩余 1 张 · 已等 [2-9] 秒$/);
    svc.release();
    await expect.poll(() => page.locator(card('oA') + ' .qvu-out-item').count(), poll).toBe(1);
    await expect.poll(() => runKeys(page), poll).toEqual([]);
    const c = await counts();
    expect(c.cards.filter((id) => id.endsWith('B'))).toEqual([]);
    expect(c.bodies).toEqual(['gA', 'oA']);
  });

  it('a folded configuration card keeps its settings and one line, and unfolds again', async () => {
    const entry = (promptId: string, fill: string) => ({
      promptId,
      vi: 0,
      at: 1,
      label: promptId,
      items: [{ ok: true, url: svgUrl(fill, promptId), width: 240, height: 180 }],
    });
    const page = await openBoard(
      [
        prompt('p1', '一只猫', 140),
        prompt('p2', '一只狗', 400),
        gen({ result: [entry('p1', '#2b6cb0'), entry('p2', '#c05621')], taskActive: { p2: false } }),
      ],
      [link('p1'), link('p2')],
    );
    const c = page.locator(card());
    await expect.poll(() => c.locator('.qvu-gen-shot').count(), poll).toBe(2);
    const open = (await c.boundingBox())!;
    await shot(page, 'gen-unfolded');
    await shot(page, 'gen-unfolded', true);
    const fold = c.locator('.qvu-gen-fold');
    expect(await fold.getAttribute('title')).toBe('收起任务与结果');
    await fold.click();
    await expect.poll(async () => (await dataOf(page)).collapsed, poll).toBe(true);
    await expect.poll(() => c.locator('.qvu-gen-foldline').textContent(), poll).toBe('2 个任务 · 已开启 1 · 结果 2 张');
    expect(await c.locator('.qvu-task, .qvu-gen-shot, .qvu-gen-bulk').count()).toBe(0);
    expect(await c.locator('.qvu-gc-modelbtn').count()).toBe(1);
    expect(await fold.getAttribute('title')).toBe('展开任务与结果');
    const folded = (await c.boundingBox())!;
    expect(folded.height).toBeLessThan(open.height / 2);
    expect(folded.height).toBeGreaterThanOrEqual(56);
    // The edge into the card follows its new height: the link ends at the card's middle.
    await shot(page, 'gen-folded');
    await shot(page, 'gen-folded', true);
    // One step back unfolds it; the line itself unfolds it too.
    await page.evaluate(() => (globalThis as any).QVUCanvasView.undo());
    await expect.poll(() => c.locator('.qvu-task').count(), poll).toBe(2);
    await fold.click();
    await expect.poll(() => c.locator('.qvu-gen-foldline').count(), poll).toBe(1);
    await c.locator('.qvu-gen-foldline').click();
    await expect.poll(async () => (await dataOf(page)).collapsed, poll).toBe(false);
    await expect.poll(() => c.locator('.qvu-gen-shot').count(), poll).toBe(2);
  });

  it('a result picture dragged onto the canvas becomes a reference node at the drop point', async () => {
    const page = await openBoard([prompt('p1', '海边灯塔'), gen()], [link('p1')]);
    await task(page, 0).locator('.qvu-task-run').click();
    const shotEl = page.locator(card() + ' .qvu-gen-shot');
    await expect.poll(() => shotEl.count(), poll).toBe(1);
    const url = (await dataOf(page)).result[0].items[0].url as string;
    expect(url).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/.*\.png$/);
    // Until the gallery holds its copy a drop takes the address; wait for the copy.
    await expect
      .poll(
        () =>
          page.evaluate(async () => {
            const r = await (globalThis as any).QVUServiceConfig.api('outputs');
            return (r.files as { orig?: string }[]).filter((f) => f.orig === 'ok').length;
          }),
        poll,
      )
      .toBe(1);
    const from = (await shotEl.boundingBox())!;
    const to = { x: 1100, y: 620 };
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++)
      await page.mouse.move(
        from.x + from.width / 2 + ((to.x - from.x - from.width / 2) * i) / 10,
        from.y + from.height / 2 + ((to.y - from.y - from.height / 2) * i) / 10,
      );
    await page.mouse.up();
    const refs = () =>
      page.evaluate(() =>
        (globalThis as any).QVUCanvasView.facade()
          .snapshot()
          .nodes.filter((n: any) => n.type === 'ref'),
      );
    await expect.poll(async () => (await refs()).length, poll).toBe(1);
    const [ref] = await refs();
    // The run kept a copy of the picture in the gallery: the new node takes that copy, not the address.
    expect(ref.data).toMatchObject({
      url: { __blob: expect.any(String) },
      data: null,
      localName: null,
      name: '参考图',
    });
    await expect
      .poll(
        () =>
          page
            .locator(card(ref.id) + ' .qvu-ref-pic img')
            .evaluate((i) => (i as HTMLImageElement).complete && (i as HTMLImageElement).naturalWidth),
        poll,
      )
      .toBe(1024);
    // The drop point in world units, less the offsets of a dropped picture.
    const at = await page.evaluate(
      ([x, y]) => {
        const r = document.querySelector('.qvu-canvas')!.getBoundingClientRect();
        const v = (globalThis as any).QVUCanvasView.viewport();
        return { x: Math.round((x - r.left - v.x) / v.scale - 132), y: Math.round((y - r.top - v.y) / v.scale - 20) };
      },
      [to.x, to.y],
    );
    expect({ x: ref.x, y: ref.y }).toEqual(at);
    // The card itself stayed where it was: the press belonged to the picture.
    expect(
      (
        await page.evaluate(() =>
          (globalThis as any).QVUCanvasView.facade()
            .snapshot()
            .nodes.find((n: any) => n.id === 'g1'),
        )
      ).x,
    ).toBe(320);
    expect(await page.evaluate(() => (globalThis as any).QVUCanvasView.selection())).toEqual([ref.id]);
  });
});

describe('layer node body', () => {
  it('shows its list, estimate and picture state, and stores a typed region', async () => {
    const layer = {
      id: 'L',
      type: 'layer',
      x: 320,
      y: 120,
      data: {
        model: 'doubao-seedream-5-0-pro-260628',
        provider: 's',
        keyGroup: 'g',
        sizeParam: '2K',
        layers: [
          { id: 'L1', name: '背景', bbox: null },
          { id: 'L2', name: '', bbox: null },
          { id: 'L3', name: '文字', bbox: null },
        ],
        result: [
          {
            promptId: 'layers',
            label: '图层（2 张）',
            items: [
              { ok: true, url: svgUrl('#2b6cb0', '文字'), zIndex: 1, name: '文字', size: '2368x1776' },
              { ok: true, url: svgUrl('#c05621', '底'), zIndex: 0, name: '底层合成图', size: '2368x1776' },
            ],
          },
        ],
      },
    };
    const ref = {
      id: 'r1',
      type: 'ref',
      x: 40,
      y: 140,
      data: { url: '', data: svgUrl('#6b8e23', '图'), name: 'a.svg' },
    };
    const page = await openBoard([ref, layer], [{ id: 'e1', from: 'r1', to: 'L' }]);
    const c = card('L');
    await page.waitForSelector(c + ' .qvu-layer-row');
    await expect(page.locator(c + ' .qvu-layer-estimate').textContent()).resolves.toBe(
      '预计 3 张 × ¥0.30 ≈ ¥0.90（含 1 张底层合成图；按实际返回张数结算）',
    );
    await expect(page.locator(c + ' .qvu-layer-results-h').textContent()).resolves.toBe('结果 2 张（自底层向上）');
    await expect(page.locator(c + ' .qvu-layer-item-meta').allTextContents()).resolves.toEqual([
      'z=0 · 2368x1776',
      'z=1 · 2368x1776',
    ]);
    const box = page.locator(c + ' .qvu-layer-row[data-layer-id="L3"] .qvu-layer-box');
    await box.fill('10, 20 30 40');
    await box.press('Enter');
    await expect.poll(async () => (await dataOf(page, 'L')).layers[2].bbox, poll).toEqual([10, 20, 30, 40]);
    await box.fill('1 2 3');
    await box.press('Enter');
    await expect.poll(() => page.locator(c + ' .qvu-layer-err').count(), poll).toBe(1);
    expect((await dataOf(page, 'L')).layers[2].bbox).toEqual([10, 20, 30, 40]);
    await expect(page.locator(c + ' .qvu-layer-prompt').textContent()).resolves.toBe(
      '将图片进行精确图层分离：背景，文字 <bbox>10 20 30 40</bbox>。',
    );
    await page.locator(c + ' .qvu-chip', { hasText: 'UI 稿' }).click();
    await expect
      .poll(async () => (await dataOf(page, 'L')).layers.map((l: Obj) => l.name), poll)
      .toEqual(['背景层', '组件层', '文字层', '图标层']);
    await shot(page, 'layer');
    await shot(page, 'layer', true);
  });
});
