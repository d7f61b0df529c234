// Display-thumbnail benchmark: `node bench/thumbs/run.mjs [count]` (100 by default).
// Pictures of 2 to 12 megapixels (JPEG, from the fake image service) are thumbnailed inside the
// app's own page, in headless Chromium (the web build) and in the desktop build's WebKitGTK window
// under Xvfb. Prints, per size and overall, the time per picture for the re-encode alone and for the
// display path (stored reference → thumbnail ready), and the longest page-thread task seen meanwhile
// (a 5 ms timer's lateness). Asserts nothing.
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createFakeImageService } from '../../tools/fake-image-service.mjs';
import { bundleEntry, launchChromium, serveOwn } from '../lib/browser.mjs';
import { loadDesktopRig, withDesktopApp } from '../lib/desktop.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const count = Number(process.argv[2]) > 0 ? Number(process.argv[2]) : 100;
const SIZES_MP = [2, 4, 6, 8, 10, 12];

const svc = createFakeImageService();
const base = await svc.listen(0);
const pictures = Array.from({ length: count }, (_, i) => {
  const mp = SIZES_MP[i % SIZES_MP.length];
  const w = Math.round(Math.sqrt((mp * 1e6 * 4) / 3));
  return { mp, url: `${base}/pic/${w}x${Math.round((w * 3) / 4)}.jpg?seed=${i + 1}` };
});
const bundle = await bundleEntry(here);

const q = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(p * s.length))] : 0;
};
function print(engine, figures) {
  const hasLt = figures.some((f) => f.encodeLongTaskMs !== null);
  console.log(`\nDisplay thumbnails (512 px) — ${engine}, ${figures.length} pictures, ${new Date().toISOString()}`);
  console.log(
    'Per picture: re-encode alone (makeThumb) and display path (stored reference until its thumbnail is ready).\n' +
      'stall = longest lateness of a 5 ms page-thread timer' +
      (hasLt ? '; long task = longest long task the engine reported' : ' (the engine reports no long tasks)') +
      '.',
  );
  const cols = ['median', 'p95', 'stall', ...(hasLt ? ['long task'] : [])];
  console.log(`${''.padEnd(10)}${''.padStart(4)}  ${'re-encode'.padEnd(cols.length * 11)}  display path`);
  console.log(
    `${'pictures'.padEnd(10)}${'n'.padStart(4)}  ${cols.map((c) => c.padStart(11)).join('')}  ${cols.map((c) => c.padStart(11)).join('')}`,
  );
  const ms = (v) => (v.toFixed(0) + ' ms').padStart(11);
  const max = (xs) => Math.max(0, ...xs);
  const group = (fs, k) => {
    const t = fs.map((f) => f[k + 'Ms']);
    const cells = [ms(q(t, 0.5)), ms(q(t, 0.95)), ms(max(fs.map((f) => f[k + 'LongestMs'])))];
    if (hasLt) cells.push(ms(max(fs.map((f) => f[k + 'LongTaskMs'] ?? 0))));
    return cells.join('');
  };
  const row = (label, fs) =>
    console.log(`${label.padEnd(10)}${String(fs.length).padStart(4)}  ${group(fs, 'encode')}  ${group(fs, 'display')}`);
  for (const mp of SIZES_MP) {
    const fs = figures.filter((f) => f.mp === mp);
    if (fs.length) row(`${mp} MP`, fs);
  }
  row('all', figures);
  const mean = (k) => figures.reduce((s, f) => s + f[k], 0) / Math.max(1, figures.length);
  console.log(
    `mean per picture: re-encode ${mean('encodeMs').toFixed(0)} ms, display path ${mean('displayMs').toFixed(0)} ms`,
  );
}

const CALL = (arg) => `globalThis.runThumbsBench(${JSON.stringify(arg)})`;
try {
  const own = await serveOwn();
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    await page.goto(own.url);
    await page.waitForFunction(() => document.documentElement.dataset.qvuBoot === 'loaded', null, { timeout: 60_000 });
    // Evaluated, not a script tag: the page's content-security policy refuses inline scripts.
    await page.evaluate(bundle);
    const figures = await page.evaluate(CALL(pictures));
    print(`Chromium ${browser.version()} (web build)`, figures);
  } finally {
    await browser.close();
    own.stop();
  }

  const rig = await loadDesktopRig();
  if (!rig) console.log('\nDesktop build not found (build/host/miravel): WebKitGTK figures skipped.');
  else {
    const figures = await withDesktopApp(rig, async (app) => {
      await rig.ready(app);
      await app.post('/timeouts', { script: 1_800_000 });
      return app.run(`${bundle}\n${CALL(pictures)}.then(done, (e) => done({ error: String(e && e.stack || e) }));`);
    });
    if (!Array.isArray(figures)) throw new Error('desktop run failed: ' + JSON.stringify(figures));
    print('desktop build, WebKitGTK', figures);
  }
} finally {
  await svc.close();
}
