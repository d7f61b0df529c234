// Render failures stay where they happen, in real Chromium.
import { describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { newContext, openApp, type Served, useWebRig } from './fixture';

let served: Served;
let browser: Browser;

useWebRig((s, b) => {
  served = s;
  browser = b;
});

describe('render error boundary', () => {
  it('a node body that throws shows the compact error in that node only; the page keeps working; retry renders again', async () => {
    const ctx = await newContext(browser);
    const page = await openApp(ctx, served.url);
    await page.waitForFunction(() => document.documentElement.dataset.qvuBoot === 'loaded');
    await page.evaluate(() => {
      const g = globalThis as any;
      const h = g.React.createElement;
      const { ErrorBoundary } = g.QVUUIErrorBoundary;
      g.__broken = true;
      const Body = ({ id }: { id: string }) => {
        if (id === 'n2' && g.__broken) throw new Error('节点体坏了');
        return h('span', { className: 'body' }, 'body ' + id);
      };
      const host = document.createElement('div');
      host.id = 'nodes';
      document.body.appendChild(host);
      g.ReactDOM.createRoot(host).render(
        h(
          'div',
          null,
          ['n1', 'n2', 'n3'].map((id) =>
            h(
              'div',
              { key: id, 'data-node': id },
              h(ErrorBoundary, { scope: 'node-body', nodeId: id, compact: true }, h(Body, { id })),
            ),
          ),
        ),
      );
    });
    await page.locator('[data-node="n2"] .qvu-boundary-compact').waitFor();
    const texts = await page.$$eval('[data-node]', (els) => els.map((e) => e.textContent));
    expect(texts).toEqual(['body n1', '渲染错误：节点体坏了重试渲染', 'body n3']);
    expect(await page.locator('.qvu-boundary-full').count()).toBe(0);
    expect(await page.locator('[data-testid="qvu-main"]').isVisible()).toBe(true);
    const entry = await page.evaluate(() =>
      (globalThis as any).QVUCrashLog.entries().find((e: any) => e.kind === 'boundary'),
    );
    expect(entry).toMatchObject({ scope: 'node-body', nodeId: 'n2', message: '节点体坏了' });
    expect(entry.extra.componentStack).toContain('Body');
    expect(entry.extra.componentStack.length).toBeLessThanOrEqual(800);
    await page.evaluate(() => {
      (globalThis as any).__broken = false;
    });
    await page.locator('[data-node="n2"] button', { hasText: '重试渲染' }).click();
    await page.locator('[data-node="n2"] .body').waitFor();
    await ctx.close();
  });

  it('the full form offers recovery, reload and a diagnostics copy without keys', async () => {
    const ctx = await newContext(browser);
    await ctx.grantPermissions(['clipboard-read', 'clipboard-write']);
    await ctx.addInitScript(() =>
      localStorage.setItem('qvu_web_cfg', JSON.stringify({ services: [{ apiKey: 'PLANTED-key-0042' }] })),
    );
    const page = await openApp(ctx, served.url);
    await page.evaluate(() => {
      const g = globalThis as any;
      const h = g.React.createElement;
      g.__broken = true;
      const View = () => {
        if (g.__broken) throw new Error('PLANTED-key-0042 视图坏了');
        return h('p', { id: 'fine' }, 'ok');
      };
      const host = document.createElement('div');
      document.body.appendChild(host);
      g.ReactDOM.createRoot(host).render(h(g.QVUUIErrorBoundary.ErrorBoundary, { scope: 'panel' }, h(View)));
    });
    const card = page.locator('.qvu-boundary-full');
    await card.waitFor();
    expect(await card.locator('h2').textContent()).toBe('界面出错了（已自动记录，可尝试恢复）');
    expect(await card.locator('button').allTextContents()).toEqual(['尝试恢复', '重新加载页面', '复制诊断信息']);
    expect(await card.locator('small').textContent()).toBe('完整记录在「设置 → 诊断」里，可导出 JSON');
    await card.locator('button', { hasText: '复制诊断信息' }).click();
    await card.locator('.qvu-boundary-copied', { hasText: '已复制' }).waitFor();
    const copied = JSON.parse(await page.evaluate(() => navigator.clipboard.readText()));
    expect(copied.selfCheck).toMatchObject({ shellBridge: false, fileStore: false, digest: true });
    expect(copied.selfCheck.keys).toBeGreaterThan(0);
    expect(copied.crash.entries.some((e: any) => e.kind === 'boundary' && e.scope === 'panel')).toBe(true);
    expect(JSON.stringify(copied)).not.toContain('PLANTED-key-0042');
    await page.evaluate(() => {
      (globalThis as any).__broken = false;
    });
    await card.locator('button', { hasText: '尝试恢复' }).click();
    await page.locator('#fine').waitFor();
    await ctx.close();
  });
});
