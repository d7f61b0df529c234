// The settings dialog in real Chromium, driven as a user would against the fake image service: a new
// service with two addresses, the speed test, the model list, the default model, the saved record and
// its masked key, keep-on-rename, the clear control, the body template's check and the discarded draft.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { newContext, openApp, runFromMenu, type Served, useWebRig } from './fixture';
import { startFakeService } from '../fake-service';

let served: Served;
let browser: Browser;
let svc: Awaited<ReturnType<typeof startFakeService>>;
let ctx: BrowserContext;
let page: Page;

const KEY = 'sk-settings-0123456789abcdef';
const poll = { timeout: 20_000, interval: 100 };
const SHOTS = process.env.QVU_SHOTS_DIR;

useWebRig((s, b) => {
  served = s;
  browser = b;
});

beforeAll(async () => {
  svc = await startFakeService();
  ctx = await newContext(browser, { viewport: { width: 1400, height: 900 } });
  page = await openApp(ctx, served.url);
  await page.waitForFunction(() => document.documentElement.dataset.qvuBoot === 'loaded', null, { timeout: 30_000 });
});
// A failed test leaves no dialog over the next one.
afterEach(async () => {
  if (await dialog().count()) await close();
});
afterAll(async () => {
  await ctx?.close();
  await svc?.stop();
});

const dialog = () => page.locator('.qvu-set-dialog');
const storedCfg = () => page.evaluate(() => JSON.parse(localStorage.getItem('qvu_web_cfg') ?? 'null'));
const status = () => dialog().locator('.qvu-set-status');
const api = (name: string, payload?: unknown) =>
  page.evaluate(
    async ([name, payload]) => {
      try {
        return await (globalThis as any).QVUServiceConfig.api(name, payload);
      } catch (e: any) {
        return { error: e.message };
      }
    },
    [name, payload] as const,
  );

async function open(): Promise<void> {
  await page.getByRole('button', { name: '服务与 Key 设置' }).click();
  await dialog().locator('[data-page="gen"]').waitFor();
}
async function close(): Promise<void> {
  await dialog().getByRole('button', { name: '关闭' }).click();
  await dialog().waitFor({ state: 'detached' });
}
async function save(): Promise<string> {
  await dialog().getByRole('button', { name: '保存配置' }).click();
  await expect.poll(async () => (await status().count()) && (await status().textContent()), poll).toBeTruthy();
  return (await status().textContent()) ?? '';
}
// A new profile's built-in service has two key groups and no keys: every save says so.
const SAVED =
  '已保存；以下 Key 仍为空：「默认服务」的 Key 分组「日常 key（输出约1.5K级）」、「默认服务」的 Key 分组「绘画分组 4K key」';
const chip = (name: string) => dialog().getByRole('tab', { name });

type Made = { id: string; data: Record<string, unknown> };
const nodes = (): Promise<Made[]> => page.evaluate(() => (globalThis as any).QVUCanvasView.facade().snapshot().nodes);
/** A configuration node added with the toolbar's button, fed by a prompt node. */
async function addGenFed(): Promise<Made> {
  const before = new Set((await nodes()).map((n) => n.id));
  await page.locator('.qvu-toolbar-bottom button', { hasText: '配置' }).click();
  await expect.poll(async () => (await nodes()).filter((n) => !before.has(n.id)).length, poll).toBe(1);
  const made = (await nodes()).find((n) => !before.has(n.id))!;
  await page.evaluate((id) => {
    const f = (globalThis as any).QVUCanvasView.facade();
    const g = f.snapshot().nodes.find((n: any) => n.id === id);
    f.replace(
      [...f.snapshot().nodes, { id: 'p_' + id, type: 'prompt', x: g.x - 400, y: g.y, data: { text: '一只猫' } }],
      [...f.snapshot().edges, { id: 'e_' + id, from: 'p_' + id, to: id }],
      undefined,
      { reason: 'test' },
    );
  }, made.id);
  return made;
}
/** Sets a colour field through its picker's hex field, then closes the picker. */
async function pickColour(label: string, hex: string): Promise<void> {
  const swatch = dialog().getByRole('button', { name: label, exact: true });
  await swatch.click();
  await dialog().getByRole('dialog', { name: label }).getByLabel('十六进制颜色').fill(hex);
  await swatch.click();
}
const firstItem = (id: string) =>
  page.evaluate(
    (n) =>
      (globalThis as any).QVUCanvasView.facade()
        .snapshot()
        .nodes.find((x: any) => x.id === n)?.data?.result?.[0]?.items?.[0] ?? null,
    id,
  );

