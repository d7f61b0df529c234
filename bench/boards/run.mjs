// Board-list save benchmark: `node bench/boards/run.mjs [sizes…]`. A full save of a two-board
// list (one large board) with real local storage, in headless Chromium (the web build) and in the
// desktop build's WebKitGTK window under Xvfb; prints medians and p95 for each.
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { bundleEntry, launchChromium, serveBlank } from '../lib/browser.mjs';
import { loadDesktopRig, withDesktopApp } from '../lib/desktop.mjs';

const here = dirname(fileURLToPath(import.meta.url));

const sizes = process.argv
  .slice(2)
  .map(Number)
  .filter((n) => n > 0);
const bundle = await bundleEntry(here);
// localStorage needs a real origin.
const server = await serveBlank('boards bench');
const url = server.url;

function print(engine, figures) {
  console.log(`\nBoard list save — ${engine}, ${new Date().toISOString()}`);
  console.log(`${'figure'.padEnd(30)}${'nodes'.padStart(7)}${'median'.padStart(12)}${'p95'.padStart(12)}  samples`);
  for (const f of figures)
    console.log(
      `${f.name.padEnd(30)}${String(f.size).padStart(7)}${f.median.toFixed(2).padStart(12)}${f.p95.toFixed(2).padStart(12)}  ${f.samples}`,
    );
  const at = figures.find((f) => f.name === 'full save, board changed' && f.size === 5000);
  if (at) console.log(`Goal: full save at 5,000 nodes without images under 50 ms — median ${at.median.toFixed(1)} ms`);
}

const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.goto(url);
  await page.addScriptTag({ content: bundle });
  print(
    `Chromium ${browser.version()} (web build)`,
    await page.evaluate((s) => globalThis.runBoardsBench(s.length ? s : undefined), sizes),
  );
} finally {
  await browser.close();
  server.close();
}

const rig = await loadDesktopRig();
if (!rig) console.log('\nDesktop build not found (build/host/miravel): WebKitGTK figures skipped.');
else {
  const figures = await withDesktopApp(rig, (app) =>
    app.run(
      `${bundle}\nglobalThis.runBoardsBench(arguments[0].length ? arguments[0] : undefined).then(done, (e) => done({ error: String(e) }));`,
      sizes,
    ),
  );
  if (!Array.isArray(figures)) throw new Error('desktop run failed: ' + JSON.stringify(figures));
  print('desktop build, WebKitGTK', figures);
}
