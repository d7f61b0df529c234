// Generation execution benchmark in Chromium: `node bench/generation/run.mjs [jobs] [delayMs]`.
// 100 jobs against the fake image service answering after a fixed delay, at concurrency 4 and 16:
// the makespan against the ideal (ceil(jobs / c) × delay) and the longest main-thread task.
// Prints the figures and the goals. Asserts nothing.
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { bundleEntry, launchChromium, serveBlank } from '../lib/browser.mjs';
import { createFakeImageService } from '../../tools/fake-image-service.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const count = Number(process.argv[2]) || 100;
const delay = Number(process.argv[3]) || 200;
const bundle = await bundleEntry(here, { __QVU_VERSION__: '"bench"' });

const svc = createFakeImageService();
const base = await svc.listen(0);
const blank = await serveBlank('generation bench');
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.goto(blank.url);
  await page.addScriptTag({ content: bundle });
  page.on('console', () => {});
  const at = `${base}/x/delay=${delay}/v1`;
  // One warm-up run so the figures do not include the first connections.
  await page.evaluate(([b, n, d]) => globalThis.runGenerationBench([b], [4], n, d), [at, 8, delay]);
  const figures = await page.evaluate(
    ([b, n, d]) => globalThis.runGenerationBench([b], [4, 16], n, d),
    [at, count, delay],
  );
  console.log(`Generation execution — Chromium ${browser.version()}, ${new Date().toISOString()}`);
  console.log(`service answers after ${delay} ms (HTTP/1.1 on loopback)`);
  console.log(
    `${'concurrency'.padEnd(12)}${'jobs'.padStart(6)}${'ok'.padStart(6)}${'makespan'.padStart(12)}${'ideal'.padStart(10)}${'ratio'.padStart(8)}${'longest task'.padStart(15)}`,
  );
  for (const f of figures)
    console.log(
      `${String(f.concurrency).padEnd(12)}${String(f.jobs).padStart(6)}${String(f.ok).padStart(6)}${(f.makespanMs.toFixed(0) + ' ms').padStart(12)}${(f.idealMs + ' ms').padStart(10)}${(f.makespanMs / f.idealMs).toFixed(3).padStart(8)}${(f.longestTaskMs.toFixed(1) + ' ms').padStart(15)}`,
    );
  console.log(`most requests in flight at the service: ${svc.maxInFlight()}`);
  console.log('\nGoals: makespan ≤ 1.05 × ideal, no main-thread task over 50 ms');
  for (const f of figures)
    console.log(
      `  c=${f.concurrency}: ratio ${(f.makespanMs / f.idealMs).toFixed(3)} ${f.makespanMs <= 1.05 * f.idealMs ? 'met' : 'MISSED'}; longest ${f.longestTaskMs.toFixed(1)} ms ${f.longestTaskMs <= 50 ? 'met' : 'MISSED'}`,
    );
} finally {
  await browser.close();
  blank.close();
  await svc.close();
}
