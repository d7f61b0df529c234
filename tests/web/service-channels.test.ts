// Service channels in real Chromium against the fake image service: the stored record and its
// masked view, the speed test (cross-origin, opaque retry, time-out), the model list, the polish
// call's fail-over and the channel test.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { newContext, openApp, type Served, useWebRig } from './fixture';
import { startFakeService } from '../fake-service';
import { channelScenarios, KEY } from '../channel-scenarios';

let served: Served;
let browser: Browser;
let svc: Awaited<ReturnType<typeof startFakeService>>;
let ctx: BrowserContext;
let page: Page;

useWebRig((s, b) => {
  served = s;
  browser = b;
});

beforeAll(async () => {
  svc = await startFakeService();
  ctx = await newContext(browser);
  page = await openApp(ctx, served.url);
  await page.waitForFunction(() => document.documentElement.dataset.qvuBoot === 'loaded');
});
afterAll(async () => {
  await ctx?.close();
  await svc?.stop();
});
beforeEach(() => svc.reset());

/** Calls the page's request function; a rejection comes back as {error, type, status}. */
const api = (name: string, payload?: unknown) =>
  page.evaluate(
    async ([name, payload]) => {
      try {
        return await (globalThis as any).QVUServiceConfig.api(name, payload);
      } catch (e: any) {
        return { error: e.message, type: e.qvuType, status: e.status };
      }
    },
    [name, payload] as const,
  );

describe('service channels in the web build', () => {
  it('keeps keys in the stored record of local storage and shows them only masked', async () => {
    await api('config', {
      providers: [{ id: 's', name: '测试服务', baseUrl: svc.at(''), keys: [{ id: 'g', name: '分组', value: KEY }] }],
    });
    const stored = await page.evaluate(() => localStorage.getItem('qvu_web_cfg') ?? '');
    expect(stored).toContain(KEY);
    const view = (await api('config')) as any;
    expect(JSON.stringify(view)).not.toContain(KEY);
    expect(view.providers[0].keys[0]).toMatchObject({ filled: true, masked: 'sk-••••2345', qwenName: '' });
    // the masked view saved back as it is keeps the key
    expect(await api('config', view)).toEqual({ ok: true, missingKeep: [] });
    expect(await page.evaluate(() => localStorage.getItem('qvu_web_cfg') ?? '')).toContain(KEY);
  });

  channelScenarios(
    () => api,
    () => svc,
    () => (fn, arg) => page.evaluate(fn, arg),
  );
});
