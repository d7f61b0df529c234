// Board-list save benchmark in Chromium: `node bench/boards/run.mjs [sizes…]`.
// A full save of a two-board list (one large board) with real localStorage; prints medians and p95.
import * as esbuild from 'esbuild';
import { chromium } from 'playwright-core';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

const sizes = process.argv.slice(2).map(Number).filter((n) => n > 0);
const bundle = await esbuild.build({
  entryPoints: [join(here, 'entry.ts')],
  bundle: true, format: 'iife', target: 'chrome110', minify: true, write: false, logLevel: 'warning',
});
// localStorage and SubtleCrypto need a real (secure) origin: loopback http is one.
const server = createServer((_, res) => { res.writeHead(200, { 'content-type': 'text/html' }); res.end('<!doctype html><title>boards bench</title>'); });
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const url = `http://127.0.0.1:${server.address().port}/`;

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM_BIN || '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
try {
  const page = await browser.newPage();
  await page.goto(url);
  await page.addScriptTag({ content: bundle.outputFiles[0].text });
  const figures = await page.evaluate((s) => globalThis.runBoardsBench(s.length ? s : undefined), sizes);
  console.log(`Board list save — Chromium ${browser.version()}, ${new Date().toISOString()}`);
  console.log(`${'figure'.padEnd(30)}${'nodes'.padStart(7)}${'median'.padStart(12)}${'p95'.padStart(12)}  samples`);
  for (const f of figures) console.log(`${f.name.padEnd(30)}${String(f.size).padStart(7)}${f.median.toFixed(2).padStart(12)}${f.p95.toFixed(2).padStart(12)}  ${f.samples}`);
  const at = figures.find((f) => f.name === 'full save, board changed' && f.size === 5000);
  if (at) console.log(`\nGoal: full save at 5,000 nodes without images under 50 ms — median ${at.median.toFixed(1)} ms`);
} finally {
  await browser.close();
  server.close();
}
