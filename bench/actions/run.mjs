// Node-action benchmark in Chromium: `node bench/actions/run.mjs [nodes]`.
// Prints medians and p95 per figure, then the goals. Asserts nothing.
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { bundleEntry, launchChromium } from '../lib/browser.mjs';

const here = dirname(fileURLToPath(import.meta.url));

const size = Number(process.argv[2]) || 5000;
const bundle = await bundleEntry(here, { __QVU_VERSION__: '"bench"' });

const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.setContent('<!doctype html><title>actions bench</title>');
  await page.addScriptTag({ content: bundle });
  const figures = await page.evaluate((n) => globalThis.runActionsBench(n), size);
  console.log(`Node actions — Chromium ${browser.version()}, ${new Date().toISOString()}`);
  console.log(`${'figure'.padEnd(36)}${'nodes'.padStart(7)}${'median'.padStart(12)}${'p95'.padStart(12)}  samples`);
  const fmt = (v) => `${v.toFixed(3)} ms`.padStart(11);
  for (const f of figures)
    console.log(`${f.name.padEnd(36)}${String(f.size).padStart(7)} ${fmt(f.median)} ${fmt(f.p95)}  ${f.samples}`);
  const at = (name) => figures.find((f) => f.name === name);
  console.log('\nGoals (median, under 16 ms each):');
  for (const name of [
    'tidy 500 board nodes (command)',
    'tidy 500 piled nodes (command)',
    'text flow pass after a commit',
  ]) {
    const f = at(name);
    if (f) console.log(`  ${name}: ${f.median.toFixed(3)} ms ${f.median < 16 ? 'met' : 'MISSED'}`);
  }
} finally {
  await browser.close();
}
