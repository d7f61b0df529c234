// The large prompt editor, the rename dialog and the selection float bar, driven in real Chromium.
import { describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { newContext, openApp, type Served, useWebRig } from './fixture';

let served: Served;
let browser: Browser;
useWebRig((s, b) => {
  served = s;
  browser = b;
});

type N = { id: string; type: string; x: number; y: number; data: Record<string, unknown> };
const T = { timeout: 20_000, polling: 50 } as const;
const SHOTS = process.env.QVU_SHOTS_DIR;

async function profile(): Promise<BrowserContext> {
  return newContext(browser, {
    viewport: { width: 1280, height: 800 },
    permissions: ['clipboard-read', 'clipboard-write'],
  });
}

async function openCanvas(ctx: BrowserContext, nodes: N[]): Promise<Page> {
  const page = await openApp(ctx, served.url);
  await page.waitForFunction(
    () => (globalThis as any).QVUCanvasView?.isMounted() && document.documentElement.dataset.qvuBoot === 'loaded',
    null,
    T,
  );
  await page.evaluate(async (nodes) => {
    const V = (globalThis as any).QVUCanvasView;
    V.openBoard({ id: V.activeBoardId(), nodes, edges: [], groups: [] });
    V.setViewport({ x: 0, y: 0, scale: 1 });
  }, nodes);
  await page.waitForFunction((n) => document.querySelectorAll('.qvu-node').length >= n, nodes.length, T);
  return page;
}

const nodeData = (page: Page, id: string) =>
  page.evaluate(
    (id) =>
      (globalThis as any).QVUCanvasView.facade()
        .snapshot()
        .nodes.find((n: N) => n.id === id)?.data ?? null,
    id,
  );

/** Selects the node by a press on its title bar. */
async function pick(page: Page, id: string): Promise<void> {
  await page.locator(`.qvu-node[data-node-id="${id}"] .qvu-node-head`).click();
  await page.waitForFunction((id) => (globalThis as any).QVUCanvasView.selection().join() === id, id, T);
}

async function openEditor(page: Page, id: string): Promise<void> {
  await pick(page, id);
  await page.locator('.qvu-floatbar button', { hasText: '放大编辑' }).click();
  await page.waitForSelector('.qvu-pe-area');
}

const PROMPT: N = { id: 'p', type: 'prompt', x: 200, y: 260, data: { text: '' } };

describe('large prompt editor', () => {
  it('shows every construct formatted and stores the same text when closed', async () => {
    const page = await openCanvas(await profile(), [PROMPT]);
    const texts = [
      '# 标题一',
      '## 标题二\n### 标题三',
      '正文 **加粗** 与 *斜体* 和 ~~删除~~',
      '***粗斜***',
      '- 一\n  - 二\n    - 三\n      - 四\n        - 五\n          - 六',
      '1. 第一\n2. 第二\n  1) 子项\n3. 第三',
      '* 星号\n+ 加号',
      '上\n---\n下',
      '段落\n\n隔一行',
      '# **重点** 标题\n- *斜* ~~删~~',
    ];
    // Every way of closing stores the text.
    const closers: ((page: Page) => Promise<void>)[] = [
      (page) => page.locator('.qvu-pe-close').click(),
      (page) => page.keyboard.press('Escape'),
      (page) => page.mouse.click(8, 790),
      (page) => page.keyboard.press('ControlOrMeta+Enter'),
    ];
    for (const [i, text] of texts.entries()) {
      await page.evaluate((text) => {
        const V = (globalThis as any).QVUCanvasView;
        const g = V.facade().snapshot();
        V.facade().updateNodes(g.nodes.map((n: N) => (n.id === 'p' ? { ...n, data: { ...n.data, text } } : n)));
      }, text);
      await openEditor(page, 'p');
      // Marks are elements, not signs in the text.
      const shown = await page.locator('.qvu-pe-area').evaluate((el) => el.textContent);
      expect(shown).not.toMatch(/\*\*|~~|^#/);
      await closers[i % closers.length](page);
      await page.waitForSelector('.qvu-pe-area', { state: 'detached' });
      expect((await nodeData(page, 'p'))?.text).toBe(text);
    }
    // One of them drawn: heading, nested list and bold as their elements.
    await page.evaluate(() => {
      const V = (globalThis as any).QVUCanvasView;
      const g = V.facade().snapshot();
      V.facade().updateNodes(
        g.nodes.map((n: N) => (n.id === 'p' ? { ...n, data: { ...n.data, text: '# T\n- a\n  - **b**' } } : n)),
      );
    });
    await openEditor(page, 'p');
    const tree = await page
      .locator('.qvu-pe-area')
      .evaluate((el) =>
        [...el.children].map((c) => `${c.tagName}:${(c as HTMLElement).dataset.depth ?? ''}:${c.innerHTML}`),
      );
    expect(tree).toEqual(['H1::T', 'DIV:0:a', 'DIV:1:<strong>b</strong>']);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.qvu-pe-area', { state: 'detached' });
    await page.context().close();
  });

  it('formats from its toolbar and keys, undoes its own steps, and stores one history step on close', async () => {
    const page = await openCanvas(await profile(), [{ ...PROMPT, data: { text: '旧文' } }]);
    await openEditor(page, 'p');
    const area = page.locator('.qvu-pe-area');
    await page.keyboard.press('Enter');
    await page.keyboard.type('新行');
    await page.locator('.qvu-pe-btn', { hasText: 'H2' }).click();
    await page.keyboard.press('Enter');
    await page.locator('.qvu-pe-btn', { hasText: '列表' }).click();
    await page.keyboard.type('项');
    await page.keyboard.press('Tab');
    const md = () =>
      area.evaluate((el) => [...el.children].map((c) => c.tagName + ((c as HTMLElement).dataset.depth ?? '')));
    expect(await md()).toEqual(['DIV', 'H2', 'DIV1']);
    await page.keyboard.press('Shift+Tab');
    expect(await md()).toEqual(['DIV', 'H2', 'DIV0']);
    // Bold over a selection, by the key.
    await page.keyboard.down('Shift');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.up('Shift');
    await page.keyboard.press('ControlOrMeta+b');
    await page.waitForSelector('.qvu-pe-area strong');
    // Undo walks back: the bold, then the outdent, then the indent.
    await page.keyboard.press('ControlOrMeta+z');
    await page.waitForSelector('.qvu-pe-area strong', { state: 'detached' });
    await page.keyboard.press('ControlOrMeta+z');
    expect(await md()).toEqual(['DIV', 'H2', 'DIV1']);
    await page.keyboard.press('ControlOrMeta+y');
    expect(await md()).toEqual(['DIV', 'H2', 'DIV0']);
    await page.keyboard.press('ControlOrMeta+Shift+z');
    await page.waitForSelector('.qvu-pe-area strong');
    await page.keyboard.press('ControlOrMeta+Enter');
    await page.waitForSelector('.qvu-pe-area', { state: 'detached' });
    expect((await nodeData(page, 'p'))?.text).toBe('旧文\n## 新行\n- **项**');
    // The canvas's own undo takes the whole edit back in one step.
    await page.mouse.click(900, 700);
    await page.keyboard.press('ControlOrMeta+z');
    await page.waitForFunction(
      () =>
        (globalThis as any).QVUCanvasView.facade()
          .snapshot()
          .nodes.find((n: N) => n.id === 'p')?.data.text === '旧文',
      null,
      T,
    );
    await page.context().close();
  });

  it('turns typed signs into formatting once the caret leaves their line', async () => {
    const page = await openCanvas(await profile(), [PROMPT]);
    await openEditor(page, 'p');
    await page.keyboard.type('- 列表项');
    // A list sign is taken at once.
    await page.waitForSelector('.qvu-pe-area .qvu-md-li');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    await page.keyboard.type('a **b** c');
    expect(await page.locator('.qvu-pe-area strong').count()).toBe(0);
    await page.keyboard.press('Enter');
    await page.keyboard.type('-----');
    await page.keyboard.press('Enter');
    await page.keyboard.type('尾');
    await page.waitForSelector('.qvu-pe-area strong');
    expect(await page.locator('.qvu-pe-area strong').textContent()).toBe('b');
    expect(await page.locator('.qvu-pe-area hr').count()).toBe(1);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.qvu-pe-area', { state: 'detached' });
    expect((await nodeData(page, 'p'))?.text).toBe('- 列表项\na **b** c\n-----\n尾');
    await page.context().close();
  });

  it('pastes plain text only and shows markup in a prompt as text', async () => {
    const page = await openCanvas(await profile(), [
      { ...PROMPT, data: { text: '<img src=x onerror="window.__hit=1"> **粗**' } },
    ]);
    await openEditor(page, 'p');
    expect(await page.locator('.qvu-pe-area img').count()).toBe(0);
    expect(await page.locator('.qvu-pe-area').textContent()).toBe('<img src=x onerror="window.__hit=1"> 粗');
    // An HTML-only clipboard item from another page.
    await page.evaluate(async () => {
      const html = '<b>甲</b><img src=x onerror="window.__hit=2"><script>window.__hit=3</script>乙';
      await navigator.clipboard.write([new ClipboardItem({ 'text/html': new Blob([html], { type: 'text/html' }) })]);
    });
    await page.locator('.qvu-pe-area').focus();
    await page.keyboard.press('End');
    await page.keyboard.press('ControlOrMeta+v');
    await page.waitForFunction(() => document.querySelector('.qvu-pe-area')?.textContent?.endsWith('甲乙'), null, T);
    expect(await page.locator('.qvu-pe-area img, .qvu-pe-area b, .qvu-pe-area script').count()).toBe(0);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.qvu-pe-area', { state: 'detached' });
    // Typed at the end of the bold run, the text joins it.
    expect((await nodeData(page, 'p'))?.text).toBe('<img src=x onerror="window.__hit=1"> **粗甲乙**');
    expect(await page.evaluate(() => (globalThis as any).__hit ?? null)).toBeNull();
    await page.context().close();
  });
});

describe('rename dialog and float bar', () => {
  it('renames a node through the dialog: proposal selected, empty refused, trimmed title stored', async () => {
    const page = await openCanvas(await profile(), [PROMPT]);
    await pick(page, 'p');
    await page.locator('.qvu-floatbar button', { hasText: '改名' }).click();
    const input = page.locator('.qvu-ask input');
    await expect.poll(() => input.inputValue()).toBe('提示词');
    expect(await page.locator('.qvu-ask-title').textContent()).toBe('重命名节点');
    expect(await input.getAttribute('placeholder')).toBe('节点标题');
    expect(await input.evaluate((el: HTMLInputElement) => [el.selectionStart, el.selectionEnd])).toEqual([0, 3]);
    await page.keyboard.press('Space');
    await page.keyboard.press('Enter');
    // Only blanks: nothing is submitted.
    expect(await page.locator('.qvu-ask').count()).toBe(1);
    expect(await page.locator('.qvu-ask-ok').isDisabled()).toBe(true);
    await input.fill('  猫咪海报 ');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.qvu-ask', { state: 'detached' });
    expect((await nodeData(page, 'p'))?.title).toBe('猫咪海报');
    await page.context().close();
  });

  it('stands above the selected card, follows the view, and its delete removes the node', async () => {
    const page = await openCanvas(await profile(), [PROMPT, { ...PROMPT, id: 'q', x: 600 }]);
    await pick(page, 'p');
    const bar = page.locator('.qvu-floatbar');
    const head = page.locator('.qvu-node[data-node-id="p"] .qvu-node-head');
    const above = async () => {
      const b = (await bar.boundingBox())!;
      const h = (await head.boundingBox())!;
      return { gap: h.y - (b.y + b.height), centre: b.x + b.width / 2 - (h.x + h.width / 2) };
    };
    const a = await above();
    expect(a.gap).toBeGreaterThan(0);
    expect(a.gap).toBeLessThan(12);
    expect(Math.abs(a.centre)).toBeLessThan(2);
    // A press on the bar stays on the bar: the selection holds.
    const b0 = (await bar.boundingBox())!;
    await page.mouse.click(b0.x + 2, b0.y + b0.height / 2);
    expect(await page.evaluate(() => (globalThis as any).QVUCanvasView.selection())).toEqual(['p']);
    // Dragged by its title bar: the bar goes along while the card moves, before anything is committed.
    const h0 = (await head.boundingBox())!;
    await page.mouse.move(h0.x + 40, h0.y + h0.height / 2);
    await page.mouse.down();
    await page.mouse.move(h0.x + 140, h0.y + h0.height / 2 + 60, { steps: 5 });
    await expect.poll(async () => Math.round((await head.boundingBox())!.x - h0.x)).toBe(100);
    const during = await above();
    expect(Math.abs(during.centre)).toBeLessThan(2);
    expect(during.gap).toBeGreaterThan(0);
    await page.mouse.up();
    // Panned by the view: the bar moves along.
    await page.evaluate(() => (globalThis as any).QVUCanvasView.setViewport({ x: 120, y: 40, scale: 1 }));
    await expect.poll(async () => Math.round((await above()).centre)).toBe(0);
    // Several nodes: the group set of buttons.
    await page.evaluate(() => (globalThis as any).QVUCanvasView.select(['p', 'q']));
    await page.waitForFunction(() => document.querySelector('.qvu-floatbar')?.textContent?.includes('节点组（2）'));
    expect(await bar.locator('button[title="删除选中（Delete）"]').count()).toBe(1);
    await page.evaluate(() => (globalThis as any).QVUCanvasView.select(['p']));
    await bar.locator('button', { hasText: '删除' }).click();
    await page.waitForFunction(
      () =>
        (globalThis as any).QVUCanvasView.facade()
          .snapshot()
          .nodes.map((n: N) => n.id)
          .join() === 'q',
      null,
      T,
    );
    expect(await bar.count()).toBe(0);
    await page.context().close();
  });

  it('stays inside the visible canvas when the selected card is at an edge', async () => {
    const tall = { ...PROMPT, id: 't', x: 500, y: -400, h: 2000 };
    const page = await openCanvas(await profile(), [{ ...PROMPT, x: -40, y: 300 }, tall]);
    const bar = page.locator('.qvu-floatbar');
    const room = () =>
      page.evaluate(() => {
        const c = document.querySelector('.qvu-canvas')!.getBoundingClientRect();
        const tools = document.querySelector('.qvu-toolbar-bottom')!.getBoundingClientRect();
        return { left: c.left, top: c.top, right: c.right, bottom: Math.min(c.bottom, tools.top) };
      });
    const inside = async () => {
      const b = (await bar.boundingBox())!;
      const r = await room();
      return (
        b.x >= r.left + 7.5 && b.y >= r.top + 7.5 && b.x + b.width <= r.right - 7.5 && b.y + b.height <= r.bottom - 7.5
      );
    };
    // At the left edge: half the card is out of view, the bar is not.
    await pick(page, 'p');
    const head = (await page.locator('.qvu-node[data-node-id="p"] .qvu-node-head').boundingBox())!;
    expect(head.x).toBeLessThan((await room()).left);
    await expect.poll(inside, T).toBe(true);
    if (SHOTS) await page.screenshot({ path: SHOTS + '/floatbar-left.png' });
    // The left dock opens over the canvas: the bar moves out from under it, and back when it closes.
    const barLeft = async () => (await bar.boundingBox())!.x;
    const closedAt = await barLeft();
    await page.locator('button[title="显示 / 隐藏左栏"]').click();
    await page.waitForSelector('.qvu-dock-left');
    const dockRight = async () => (await page.locator('.qvu-dock-left').boundingBox())!;
    await expect
      .poll(async () => (await barLeft()) - ((await dockRight()).x + (await dockRight()).width), T)
      .toBeGreaterThanOrEqual(7.5);
    if (SHOTS) await page.screenshot({ path: SHOTS + '/floatbar-dock.png' });
    await page.locator('button[title="显示 / 隐藏左栏"]').click();
    await expect.poll(barLeft, T).toBeCloseTo(closedAt, 0);
    // At the right edge.
    await page.evaluate(() => (globalThis as any).QVUCanvasView.setViewport({ x: 1040, y: 0, scale: 1 }));
    await expect.poll(inside, T).toBe(true);
    // Taller than the view: above it there is no room, below it neither; the bar stays in sight.
    await page.evaluate(() => (globalThis as any).QVUCanvasView.setViewport({ x: 0, y: 0, scale: 1 }));
    await page.evaluate(() => (globalThis as any).QVUCanvasView.select(['t']));
    await expect.poll(() => bar.textContent(), T).toContain('放大编辑');
    await expect.poll(inside, T).toBe(true);
    if (SHOTS) await page.screenshot({ path: SHOTS + '/floatbar-tall.png' });
    // Zoomed in, the bar is drawn larger and is still kept in.
    await page.evaluate(() => (globalThis as any).QVUCanvasView.select(['p']));
    await page.evaluate(() => (globalThis as any).QVUCanvasView.setViewport({ x: 60, y: -500, scale: 1.8 }));
    await expect.poll(inside, T).toBe(true);
    expect((await bar.boundingBox())!.height).toBeGreaterThan(55);
    await page.context().close();
  });

  it('previews a background while a swatch is hovered and stores it on click; the context menu opens the same swatches', async () => {
    const page = await openCanvas(await profile(), [PROMPT, { ...PROMPT, id: 'q', x: 600 }]);
    await pick(page, 'p');
    const card = page.locator('.qvu-node[data-node-id="p"]');
    await page.locator('.qvu-fb-color').hover();
    await page.locator('.qvu-floatbar .qvu-fb-swatch[data-bg="pink"]').hover();
    await expect.poll(() => card.getAttribute('data-bg')).toBe('pink');
    expect((await nodeData(page, 'p'))?.bg).toBeUndefined();
    await page.locator('.qvu-floatbar .qvu-fb-swatch[data-bg="green"]').click();
    await expect.poll(async () => (await nodeData(page, 'p'))?.bg).toBe('green');
    await expect.poll(() => card.getAttribute('data-bg')).toBe('green');
    // A colour of the card's own gives way to a hovered swatch, and comes back after.
    await page.evaluate(() =>
      (globalThis as any).QVUCanvasView.facade().updateNodes((cur: N[]) =>
        cur.map((n) => (n.id === 'q' ? { ...n, data: { ...n.data, bg: '#88ccee' } } : n)),
      ),
    );
    const qCard = page.locator('.qvu-node[data-node-id="q"]');
    const bgOf = () => qCard.evaluate((el) => getComputedStyle(el).backgroundColor);
    await expect.poll(bgOf).toBe('rgb(136, 204, 238)');
    await pick(page, 'q');
    await page.locator('.qvu-fb-color').hover();
    await page.locator('.qvu-floatbar .qvu-fb-swatch[data-bg="pink"]').hover();
    await expect.poll(bgOf).toBe('rgb(251, 208, 224)');
    await page.locator('.qvu-floatbar .qvu-fb-swatch[data-bg=""]').hover();
    await expect.poll(bgOf).not.toBe('rgb(251, 208, 224)');
    await page.mouse.move(5, 700);
    await expect.poll(bgOf).toBe('rgb(136, 204, 238)');
    // Several nodes take the colour together.
    await page.evaluate(() => (globalThis as any).QVUCanvasView.select(['p', 'q']));
    await page.locator('.qvu-fb-color').hover();
    await page.locator('.qvu-floatbar .qvu-fb-swatch[data-bg="yellow"]').click();
    await expect
      .poll(async () => [(await nodeData(page, 'p'))?.bg, (await nodeData(page, 'q'))?.bg])
      .toEqual(['yellow', 'yellow']);
    // From the context menu of a card.
    const q = (await page.locator('.qvu-node[data-node-id="q"]').boundingBox())!;
    await page.mouse.click(q.x + q.width / 2, q.y + 40, { button: 'right' });
    await page.getByText('该节点', { exact: true }).hover();
    await page.locator('.qvu-ctx-menu .qvu-menu-item', { hasText: '背景色' }).click();
    await page.locator('.qvu-bg-swatches .qvu-bg-swatch[data-bg-key=""]').click();
    await expect.poll(async () => (await nodeData(page, 'q'))?.bg ?? null).toBeNull();
    await page.context().close();
  });
});
