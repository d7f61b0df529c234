// Page start-up benchmark, web build: time to the first painted splash and time
// until the boards are shown (the page is interactive), with the script heap
// then, in Debian's Chromium against the host's --serve. Two profiles: empty,
// and ten stored boards of 500 nodes. Prints figures; asserts nothing.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../lib/browser.mjs';
import * as esbuild from 'esbuild';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '../..');
const APP = process.env.MIRAVEL_BIN || join(ROOT, 'build/host/miravel');
const RUNS = Number(process.env.RUNS || 9);

const freePort = () =>
  new Promise((resolve, reject) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on('error', reject);
  });

async function waitUp(url, child) {
  const until = Date.now() + 20_000;
  while (Date.now() < until) {
    if (child.exitCode !== null) throw new Error(`server exited with ${child.exitCode}`);
    try {
      if ((await fetch(url)).ok) return;
    } catch {
      /* not yet */
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('server did not answer');
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const med = s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  return { median: med, min: s[0], max: s[s.length - 1] };
};
const fmt = (o) => `median ${o.median.toFixed(1)} ms  (min ${o.min.toFixed(1)}, max ${o.max.toFixed(1)})`;

/** Ten boards of 500 nodes in the stored layout: an index plus one key per board. */
async function tenBoards() {
  const out = await esbuild.build({
    entryPoints: [join(ROOT, 'bench/lib/board-gen.ts')],
    bundle: true,
    format: 'esm',
    write: false,
    logLevel: 'warning',
  });
  const { generateBoard } = await import(
    'data:text/javascript;base64,' + Buffer.from(out.outputFiles[0].text).toString('base64')
  );
  const keys = {};
  const summaries = [];
  for (let i = 0; i < 10; i++) {
    const id = `ws_bench${i}`;
    const g = generateBoard({ nodes: 500, seed: 100 + i });
    keys['qvu_ws_' + id] = JSON.stringify({
      id,
      name: `画布 ${i + 1}`,
      ...g,
      category: '',
      starred: false,
      deleted: false,
      lastUsed: 0,
    });
    summaries.push({
      id,
      name: `画布 ${i + 1}`,
      nodeCount: g.nodes.length,
      edgeCount: g.edges.length,
      category: '',
      starred: false,
      deleted: false,
      lastUsed: 0,
    });
  }
  keys.qvu_web_workspaces = JSON.stringify({
    schemaVersion: 1,
    store: 'ws-keys',
    activeId: 'ws_bench0',
    rev: 1,
    workspaces: summaries,
  });
  return keys;
}

const PROFILES = [
  ['empty profile', null],
  ['10 boards of 500 nodes', await tenBoards()],
];
const port = await freePort();
const url = `http://127.0.0.1:${port}`;
const server = spawn(APP, ['--serve', '--port', String(port)], { stdio: 'ignore' });
const browser = await launchChromium();
try {
  await waitUp(`${url}/version.json`, server);
  for (const [profile, seed] of PROFILES) {
    const rows = [];
    // One warm-up load so the browser's own start-up is not counted in run 1.
    for (let i = 0; i <= RUNS; i++) {
      const ctx = await browser.newContext();
      if (seed)
        await ctx.addInitScript((data) => {
          for (const [k, v] of Object.entries(data)) localStorage.setItem(k, v);
        }, seed);
      const page = await ctx.newPage();
      await page.goto(url + '/');
      await page.waitForFunction(() => document.documentElement.dataset.qvuBoot === 'loaded', null, {
        timeout: 30_000,
      });
      const t = await page.evaluate(() => {
        const paint = performance.getEntriesByName('first-contentful-paint')[0];
        const loaded = performance.getEntriesByName('qvu-loaded')[0];
        const nav = performance.getEntriesByType('navigation')[0];
        const heap = performance.memory ? performance.memory.usedJSHeapSize / 1048576 : NaN;
        return {
          splash: paint ? paint.startTime : NaN,
          interactive: loaded ? loaded.startTime : NaN,
          dcl: nav ? nav.domContentLoadedEventEnd : NaN,
          heap,
        };
      });
      await ctx.close();
      if (i > 0) rows.push(t);
    }
    console.log(`page start-up, web build, ${profile}, ${RUNS} runs (Chromium ${browser.version()})`);
    console.log(`  time to splash (first contentful paint): ${fmt(stats(rows.map((r) => r.splash)))}`);
    console.log(`  DOM content loaded:                      ${fmt(stats(rows.map((r) => r.dcl)))}`);
    console.log(`  time to interactive (boards shown):      ${fmt(stats(rows.map((r) => r.interactive)))}`);
    const heap = stats(rows.map((r) => r.heap));
    console.log(
      `  script heap when interactive:            median ${heap.median.toFixed(1)} MiB  (min ${heap.min.toFixed(1)}, max ${heap.max.toFixed(1)})`,
    );
  }
} finally {
  await browser.close();
  server.kill('SIGTERM');
}
