// Task-list benchmark in Chromium: `node bench/tasks/run.mjs [samples]`.
// Prints cold and cached medians per board, then the goals.
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { bundleEntry, launchChromium } from '../lib/browser.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const samples = Number(process.argv[2]) > 0 ? Number(process.argv[2]) : 30;
const bundle = await bundleEntry(here);

const COLD_GOAL = 10;
const CACHED_GOAL = 0.1;

const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.setContent('<!doctype html><title>tasks bench</title>');
  await page.addScriptTag({ content: bundle });
  const figures = await page.evaluate((n) => globalThis.runTasksBench(n), samples);
  console.log(`Task list of a configuration node — Chromium ${browser.version()}, ${new Date().toISOString()}`);
  const ms = (v, d = 3) => (v.toFixed(d) + ' ms').padStart(13);
  console.log(
    `${'board'.padEnd(36)}${'tasks'.padStart(7)}${'first sight'.padStart(13)}${'after edit'.padStart(13)}${'cached'.padStart(13)}  samples`,
  );
  for (const f of figures)
    console.log(
      `${f.name.padEnd(36)}${String(f.tasks).padStart(7)}${ms(f.first)}${ms(f.cold)}${ms(f.cached, 5)}  ${f.samples}`,
    );
  console.log('(cold = first sight: new arrays of new records; after edit: new arrays of the same records)');
  console.log(`\nGoals (median): cold ≤ ${COLD_GOAL} ms, cached ≤ ${CACHED_GOAL} ms`);
  for (const f of figures) {
    const ok = f.first <= COLD_GOAL && f.cached <= CACHED_GOAL;
    console.log(
      `  ${f.name}: cold ${f.first.toFixed(3)} ms (after an edit ${f.cold.toFixed(3)} ms), cached ${f.cached.toFixed(5)} ms ${ok ? 'met' : 'MISSED'}`,
    );
  }
} finally {
  await browser.close();
}
