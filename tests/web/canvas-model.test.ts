import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchChromium, newContext, openApp, serveWebBuild, type Served } from './fixture';

let served: Served;
let browser: Browser;
let page: Page;

beforeAll(async () => {
  served = await serveWebBuild();
  browser = await launchChromium();
  page = await openApp(await newContext(browser), served.url);
});

afterAll(async () => {
  await browser?.close();
  await served?.stop();
});

describe('canvas model in the page', () => {
  it('publishes the canvas modules frozen', async () => {
    const out = await page.evaluate(() => {
      const g = globalThis as any;
      return ['QVUCanvasStore', 'QVUCanvasNormalize', 'QVUCanvasOps', 'QVUCanvasText'].map((k) => [
        k,
        typeof g[k],
        Object.isFrozen(g[k]),
      ]);
    });
    for (const [, type, frozen] of out) expect([type, frozen]).toEqual(['object', true]);
  });

  it('a node background must be a palette name or a colour the engine accepts', async () => {
    const kept = await page.evaluate(() => {
      const norm = (globalThis as any).QVUCanvasNormalize.create({ NODE_H: {}, DEFAULTS: {}, hasType: () => true });
      const values = [
        'pink',
        '#ffdcb5',
        'red',
        'rgb(10 20 30 / 50%)',
        'hsl(120deg 50% 50%)',
        'color-mix(in srgb, red, blue)',
        'transparent',
        'url(https://evil.example/t.png)',
        'red; background-image: url(x)',
        'var(--qvu-accent)',
        'image-set("a.png" 1x)',
        'linear-gradient(red, blue)',
        'expression(alert(1))',
        'notacolour',
        '#12',
        '',
      ];
      const nodes = norm.normalizeNodes(
        values.map((bg: string, i: number) => ({ id: 'n' + i, type: 'prompt', x: 0, y: 0, data: { bg } })),
      );
      return Object.fromEntries(nodes.map((n: any, i: number) => [values[i], 'bg' in n.data]));
    });
    expect(kept).toEqual({
      pink: true,
      '#ffdcb5': true,
      red: true,
      'rgb(10 20 30 / 50%)': true,
      'hsl(120deg 50% 50%)': true,
      'color-mix(in srgb, red, blue)': true,
      transparent: true,
      'url(https://evil.example/t.png)': false,
      'red; background-image: url(x)': false,
      'var(--qvu-accent)': false,
      'image-set("a.png" 1x)': false,
      'linear-gradient(red, blue)': false,
      'expression(alert(1))': false,
      notacolour: false,
      '#12': false,
      '': false,
    });
  });

  it('the store shares committed states and notifies per commit', async () => {
    const out = await page.evaluate(() => {
      const s = (globalThis as any).QVUCanvasStore.create({
        nodes: [{ id: 'a', type: 'prompt', x: 0, y: 0, data: {} }],
        rev: 3,
      });
      let calls = 0;
      s.subscribe(() => {
        calls += 1;
      });
      const before = s.getState();
      s.patch({ edges: [] });
      if (before.nodes !== s.getState().nodes) throw new Error('untouched nodes were copied');
      const mine = [{ id: 'b', type: 'prompt', x: 0, y: 0, data: {} }];
      s.patch({ nodes: mine });
      mine.push({ id: 'late', type: 'prompt', x: 0, y: 0, data: {} });
      return {
        same: before.nodes === s.getState().nodes,
        kept: s.getState().nodes.length,
        rev: s.revision,
        calls,
        frozen: Object.isFrozen(before),
      };
    });
    expect(out).toEqual({ same: false, kept: 1, rev: 5, calls: 2, frozen: true });
  });
});