describe('settings dialog', () => {
  it('configures a new service from an empty profile, keeps the key masked, and clears it on demand', async () => {
    await open();
    await dialog().getByRole('button', { name: '＋ 添加服务商' }).click();
    await expect.poll(() => chip('新服务').getAttribute('aria-selected'), poll).toBe('true');
    await dialog().getByLabel('服务名称').fill('假服务');
    const slow = svc.at('delay=400');
    await dialog().getByLabel('主地址').fill(slow);
    await dialog().getByRole('button', { name: '＋ 添加地址' }).click();
    await dialog().getByLabel('备用地址 1').fill(svc.at(''));
    await dialog().getByLabel('API Key').fill(KEY);

    // speed test: sorted fastest first; the fast one made the main address
    await dialog().getByRole('button', { name: '测速' }).click();
    const rows = dialog().locator('.qvu-set-ping li');
    await expect.poll(() => rows.count(), poll).toBe(2);
    await expect.poll(() => rows.nth(0).locator('code').textContent(), poll).toBe(svc.at(''));
    expect(await rows.nth(0).locator('span').textContent()).toMatch(/^最快 \d+ms$/);
    await rows.nth(0).getByRole('button', { name: '设默认' }).click();
    expect(await dialog().getByLabel('主地址').inputValue()).toBe(svc.at(''));
    expect(await dialog().getByLabel('备用地址 1').inputValue()).toBe(slow);

    // the model list, read with the key typed but not saved yet
    await dialog().getByRole('button', { name: '获取模型列表' }).click();
    const models = dialog().locator('.qvu-set-models li');
    await expect.poll(() => models.count(), poll).toBe(4);
    const listed = svc.requests.filter((r) => r.method === 'GET' && r.path.endsWith('/models'));
    expect(listed.at(-1)?.headers.authorization).toBe('Bearer ' + KEY);
    await dialog().getByRole('switch', { name: 'gpt-4o-mini（开启=在生图节点下拉里可见）' }).click();
    await dialog().getByTitle('把「doubao-seedream-4-0」设为新建配置节点的默认模型').click();
    await expect
      .poll(() => dialog().locator('li[data-model="doubao-seedream-4-0"] .qvu-set-badge').textContent(), poll)
      .toBe('默认');
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/settings-gen-light.png` });

    expect(await save()).toBe(SAVED);
    const cfg = await storedCfg();
    const saved = cfg.providers.find((p: any) => p.name === '假服务');
    expect(saved).toMatchObject({ baseUrl: svc.at(''), fallbacks: [slow], keys: [{ value: KEY }] });
    expect(saved.models.find((m: any) => m.name === 'gpt-4o-mini').visible).toBe(false);
    expect(cfg.defaultGen).toMatchObject({ providerId: saved.id, model: 'doubao-seedream-4-0' });
    // a new configuration node takes the default model
    expect(await page.evaluate(() => (globalThis as any).QVUServiceConfig.newNodeDefaults())).toMatchObject({
      providerId: saved.id,
      model: 'doubao-seedream-4-0',
    });
    // after saving the field shows only the masked form
    const keyField = dialog().getByLabel('API Key');
    expect(await keyField.inputValue()).toBe('');
    expect(await keyField.getAttribute('placeholder')).toBe('当前: sk-••••cdef（留空保持不变）');
    expect(await dialog().innerHTML()).not.toContain(KEY);
    await close();

    // a configuration node made from the toolbar takes the default model; fed a prompt, its run brings the picture
    const made = await addGenFed();
    expect(made.data).toMatchObject({ providerId: saved.id, model: 'doubao-seedream-4-0' });
    svc.reset();
    await runFromMenu(page, made.id);
    await expect.poll(() => firstItem(made.id), poll).toMatchObject({ ok: true, url: expect.stringMatching(/^http:/) });
    expect(svc.requests.find((r) => r.path.endsWith('/images/generations'))?.headers.authorization).toBe(
      'Bearer ' + KEY,
    );

    // reopen: masked; a new name alone keeps the key (the next request sends it)
    await open();
    await chip('假服务').click();
    expect(await dialog().getByLabel('API Key').getAttribute('placeholder')).toContain('sk-••••cdef');
    await dialog().getByLabel('服务名称').fill('假服务二');
    expect(await save()).toBe(SAVED);
    svc.reset();
    expect(await api('models', { providerId: saved.id })).toMatchObject({
      models: expect.arrayContaining(['gpt-image-2']),
    });
    expect(svc.requests.find((r) => r.path.endsWith('/models'))?.headers.authorization).toBe('Bearer ' + KEY);

    // the clear control empties the stored key
    await dialog().getByRole('button', { name: '清除 Key' }).click();
    expect(await save()).toBe(SAVED);
    expect((await storedCfg()).providers.find((p: any) => p.id === saved.id).keys[0].value).toBe('');
    expect(await api('models', { providerId: saved.id })).toEqual({ error: '未配置该 Key 分组（设置 → 生图服务）' });
    await close();
    // and the next run of the node fails with it, sending nothing
    svc.reset();
    await runFromMenu(page, made.id);
    await expect
      .poll(() => firstItem(made.id), poll)
      .toMatchObject({ ok: false, error: expect.stringContaining('未配置该 Key 分组（设置 → 生图服务）') });
    expect(svc.requests.filter((r) => r.path.endsWith('/images/generations'))).toEqual([]);
  });

  it('shows a body template that is not JSON and does not save it', async () => {
    await open();
    const before = await storedCfg();
    await dialog().getByLabel('厂商').selectOption('custom');
    const tpl = dialog().getByLabel('请求体模板');
    await tpl.fill('{"model": "$model",');
    await expect.poll(() => dialog().getByRole('alert').textContent(), poll).toBe('JSON 格式有误，暂未生效');
    expect(await save()).toContain('请求体模板 JSON 格式有误');
    expect(await storedCfg()).toEqual(before);
    await tpl.fill('{"model": "$model", "prompt": "$prompt"}');
    await expect.poll(() => dialog().getByRole('alert').count(), poll).toBe(0);
    expect(await save()).toMatch(/^已保存/);
    expect((await storedCfg()).providers[0]).toMatchObject({
      kind: 'custom',
      requestShape: { body: { model: '$model', prompt: '$prompt' } },
    });
    await close();
  });

  it('drops the draft when closed without saving; a press on the mask closes', async () => {
    await open();
    const before = await storedCfg();
    await dialog().getByLabel('服务名称').fill('不要保存');
    await page.mouse.click(5, 5);
    await dialog().waitFor({ state: 'detached' });
    expect(await storedCfg()).toEqual(before);
    await open();
    expect(await dialog().getByLabel('服务名称').inputValue()).not.toBe('不要保存');
    await close();
  });

  it('stops the save on a default LLM channel without a scheme and shows the LLM page', async () => {
    await open();
    const before = await storedCfg();
    await dialog().getByRole('button', { name: 'LLM 服务' }).click();
    await dialog().getByLabel('LLM 主地址').fill('llm.example.com/v1');
    await dialog().getByRole('button', { name: '保存配置' }).click();
    await expect
      .poll(() => dialog().getByRole('alert').textContent(), poll)
      .toBe('⚠ 「默认渠道」的 Base URL 需以 http:// 或 https:// 开头，请修正后再保存');
    expect(await storedCfg()).toEqual(before);
    if (SHOTS) {
      await page.screenshot({ path: `${SHOTS}/settings-llm-light.png` });
      await dialog().getByRole('button', { name: '图片传输' }).click();
      await page.screenshot({ path: `${SHOTS}/settings-img-light.png` });
    }
    await close();
  });

  it('tests an LLM channel only once saved, in single and all-address mode', async () => {
    await open();
    await dialog().getByRole('button', { name: 'LLM 服务' }).click();
    await dialog().getByLabel('LLM 主地址').fill(svc.at(''));
    await dialog().getByPlaceholder('新 API Key').fill(KEY);
    await dialog().getByRole('button', { name: '＋ Key' }).click();
    await dialog().getByPlaceholder('模型名（如 qwen-max），回车添加').fill('gpt-4o-mini');
    await dialog().getByRole('button', { name: '＋ 模型' }).click();
    svc.reset();
    await dialog().getByRole('button', { name: '测试', exact: true }).click();
    await expect
      .poll(() => dialog().locator('.qvu-set-card .qvu-set-err').last().textContent(), poll)
      .toBe('配置已修改但还没保存：测试读的是已保存配置，请先点「保存」再测');
    expect(svc.requests).toEqual([]);
    expect(await save()).toMatch(/^已保存/);
    await dialog().getByRole('button', { name: '测试', exact: true }).click();
    await expect
      .poll(() => dialog().locator('.qvu-set-card .qvu-set-ok').last().textContent(), poll)
      .toMatch(/^✓ 主地址正常（.+ · \d+ms · 4 个模型）；模型「gpt-4o-mini」测试通过 ✓（可正常润色）$/);
    expect(svc.requests.at(-1)?.headers.authorization).toBe('Bearer ' + KEY);
    await dialog().getByRole('button', { name: '测全部地址' }).click();
    await expect
      .poll(() => dialog().locator('.qvu-set-card .qvu-set-ok').first().textContent(), poll)
      .toMatch(/^✓ .+ · \d+ms · 4 模型$/);
    await close();
  });

  it('captures a shortcut as pressed, and rolls an unsaved appearance preview back on close', async () => {
    await page.getByRole('button', { name: '设置', exact: true }).click();
    await dialog().locator('[data-page="general"]').waitFor();
    await dialog().getByRole('button', { name: '快捷键' }).click();
    const field = dialog().getByLabel('适应整个画布', { exact: true });
    await field.focus();
    await page.keyboard.press('Shift');
    expect(await field.inputValue()).toBe('Shift+F');
    await page.keyboard.press('Control+Shift+k');
    expect(await field.inputValue()).toBe('Ctrl+Shift+K');
    // Escape in a shortcut field is a binding, not the dialog's close
    const cancel = dialog().getByLabel('取消/关闭弹层', { exact: true });
    await cancel.fill('');
    await cancel.press('Escape');
    expect(await cancel.inputValue()).toBe('Escape');
    expect(await dialog().count()).toBe(1);
    await dialog().getByLabel('适应选中节点', { exact: true }).focus();
    await page.keyboard.press('Control+Shift+k');
    await expect.poll(() => dialog().locator('.qvu-set-err').count(), poll).toBe(2);
    await dialog().getByLabel('适应选中节点', { exact: true }).focus();
    await page.keyboard.press('f');
    expect(await save()).toMatch(/^已保存/);
    expect((await storedCfg()).canvas.hotkeys).toMatchObject({ fitView: 'Ctrl+Shift+K', fitSelection: 'F' });

    const brand = () =>
      page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--qvu-brand').trim());
    const before = await brand();
    await dialog().getByRole('button', { name: '外观' }).click();
    await pickColour('强调色', '#ff0000');
    await expect.poll(brand, poll).not.toBe(before);
    await close();
    await expect.poll(brand, poll).toBe(before);
  });

  it('tunes one colour of the theme, clamps low-contrast texts, and moves a preset through a file', async () => {
    const cssVar = (name: string) =>
      page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);
    await page.getByRole('button', { name: '设置', exact: true }).click();
    await dialog().getByRole('button', { name: '外观' }).click();
    const page_ = dialog().locator('[data-page="appearance"]');
    const canvasBefore = await cssVar('--qvu-canvas-bg');
    await pickColour('画布底色', '#123456');
    await expect.poll(() => cssVar('--qvu-canvas-bg'), poll).toBe('#123456');
    await page_.getByRole('button', { name: '跟随 ' + canvasBefore }).waitFor();

    await pickColour('正文', '#dddddd');
    const ratio = (t: string) => page_.locator(`.qvu-set-ratio[data-token="${t}"]`).textContent();
    expect(parseFloat((await ratio('text'))!)).toBeLessThan(4.5);
    await page_.getByRole('button', { name: '把 4 项文字夹到 4.5:1' }).click();
    for (const t of ['text', 'text2', 'nodeText', 'nodeText2'])
      expect(parseFloat((await ratio(t))!)).toBeGreaterThanOrEqual(4.49);

    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page_.getByRole('button', { name: '导出', exact: true }).click(),
    ]);
    const file = await download.path();
    await page_.getByRole('button', { name: '恢复跟随自动配色' }).click();
    await expect.poll(() => cssVar('--qvu-canvas-bg'), poll).toBe(canvasBefore);
    await page_.locator('input[type="file"]').setInputFiles(file);
    await expect.poll(() => cssVar('--qvu-canvas-bg'), poll).toBe('#123456');
    expect(await save()).toMatch(/^已保存/);
    const look = (await storedCfg()).canvas.appearance;
    expect(look.overrides.canvasBg).toBe('#123456');
    expect(look.presets.map((p: { name: string }) => p.name)).toContain('我的外观');
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/appearance-tuned.png` });
    // Back to the defaults for the tests after this one.
    await page_.getByRole('button', { name: '全部恢复默认' }).click();
    expect(await save()).toMatch(/^已保存/);
    await close();
  });

  it('turns the developer tools on and off from the address fragment, which then leaves the address', async () => {
    const layerGroup = () => dialog().getByRole('heading', { name: '分层模型' }).count();
    await page.evaluate(() => (location.hash = 'qvu-tools=quellbar'));
    await expect.poll(() => page.evaluate(() => localStorage.getItem('qvu_tools')), poll).toBe('quellbar');
    expect(await page.evaluate(() => location.hash)).toBe('');
    await open();
    expect(await layerGroup()).toBe(1);
    await close();
    await page.evaluate(() => (location.hash = 'a=1&qvu-tools=off'));
    await expect.poll(() => page.evaluate(() => localStorage.getItem('qvu_tools')), poll).toBeNull();
    expect(await page.evaluate(() => location.hash)).toBe('');
    await open();
    expect(await layerGroup()).toBe(0);
    await close();
  });

  it('shows every page in the light and the dark theme', async () => {
    for (const themeName of ['light', 'dark']) {
      await page.getByRole('button', { name: '设置', exact: true }).click();
      await dialog().locator('[data-page="general"]').waitFor();
      for (const [label, id] of [
        ['通用', 'general'],
        ['外观', 'appearance'],
        ['生图服务', 'gen'],
        ['LLM 服务', 'llm'],
        ['图片传输', 'img'],
        ['尺寸预设', 'sizes'],
        ['快捷键', 'hotkeys'],
        ['诊断', 'diag'],
      ]) {
        await dialog().getByRole('button', { name: label, exact: true }).click();
        await dialog().locator(`[data-page="${id}"]`).waitFor();
        if (SHOTS) await page.screenshot({ path: `${SHOTS}/tab-${id}-${themeName}.png` });
      }
      await close();
      if (themeName === 'light') await page.getByRole('button', { name: '切换主题样式' }).click();
    }
  });
});
