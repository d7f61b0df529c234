// Image-store benchmark in Chromium: `node bench/images/run.mjs [count] [sizeMb] [sweepKeys]`.
// Prints throughput and main-thread long tasks; asserts nothing.
import * as esbuild from 'esbuild';
import { createServer } from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
// Same switches as the web test rig (tests/web/fixture.ts).
const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

const [count, sizeMb, sweepKeys] = process.argv.slice(2).map(Number);
const bundle = await esbuild.build({
  entryPoints: [join(here, 'entry.ts')],
  bundle: true, format: 'iife', target: 'chrome110', minify: true, write: false, logLevel: 'warning',
});

// IndexedDB needs a real origin: a blank page on loopback.
const server = createServer((_req, res) => {
  res.writeHead(200, { 'content-type': 'text/html' });
  res.end('<!doctype html><title>images bench</title>');
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const url = `http://127.0.0.1:${server.address().port}/`;
const profile = mkdtempSync(join(tmpdir(), 'qvu-images-bench-'));

const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.CHROMIUM_BIN || '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS,
});
try {
  const page = context.pages()[0] ?? await context.newPage();
  await page.goto(url);
  await page.addScriptTag({ content: bundle.outputFiles[0].text });
  const opts = { ...(count > 0 ? { count } : {}), ...(sizeMb > 0 ? { sizeMb } : {}), ...(sweepKeys > 0 ? { sweepKeys } : {}) };
  const figures = await page.evaluate((o) => globalThis.runImagesBench(o), opts);
  console.log(`Image store — Chromium ${context.browser()?.version() ?? ''}, ${new Date().toISOString()}`);
  console.log(`${'figure'.padEnd(40)}${'total'.padStart(11)}${'MB/s'.padStart(9)}${'long tasks'.padStart(12)}${'sum'.padStart(10)}${'longest'.padStart(10)}  note`);
  for (const f of figures) {
    console.log(`${f.name.padEnd(40)}${(f.ms.toFixed(0) + ' ms').padStart(11)}${(f.mbPerS ? f.mbPerS.toFixed(0) : '').padStart(9)}${String(f.longTasks).padStart(12)}${(f.longTaskMs.toFixed(0) + ' ms').padStart(10)}${(f.longestMs.toFixed(0) + ' ms').padStart(10)}  ${f.note ?? ''}`);
  }
} finally {
  await context.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}
