import { describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { newContext, openApp, type Served, useWebRig } from './fixture';

let served: Served;
let browser: Browser;

useWebRig((s, b) => {
  served = s;
  browser = b;
});

describe('web build', () => {
  it('loads the page and renders the main view inside React', async () => {
    const ctx = await newContext(browser);
    const page = await ctx.newPage();
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(served.url + '/');
    expect(await page.title()).toBe('Miravel');
    expect(await page.getAttribute('html', 'lang')).toBe('zh-CN');
    expect(await page.getAttribute('meta[name="theme-color"]', 'content')).toBe('#2563eb');
    await page.waitForSelector('[data-testid="qvu-main"]');
    expect(errors).toEqual([]);
    await ctx.close();
  });

  it('the static splash shows "Tavun" before the app runs', async () => {
    const ctx = await newContext(browser);
    const page = await ctx.newPage();
    // Without the bundle the static splash is all the user sees.
    await page.route('**/app.js*', (r) => r.abort());
    await page.goto(served.url + '/', { waitUntil: 'domcontentloaded' });
    const splash = page.locator('#qvu-boot-static.qvu-splash');
    await expect.poll(() => splash.isVisible()).toBe(true);
    expect(await splash.getAttribute('role')).toBe('status');
    expect(await page.locator('.qvu-splash-title').textContent()).toBe('Tavun');
    expect(await page.locator('.qvu-splash-text').textContent()).toBe('正在启动…');
    await ctx.close();
  });

  it('references vendor scripts and app.js with the version query', async () => {
    const html = await (await fetch(served.url + '/')).text();
    const v = await (await fetch(served.url + '/version.json')).json();
    const q = encodeURIComponent(v.version);
    const order = ['/vendor/react.production.min.js', '/vendor/react-dom.production.min.js', '/app.js'].map((s) =>
      html.indexOf(`${s}?v=${q}`),
    );
    expect(order.every((i) => i > 0)).toBe(true);
    expect([...order].sort((a, b) => a - b)).toEqual(order);
  });

  it('version.json carries the version and a 7-hex revision', async () => {
    const v = await (await fetch(served.url + '/version.json')).json();
    expect(v.packageVersion).toBe('3.26.154');
    expect(v.commit).toMatch(/^[0-9a-f]{7}$/);
    expect(v.version).toBe(`v3.26.154+${v.commit}`);
  });

  it('no QVUDesktop operation throws without the shell', async () => {
    const ctx = await newContext(browser);
    const page = await openApp(ctx, served.url);
    const out = await page.evaluate(async () => {
      const d = (globalThis as any).QVUDesktop;
      const h = (globalThis as any).QVUDesktopHelpers;
      const settle = async (f: () => unknown) => {
        try {
          return { ok: true, v: await f() };
        } catch (e) {
          return { ok: false, v: String((e as Error).message) };
        }
      };
      return {
        shell: d.isDesktopShell(),
        dl: d.getDownloadDir(),
        pick: await settle(() => d.pickDownloadDir()),
        open: await settle(() => d.openDataDir()),
        img: await settle(() => d.clipboardReadImage()),
        write: await settle(() => d.clipboardWriteImage(new Blob())),
        install: await settle(() => d.market.install({})),
        gallery: await h.openGalleryDir(),
        frozen: Object.isFrozen(d),
      };
    });
    expect(out.shell).toBe(false);
    expect(out.dl).toBe('');
    expect(out.pick).toEqual({ ok: true, v: '' });
    expect(out.open.ok).toBe(false);
    expect(out.open.v).toMatch(/不可用/);
    expect(out.img).toEqual({ ok: true, v: null });
    expect(out.write).toEqual({ ok: true, v: false });
    expect(out.install).toEqual({ ok: true, v: { ok: false, error: '仅桌面端可用' } });
    expect(out.gallery).toEqual({ ok: false, error: '仅桌面端可打开本地目录' });
    expect(out.frozen).toBe(true);
    await ctx.close();
  });
});
