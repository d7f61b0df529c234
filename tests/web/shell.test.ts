// The shell in real Chromium, driven as a user would: the library, tabs, the top bar, the docks and the theme.
import { describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { newContext, type Served, useWebRig } from './fixture';

let served: Served;
let browser: Browser;

useWebRig((s, b) => {
  served = s;
  browser = b;
});

const poll = { timeout: 20_000, interval: 100 };

/** A new user's profile; board writes fail while `__failBoardWrites` is set, as on a full disk. */
async function freshProfile(): Promise<BrowserContext> {
  const ctx = await newContext(browser, { shell: 'fresh', viewport: { width: 1400, height: 900 } });
  await ctx.addInitScript(() => {
    const set = Storage.prototype.setItem;
    Storage.prototype.setItem = function (k: string, v: string) {
      if ((window as any).__failBoardWrites && (k.startsWith('qvu_ws_') || k.startsWith('qvu_web_workspaces')))
        throw new DOMException('quota', 'QuotaExceededError');
      return set.call(this, k, v);
    };
  });
  return ctx;
}

async function loaded(page: Page): Promise<void> {
  await page.waitForFunction(() => document.documentElement.dataset.qvuBoot === 'loaded', null, { timeout: 30_000 });
}

const texts = (page: Page, sel: string) => page.locator(sel).allTextContents();
const cardNames = (page: Page) => texts(page, '.qvu-board-card .qvu-board-name');
const tabNames = (page: Page) => texts(page, '.qvu-tab .qvu-tab-name');
const activeTab = (page: Page) => page.locator('.qvu-tab.on .qvu-tab-name').textContent();
const nodeCount = (page: Page) => page.evaluate(() => (globalThis as any).QVUBoot.canvas().nodes.length as number);
const viewport = (page: Page) => page.evaluate(() => (globalThis as any).QVUCanvasView.viewport());
const stored = (page: Page, k: string) => page.evaluate((key) => localStorage.getItem(key), k);
const card = (page: Page, name: string) => page.locator('.qvu-board-card', { hasText: name });
const tab = (page: Page, name: string) => page.locator('.qvu-tab', { hasText: name });

async function toLibrary(page: Page): Promise<void> {
  await page.getByRole('button', { name: '首页（画布库）' }).click();
  await page.waitForSelector('.qvu-view-home');
}

/** Adds a card from the canvas toolbar, then clicks empty canvas so keys go to the canvas again. */
async function addNode(page: Page, label: string): Promise<void> {
  const before = await nodeCount(page);
  await page.locator('.qvu-toolbar-bottom .qvu-tb-btn', { hasText: label }).click();
  await expect.poll(() => nodeCount(page), poll).toBe(before + 1);
}

describe('shell', () => {
  it('library, tabs, top bar and docks: a user finds, opens, switches, renames, closes and restores boards', async () => {
    const ctx = await freshProfile();
    const page = await ctx.newPage();
    await page.goto(served.url + '/');
    await loaded(page);

    // A new profile starts on the library with the first board; three more are created there.
    await page.waitForSelector('.qvu-view-home');
    for (let i = 0; i < 3; i++) await page.getByRole('button', { name: '新建画布' }).click();
    await expect.poll(() => cardNames(page), poll).toEqual(['工作台 1', '工作台 2', '工作台 3', '工作台 4']);

    // Two of them open as tabs.
    await card(page, '工作台 2').locator('.qvu-board-sketch').click();
    await page.waitForSelector('.qvu-view-canvas');
    await toLibrary(page);
    await card(page, '工作台 3').getByTitle('打开', { exact: true }).click();
    await expect.poll(() => tabNames(page), poll).toEqual(['工作台 1', '工作台 2', '工作台 3']);
    expect(await activeTab(page)).toBe('工作台 3');

    // Each board keeps its graph, view and undo: Ctrl+Z on one never changes the other.
    await addNode(page, '提示词');
    await page.mouse.move(700, 300);
    await page.mouse.wheel(0, 200);
    // The wheel's view is committed once it settles: the committed view then equals the live one.
    await expect
      .poll(
        () =>
          page.evaluate(() => {
            const v = (globalThis as any).QVUCanvasView;
            return v.viewport().scale < 1 && JSON.stringify(v.viewport()) === JSON.stringify(v.liveViewport());
          }),
        poll,
      )
      .toBe(true);
    const view3 = await viewport(page);
    await tab(page, '工作台 2').click();
    await expect.poll(() => activeTab(page), poll).toBe('工作台 2');
    expect(await nodeCount(page)).toBe(0);
    await addNode(page, '文本');
    await addNode(page, '文本');
    await page.keyboard.press('Control+z');
    await expect.poll(() => nodeCount(page), poll).toBe(1);
    await tab(page, '工作台 3').click();
    await expect.poll(() => activeTab(page), poll).toBe('工作台 3');
    expect(await nodeCount(page)).toBe(1);
    expect(await viewport(page)).toEqual(view3);
    await page.keyboard.press('Control+z');
    await expect.poll(() => nodeCount(page), poll).toBe(0);
    await tab(page, '工作台 2').click();
    await expect.poll(() => nodeCount(page), poll).toBe(1);

    // Closing a tab with unsaved changes asks first; a failed save keeps the tab and shows the error.
    await tab(page, '工作台 3').click();
    await expect.poll(() => activeTab(page), poll).toBe('工作台 3');
    await page.evaluate(() => ((window as any).__failBoardWrites = true));
    await addNode(page, '提示词');
    await tab(page, '工作台 3').getByTitle('关闭标签').click();
    const dialog = page.locator('.qvu-confirm');
    await expect
      .poll(() => dialog.locator('.qvu-confirm-text').textContent(), poll)
      .toBe('「工作台 3」有未保存修改，关闭前将先保存。确定关闭？');
    expect(await dialog.locator('.qvu-confirm-title').textContent()).toBe('关闭画布');
    await dialog.getByRole('button', { name: '关闭并保存' }).click();
    await page.waitForSelector('.qvu-toast-err');
    expect(await tabNames(page)).toEqual(['工作台 1', '工作台 2', '工作台 3']);
    expect(await nodeCount(page)).toBe(1);
    // Asked again, the save succeeds: the tab closes, the board is stored, and the tab to its left shows.
    await tab(page, '工作台 3').getByTitle('关闭标签').click();
    await dialog.waitFor();
    await page.evaluate(() => ((window as any).__failBoardWrites = false));
    await dialog.getByRole('button', { name: '关闭并保存' }).click();
    await expect.poll(() => tabNames(page), poll).toEqual(['工作台 1', '工作台 2']);
    expect(await activeTab(page)).toBe('工作台 2');
    const id3 = await page.evaluate(
      () => (globalThis as any).QVUBoot.workspace().list.workspaces.find((b: any) => b.name === '工作台 3').id,
    );
    expect(JSON.parse((await stored(page, `qvu_ws_${id3}`)) ?? '{}').nodes).toHaveLength(1);

    // Renaming from the top bar.
    await page.locator('.qvu-topbar-title').dblclick();
    const input = page.locator('.qvu-topbar-title-input');
    await input.fill('  海报草图 ');
    await input.press('Enter');
    await expect.poll(() => tabNames(page), poll).toEqual(['工作台 1', '海报草图']);
    await expect
      .poll(
        async () => JSON.parse((await stored(page, 'qvu_web_workspaces')) ?? '{}').workspaces.map((b: any) => b.name),
        poll,
      )
      .toEqual(['工作台 1', '海报草图', '工作台 3', '工作台 4']);

    // Searching the library, then to the bin and back.
    await toLibrary(page);
    await page.getByRole('searchbox', { name: '搜索画布' }).fill('海报');
    await expect.poll(() => cardNames(page), poll).toEqual(['海报草图']);
    await page.getByRole('searchbox', { name: '搜索画布' }).fill('');
    await card(page, '工作台 4').getByTitle('移到回收站').click();
    await expect.poll(() => cardNames(page), poll).toEqual(['工作台 1', '海报草图', '工作台 3']);
    await page.locator('.qvu-side-item', { hasText: '回收站' }).click();
    await expect.poll(() => cardNames(page), poll).toEqual(['工作台 4']);
    await card(page, '工作台 4').getByTitle('恢复').click();
    await expect.poll(() => cardNames(page), poll).toEqual([]);
    await page.locator('.qvu-side-item', { hasText: '全部画布' }).click();
    await expect.poll(() => cardNames(page), poll).toEqual(['工作台 1', '海报草图', '工作台 3', '工作台 4']);

    // The left dock is resized by its edge with the mouse; its width is kept.
    await page.getByRole('button', { name: '列表（画布工作区）' }).click();
    await page.waitForSelector('.qvu-view-canvas .qvu-dock-left');
    const edge = await page.locator('.qvu-dock-left .qvu-dock-edge').boundingBox();
    await page.mouse.move(edge!.x + 3, edge!.y + 200);
    await page.mouse.down();
    await page.mouse.move(edge!.x + 40, edge!.y + 210, { steps: 4 });
    await page.mouse.move(edge!.x + 63, edge!.y + 220, { steps: 4 });
    await page.mouse.up();
    await expect.poll(async () => JSON.parse((await stored(page, 'qvu.dock.v1')) ?? '{}').left?.w, poll).toBe(318 + 60);

    // A reload finds the same tabs, active board, view and dock.
    await page.reload();
    await loaded(page);
    await page.waitForSelector('.qvu-view-canvas');
    await expect.poll(() => tabNames(page), poll).toEqual(['工作台 1', '海报草图']);
    expect(await activeTab(page)).toBe('海报草图');
    expect(await nodeCount(page)).toBe(1);
    expect(await page.locator('.qvu-dock-left').evaluate((e) => e.getBoundingClientRect().width)).toBe(378);
    expect(await page.evaluate(() => document.documentElement.style.getPropertyValue('--qvu-dock-l'))).toBe('430px');
    await ctx.close();
  });

  it('a broken dock state is repaired; a column toggled from the top bar gives its room to the fitted board', async () => {
    const ctx = await freshProfile();
    await ctx.addInitScript(() => {
      if (!sessionStorage.getItem('seeded')) {
        sessionStorage.setItem('seeded', '1');
        localStorage.setItem('qvu.dock.v1', '{"left":{"w":');
        localStorage.setItem('qvu_shell_view', 'canvas');
      }
    });
    const page = await ctx.newPage();
    await page.goto(served.url + '/');
    await loaded(page);
    await expect
      .poll(async () => JSON.parse((await stored(page, 'qvu.dock.v1')) ?? 'null')?.left, poll)
      .toMatchObject({ open: true, w: 318, active: 'browser' });
    expect(await page.locator('.qvu-dock-right .qvu-dock-note').textContent()).toBe(
      '图库插件未安装 · 设置 → 插件 → 市场安装',
    );
    const varR = () => page.evaluate(() => document.documentElement.style.getPropertyValue('--qvu-dock-r'));
    expect(await varR()).toBe('330px');
    // The board fitted at start is fitted again into the room the closed column leaves.
    await expect.poll(async () => (await viewport(page)).scale, poll).toBeLessThan(1);
    const fitted = await viewport(page);
    await page.getByTitle('显示 / 隐藏右栏').click();
    await expect.poll(varR, poll).toBe('0px');
    await expect.poll(() => viewport(page), poll).not.toEqual(fitted);
    expect(await page.locator('.qvu-dock-right').count()).toBe(0);
    // A press on another panel's button shows it.
    await page.locator('.qvu-dock-left [data-panel="groups"]').click();
    expect(await page.locator('.qvu-dock-left .qvu-dock-note').textContent()).toBe(
      '节点组插件未安装 · 设置 → 插件 → 市场安装',
    );
    await expect
      .poll(async () => JSON.parse((await stored(page, 'qvu.dock.v1')) ?? '{}').right?.open, poll)
      .toBe(false);
    await ctx.close();
  });

  it('panels move between the dock columns by dragging their buttons; a column keeps its last panel', async () => {
    const ctx = await freshProfile();
    await ctx.addInitScript(() => localStorage.setItem('qvu_shell_view', 'canvas'));
    const page = await ctx.newPage();
    await page.goto(served.url + '/');
    await loaded(page);
    const panels = (side: string) =>
      page
        .locator(`.qvu-dock-${side} .qvu-dock-btn`)
        .evaluateAll((els) => els.map((e) => e.getAttribute('data-panel')));
    expect(await panels('left')).toEqual(['groups', 'browser', 'styles']);
    expect(await panels('right')).toEqual(['prompts', 'gallery']);
    const drag = async (id: string, to: { x: number; y: number }) => {
      const b = await page.locator(`[data-panel="${id}"]`).boundingBox();
      await page.mouse.move(b!.x + b!.width / 2, b!.y + b!.height / 2);
      await page.mouse.down();
      await page.mouse.move(to.x - 40, to.y, { steps: 6 });
      await page.mouse.move(to.x, to.y, { steps: 4 });
      await page.mouse.up();
    };
    // Dropped between the first and the second button of the left column.
    const groups = await page.locator('[data-panel="groups"]').boundingBox();
    await drag('gallery', { x: groups!.x + groups!.width + 2, y: groups!.y + groups!.height / 2 });
    await expect.poll(() => panels('left'), poll).toEqual(['groups', 'gallery', 'browser', 'styles']);
    expect(await panels('right')).toEqual(['prompts']);
    expect(await page.locator('.qvu-dock-left .qvu-dock-btn.on').getAttribute('data-panel')).toBe('gallery');
    expect(await page.locator('.qvu-dock-right .qvu-dock-btn.on').getAttribute('data-panel')).toBe('prompts');
    // The right column's only panel stays where it is.
    await drag('prompts', { x: groups!.x + 4, y: groups!.y + groups!.height / 2 });
    await expect.poll(() => texts(page, '.qvu-toast'), poll).toContain('该栏至少保留一个面板');
    expect(await panels('right')).toEqual(['prompts']);
    await expect
      .poll(async () => JSON.parse((await stored(page, 'qvu.dock.v1')) ?? '{}').right?.list, poll)
      .toEqual(['prompts']);
    await ctx.close();
  });

  it('the theme switches from the rail, is stored, and paints the first frame of the next start', async () => {
    const ctx = await freshProfile();
    await ctx.addInitScript(() => {
      requestAnimationFrame(() => {
        (window as any).__firstFrame = {
          cls: document.documentElement.className,
          bg: getComputedStyle(document.body).backgroundColor,
        };
      });
    });
    const page = await ctx.newPage();
    await page.goto(served.url + '/');
    await loaded(page);
    const bodyBg = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    expect(await bodyBg()).toBe('rgb(247, 247, 247)');
    await page.getByRole('button', { name: '切换主题' }).click();
    await expect
      .poll(() => page.evaluate(() => document.documentElement.classList.contains('theme-dark')), poll)
      .toBe(true);
    expect(await bodyBg()).toBe('rgb(18, 18, 18)');
    expect(await stored(page, 'qvu_theme')).toBe('dark');
    await page.reload();
    await page.waitForFunction(() => (window as any).__firstFrame);
    expect(await page.evaluate(() => (window as any).__firstFrame)).toEqual({
      cls: expect.stringContaining('theme-dark'),
      bg: 'rgb(18, 18, 18)',
    });
    // The library's own theme button goes back to light.
    await loaded(page);
    await page.getByTitle('切换到亮色主题').click();
    await expect.poll(bodyBg, poll).toBe('rgb(247, 247, 247)');
    expect(await stored(page, 'qvu_theme')).toBe('light');
    await ctx.close();
  });
  it('the "system" mode follows a change of the system appearance without a reload', async () => {
    const ctx = await freshProfile();
    await ctx.addInitScript(() => localStorage.setItem('qvu_theme', 'system'));
    const page = await ctx.newPage();
    await page.emulateMedia({ colorScheme: 'light' });
    await page.goto(served.url + '/');
    await loaded(page);
    const dark = () => page.evaluate(() => document.documentElement.classList.contains('theme-dark'));
    expect(await dark()).toBe(false);
    await page.emulateMedia({ colorScheme: 'dark' });
    await expect.poll(dark, poll).toBe(true);
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe('rgb(18, 18, 18)');
    await page.emulateMedia({ colorScheme: 'light' });
    await expect.poll(dark, poll).toBe(false);
    expect(await stored(page, 'qvu_theme')).toBe('system');
    await ctx.close();
  });
  it('the confirm dialog answers once: Enter or OK is yes; Escape, Cancel or a press beside the box is no', async () => {
    const ctx = await freshProfile();
    const page = await ctx.newPage();
    await page.goto(served.url + '/');
    await loaded(page);
    const ask = () =>
      page.evaluate(() => {
        (window as any).__answer = (globalThis as any).QVUUIConfirm.ask({
          title: '删除',
          text: '确定吗？',
          okText: '删除',
        });
      });
    const answer = () => page.evaluate(() => (window as any).__answer);
    const shown = () => page.locator('.qvu-confirm-overlay').count();
    const cases: [string, () => Promise<void>, boolean][] = [
      ['Enter', () => page.keyboard.press('Enter'), true],
      ['Escape', () => page.keyboard.press('Escape'), false],
      ['OK', () => page.getByRole('button', { name: '删除' }).click(), true],
      ['Cancel', () => page.getByRole('button', { name: '取消' }).click(), false],
      ['beside the box', () => page.mouse.click(10, 10), false],
    ];
    for (const [how, act, want] of cases) {
      await ask();
      await page.waitForSelector('.qvu-confirm');
      expect(await page.locator('.qvu-confirm-title').textContent()).toBe('删除');
      await act();
      expect([how, await answer()]).toEqual([how, want]);
      expect(await shown()).toBe(0);
    }
    await ctx.close();
  });
});
