// The web build's offline cache worker in real Chromium: remote images are kept only when their answer was good.
import { describe, expect, it } from 'vitest';
import type { Browser, Route } from 'playwright-core';
import { newContext, openApp, type Served, useWebRig } from './fixture';

let served: Served;
let browser: Browser;

useWebRig((s, b) => {
  served = s;
  browser = b;
});

// A 1×1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=',
  'base64',
);

describe('offline image cache', () => {
  it.each([
    ['a host that allows CORS', true],
    ['a host that refuses CORS', false],
  ])('an error answer from %s does not stick; a good one shows', async (_name, cors) => {
    const ctx = await newContext(browser);
    // While a path is listed the host answers it with that error; afterwards with the picture.
    const failing = new Map([
      ['/a.png', 500],
      ['/b.png', 404],
    ]);
    const hits: string[] = [];
    await ctx.route('https://img.qvu.test/**', (route: Route) => {
      const path = new URL(route.request().url()).pathname;
      hits.push(path);
      const status = failing.get(path) ?? 200;
      return route.fulfill({
        status,
        headers: {
          'content-type': status === 200 ? 'image/png' : 'text/plain',
          'cache-control': 'no-store',
          // Left out, the route would add one; a host that serves only its own site names it.
          'access-control-allow-origin': cors ? '*' : 'https://img.qvu.test',
        },
        body: status === 200 ? PNG : 'nope',
      });
    });
    const page = await openApp(ctx, served.url);
    await page.evaluate(() => navigator.serviceWorker.ready);
    await page.waitForFunction(() => !!navigator.serviceWorker.controller);
    const shows = (path: string) =>
      page.evaluate(async (src) => {
        const img = new Image();
        img.src = src;
        try {
          await img.decode();
          return img.naturalWidth === 1;
        } catch {
          return false;
        }
      }, 'https://img.qvu.test' + path);

    for (const path of ['/a.png', '/b.png']) {
      expect(await shows(path)).toBe(false);
      failing.delete(path);
      const before = hits.filter((h) => h === path).length;
      expect(await shows(path)).toBe(true);
      expect(hits.filter((h) => h === path).length).toBeGreaterThan(before);
    }
    const cached = () =>
      page.evaluate(async () => {
        const c = await caches.open('qvu-img-v1');
        return (await c.keys()).map((r) => new URL(r.url).pathname).sort();
      });
    if (cors) {
      // Good answers are kept: shown again without asking the host.
      expect(await cached()).toEqual(['/a.png', '/b.png']);
      const before = hits.length;
      expect(await shows('/a.png')).toBe(true);
      expect(hits.length).toBe(before);
    } else {
      // An answer whose status cannot be read is never kept.
      expect(await cached()).toEqual([]);
    }
    await ctx.close();
  });

  it('an unreadable answer an earlier version kept is dropped and asked again', async () => {
    const ctx = await newContext(browser);
    let down = true;
    await ctx.route('https://img.qvu.test/**', (route: Route) =>
      route.fulfill({
        status: down ? 500 : 200,
        headers: { 'content-type': down ? 'text/plain' : 'image/png', 'access-control-allow-origin': '*' },
        body: down ? 'nope' : PNG,
      }),
    );
    const page = await openApp(ctx, served.url);
    await page.evaluate(() => navigator.serviceWorker.ready);
    await page.waitForFunction(() => !!navigator.serviceWorker.controller);
    const src = 'https://img.qvu.test/old.png';
    // What the earlier worker stored: the opaque answer of a failing host.
    await page.evaluate(async (u) => {
      const r = await fetch(u, { mode: 'no-cors' });
      await (await caches.open('qvu-img-v1')).put(u, r);
    }, src);
    down = false;
    const shown = await page.evaluate(async (u) => {
      const img = new Image();
      img.src = u;
      await img.decode().catch(() => {});
      return img.naturalWidth;
    }, src);
    expect(shown).toBe(1);
    await ctx.close();
  });
});
