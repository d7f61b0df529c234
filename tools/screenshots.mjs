// Takes the README's screenshots of the web build (build/page) in Debian's Chromium:
// the library, a canvas with tabs and docks, and the settings dialog's image-service page, each in
// the light and the dark theme.
// Usage: node tools/build-page.mjs && node tools/screenshots.mjs [out-dir]
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { ROOT } from './version.mjs';
import { servePage } from './serve-page.mjs';

const PAGE = join(ROOT, 'build/page');
const OUT = resolve(ROOT, process.argv[2] || 'docs/screenshots');
const served = await servePage(PAGE);
const url = served.url + '/';

const card = (id, type, x, y, text) => ({ id, type, x, y, data: text ? { text } : {} });
const board = (id, name, extra, nodes = [], edges = []) => ({ id, name, nodes, edges, groups: [], ...extra });
const boards = [
  board(
    'ws_poster',
    '城市海报',
    { category: '海报', starred: true, lastUsed: 5 },
    [
      card('p1', 'prompt', 0, 0, '雨夜的霓虹街道，赛博朋克，电影感光影'),
      card('p2', 'ref', 0, 260),
      card('p3', 'gen', 380, 60),
      card('p4', 'out', 1000, 60),
    ],
    [
      { id: 'e1', from: 'p1', to: 'p3' },
      { id: 'e2', from: 'p2', to: 'p3' },
      { id: 'e3', from: 'p3', to: 'p4' },
    ],
  ),
  board('ws_cat', '橘猫插画', { category: '插画', lastUsed: 4 }, [
    card('c1', 'prompt', 0, 0, '戴耳机的橘猫，扁平插画'),
    card('c2', 'gen', 380, 0),
    card('c3', 'out', 980, 0),
  ]),
  board('ws_product', '产品主图', { category: '海报', lastUsed: 3 }, [
    card('d1', 'prompt', 0, 0, '白底产品图'),
    card('d2', 'gen', 380, 0),
  ]),
  board('ws_notes', '灵感草稿', { lastUsed: 2 }, [card('n1', 'textout', 0, 0, '配色：暖灰 + 一点青色')]),
];
const seed = {
  qvu_web_workspaces: {
    schemaVersion: 1,
    store: 'ws-keys',
    activeId: 'ws_poster',
    rev: 1,
    workspaces: boards.map((b) => ({
      id: b.id,
      name: b.name,
      nodeCount: b.nodes.length,
      category: b.category ?? '',
      starred: !!b.starred,
      lastUsed: b.lastUsed,
    })),
  },
  ...Object.fromEntries(boards.map((b) => [`qvu_ws_${b.id}`, b])),
  qvu_tabs_open: ['ws_poster', 'ws_cat', 'ws_product'],
};
// The settings dialog's image-service page shows a configured service (the key only ever masked).
const config = {
  providers: [
    {
      id: 'main',
      name: '主力服务',
      baseUrl: 'https://api.example.com/v1',
      fallbacks: ['https://backup.example.com/v1'],
      genPath: '/images/generations',
      editPath: '/images/edits',
      keys: [{ id: 'daily', name: '日常 key', source: 'literal', value: 'sk-demo-0000000000001234' }],
      models: [
        { name: 'gpt-image-2', visible: true, supportsQuality: true },
        { name: 'doubao-seedream-4-0', visible: true, kind: 'doubao' },
        { name: 'gemini-2.5-flash-image', visible: false },
      ],
    },
    { id: 'spare', name: '备用中转', baseUrl: 'https://relay.example.com/v1', keys: [], models: [] },
  ],
  defaultGen: { providerId: 'main', model: 'gpt-image-2', keyGroup: 'daily' },
};

mkdirSync(OUT, { recursive: true });
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_BIN || '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu'],
});
for (const theme of ['light', 'dark']) {
  for (const view of ['home', 'canvas', 'settings']) {
    const ctx = await browser.newContext({ viewport: { width: 1440, height: 900 }, deviceScaleFactor: 1 });
    await ctx.addInitScript(
      ([data, theme, view]) => {
        localStorage.clear();
        for (const [k, v] of Object.entries(data)) localStorage.setItem(k, JSON.stringify(v));
        localStorage.setItem('qvu_ws_active', 'ws_poster');
        localStorage.setItem('qvu_theme', theme);
        localStorage.setItem('qvu_shell_view', view === 'home' ? 'home' : 'canvas');
      },
      [view === 'settings' ? { ...seed, qvu_web_cfg: config } : seed, theme, view],
    );
    const page = await ctx.newPage();
    await page.goto(url);
    await page.waitForFunction(
      () => document.documentElement.dataset.qvuBoot === 'loaded' && !document.querySelector('.qvu-splash'),
      null,
      { timeout: 30_000 },
    );
    // Two frames after the splash is gone: the fit and the painted edges are on screen.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    if (view === 'settings') {
      await page.getByRole('button', { name: '服务与 Key 设置' }).click();
      await page.locator('.qvu-set-dialog [data-page="gen"]').waitFor();
    }
    const file = join(
      OUT,
      `${view === 'home' ? 'library' : view === 'canvas' ? 'canvas' : 'settings-services'}-${theme}.png`,
    );
    await page.screenshot({ path: file });
    console.log(file);
    await ctx.close();
  }
}
await browser.close();
served.stop();
