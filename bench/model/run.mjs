// Document-model benchmark in Chromium: `node bench/model/run.mjs [sizes…]`.
// Prints medians (and p95) per board size, then the goals.
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { bundleEntry, launchChromium } from '../lib/browser.mjs';

const here = dirname(fileURLToPath(import.meta.url));

const sizes = process.argv
  .slice(2)
  .map(Number)
  .filter((n) => n > 0);
const bundle = await bundleEntry(here);

const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.setContent('<!doctype html><title>model bench</title>');
  await page.addScriptTag({ content: bundle });
  const figures = await page.evaluate((s) => globalThis.runModelBench(s.length ? s : undefined), sizes);
  const version = browser.version();

  const fmt = (v, unit) => (unit === 'ms' ? `${v.toFixed(3)} ms` : `${v.toFixed(2)} µs`).padStart(11);
  console.log(`Canvas document model — Chromium ${version}, ${new Date().toISOString()}`);
  console.log(`${'figure'.padEnd(28)}${'nodes'.padStart(7)}${'median'.padStart(12)}${'p95'.padStart(12)}  samples`);
  for (const f of figures)
    console.log(
      `${f.name.padEnd(28)}${String(f.size).padStart(7)} ${fmt(f.median, f.unit)} ${fmt(f.p95, f.unit)}  ${f.samples}`,
    );

  const at = (name, size) => figures.find((f) => f.name === name && f.size === size);
  const goals = [
    ['one-node commit on 5,000 nodes', at('commit: one node moved', 5000), 1],
    ['one-text commit on 5,000 nodes', at('commit: one text changed', 5000), 1],
    ['normalising a 5,000-node board', at('normalise stored board', 5000), 20],
  ];
  console.log('\nGoals (median):');
  for (const [label, f, limit] of goals) {
    if (!f) continue;
    console.log(`  ${label}: ${f.median.toFixed(3)} ms (goal < ${limit} ms) ${f.median < limit ? 'met' : 'MISSED'}`);
  }
} finally {
  await browser.close();
}
