// Canvas-file benchmark in Chromium: `node bench/canvasfile/run.mjs [images] [MB each]`.
// Prints export and import time and the script heap's peak; asserts nothing.
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { bundleEntry, launchChromium } from '../lib/browser.mjs';

const here = dirname(fileURLToPath(import.meta.url));
// Exact heap figures instead of the coarse, delayed default.
const HEAP_ARGS = ['--enable-precise-memory-info'];

const count = Number(process.argv[2]) || 100;
const mb = Number(process.argv[3]) || 2;
const bundle = await bundleEntry(here, { __QVU_VERSION__: '"bench"' });

const browser = await launchChromium(HEAP_ARGS);
try {
  const page = await browser.newPage();
  await page.setContent('<!doctype html><title>canvas file bench</title>');
  await page.addScriptTag({ content: bundle });
  const f = await page.evaluate(([n, b]) => globalThis.runCanvasFileBench(n, b), [count, Math.round(mb * 1024 * 1024)]);
  console.log(`Canvas files — Chromium ${browser.version()}, ${new Date().toISOString()}`);
  console.log(
    `board: ${f.nodes} reference nodes, ${f.images} pictures of ${(f.imageBytes / 2 ** 20).toFixed(1)} MiB; file ${(f.fileBytes / 2 ** 20).toFixed(1)} MiB`,
  );
  console.log(
    `export (read pictures, inline, build file): ${f.exportMs.toFixed(0)} ms, script heap peak ${f.exportPeakMB.toFixed(1)} MiB (start ${f.baseMB.toFixed(1)} MiB)`,
  );
  console.log(
    `import (read, parse, check, new ids, place): ${f.importMs.toFixed(0)} ms, script heap peak ${f.importPeakMB.toFixed(1)} MiB`,
  );
} finally {
  await browser.close();
}
