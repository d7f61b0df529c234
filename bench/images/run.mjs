// Image-store benchmark in Chromium: `node bench/images/run.mjs [count] [sizeMb] [sweepKeys]`.
// Prints throughput and main-thread long tasks; asserts nothing.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { bundleEntry, chromiumOptions, serveBlank } from '../lib/browser.mjs';

const here = dirname(fileURLToPath(import.meta.url));

const [count, sizeMb, sweepKeys] = process.argv.slice(2).map(Number);
const bundle = await bundleEntry(here);

const server = await serveBlank('images bench');
const url = server.url;
const profile = mkdtempSync(join(tmpdir(), 'qvu-images-bench-'));

const context = await chromium.launchPersistentContext(profile, chromiumOptions());
try {
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(url);
  await page.addScriptTag({ content: bundle });
  const opts = {
    ...(count > 0 ? { count } : {}),
    ...(sizeMb > 0 ? { sizeMb } : {}),
    ...(sweepKeys > 0 ? { sweepKeys } : {}),
  };
  const figures = await page.evaluate((o) => globalThis.runImagesBench(o), opts);
  console.log(`Image store — Chromium ${context.browser()?.version() ?? ''}, ${new Date().toISOString()}`);
  console.log(
    `${'figure'.padEnd(40)}${'total'.padStart(11)}${'MB/s'.padStart(9)}${'long tasks'.padStart(12)}${'sum'.padStart(10)}${'longest'.padStart(10)}  note`,
  );
  for (const f of figures) {
    console.log(
      `${f.name.padEnd(40)}${(f.ms.toFixed(0) + ' ms').padStart(11)}${(f.mbPerS ? f.mbPerS.toFixed(0) : '').padStart(9)}${String(f.longTasks).padStart(12)}${(f.longTaskMs.toFixed(0) + ' ms').padStart(10)}${(f.longestMs.toFixed(0) + ' ms').padStart(10)}  ${f.note ?? ''}`,
    );
  }
} finally {
  await context.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}
