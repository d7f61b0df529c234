// The request-shaping and task-graph globals as the built page publishes them, in real Chromium.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { newContext, openApp, type Served, useWebRig } from './fixture';

let served: Served;
let browser: Browser;
let ctx: BrowserContext;
let page: Page;

useWebRig((s, b) => {
  served = s;
  browser = b;
});

beforeAll(async () => {
  ctx = await newContext(browser);
  page = await openApp(ctx, served.url);
  await page.waitForFunction(() => document.documentElement.dataset.qvuBoot === 'loaded');
});
afterAll(async () => {
  await ctx?.close();
});

describe('generation globals in the page', () => {
  it('are published frozen and answer as the modules do', async () => {
    const out = await page.evaluate(async () => {
      const g = globalThis as any;
      const names = ['QVUGenerationSizePolicy', 'QVUGenerationRequestShape', 'QVUGenerationEndpoint', 'QVUWTaskGraph'];
      return {
        frozen: names.map((n) => Object.isFrozen(g[n])),
        check: await g.QVUServiceConfig.api('sizeCheck', { size: '4000x1000' }),
        size: await g.QVUServiceConfig.api('standardSizeOf', { ratio: '21:9', res: '2K' }),
        body: g.QVUGenerationRequestShape.buildGenerationBody({
          kind: 'custom',
          model: 'm',
          prompt: 'p',
          res: '2K',
          template: { c: '$res_k', n: '$n' },
        }).body,
        url: g.QVUGenerationEndpoint.applyAuthQuery('https://x/v1?key=a', { type: 'query' }, 'b'),
      };
    });
    expect(out).toEqual({
      frozen: [true, true, true, true],
      check: '最大边长不能超过 3840px',
      size: '2688x1152',
      body: { c: '2k', n: 1, model: 'm', prompt: 'p' },
      url: 'https://x/v1?key=b',
    });
  });

  it('build the task list of a board, a 24-level diamond included', async () => {
    const tasks = await page.evaluate(() => {
      const g = globalThis as any;
      const nodes: any[] = [];
      const edges: any[] = [];
      const depth = 24;
      for (let k = 0; k <= depth; k++) {
        nodes.push({ id: 'N' + k, type: 'prompt', x: 0, y: k * 300, data: { text: 'p' + k } });
        if (k === depth) break;
        nodes.push({ id: 'A' + k, type: 'relay', x: -100, y: k * 300 + 150, data: {} });
        nodes.push({ id: 'B' + k, type: 'relay', x: 100, y: k * 300 + 150, data: {} });
        edges.push({ id: 'a' + k, from: 'N' + k, to: 'A' + k }, { id: 'b' + k, from: 'N' + k, to: 'B' + k });
        edges.push(
          { id: 'c' + k, from: 'A' + k, to: 'N' + (k + 1) },
          { id: 'd' + k, from: 'B' + k, to: 'N' + (k + 1) },
        );
      }
      const gen = { id: 'G', type: 'gen', x: 600, y: 0, data: {} };
      const img = { id: 'I', type: 'ref', x: 500, y: 0, data: { url: 'https://img.example/i.png' } };
      nodes.push(gen, img);
      edges.push({ id: 'g', from: 'N' + depth, to: 'G' }, { id: 'i', from: 'I', to: 'G' });
      return g.QVUTaskGraphPage.cachedGenerationTasks(gen, nodes, edges).map((t: any) => [t.id, t.text, t.refs]);
    });
    expect(tasks).toEqual([
      ['N24@0', 'p24', [{ type: 'url', value: 'https://img.example/i.png' }]],
      ['N24@1', 'p24', [{ type: 'url', value: 'https://img.example/i.png' }]],
    ]);
  });
});
