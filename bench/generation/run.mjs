// Generation execution benchmark in Chromium: `node bench/generation/run.mjs [jobs] [delayMs]`.
// 100 jobs against the fake image service answering after a fixed delay, at concurrency 4 and 16:
// the makespan against the ideal (ceil(jobs / c) × delay) and the longest main-thread task.
// Prints the figures and the goals. Asserts nothing.
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { bundleEntry, launchChromium, serveBlank } from '../lib/browser.mjs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createFakeImageService, testCertificates } from '../../tools/fake-image-service.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const count = Number(process.argv[2]) || 100;
const delay = Number(process.argv[3]) || 200;
const bundle = await bundleEntry(here, { __QVU_VERSION__: '"bench"' });

// Two services: HTTP/1.1, where the browser opens at most six connections to one host, and HTTP/2 over
// TLS, where it sends every request over one connection as real services are reached.
const tls = testCertificates(join(tmpdir(), 'qvu-bench-tls'));
// Each also once with the CORS preflight answer kept (as services that send a max-age are reached).
const services = [
  ['HTTP/1.1', createFakeImageService()],
  ['HTTP/2', createFakeImageService({ https: tls.read(), http2: true })],
  ['HTTP/2, preflight kept 10 min', createFakeImageService({ https: tls.read(), http2: true, preflightMaxAge: 600 })],
];
const blank = await serveBlank('generation bench');
const browser = await launchChromium(['--ignore-certificate-errors']);
try {
  console.log(`Generation execution — Chromium ${browser.version()}, ${new Date().toISOString()}`);
  for (const [proto, svc] of services) {
    const base = await svc.listen(0);
    await bench(proto, svc, base);
  }
} finally {
  await browser.close();
  blank.close();
  for (const [, svc] of services) await svc.close();
}

async function bench(proto, svc, base) {
  const page = await browser.newPage();
  await page.goto(blank.url);
  await page.addScriptTag({ content: bundle });
  const at = `${base}/x/delay=${delay}/v1`;
  // One warm-up run so the figures do not include the first connections.
  await page.evaluate(([b, n, d]) => globalThis.runGenerationBench([b], [4], n, d), [at, 8, delay]);
  const figures = await page.evaluate(
    ([b, n, d]) => globalThis.runGenerationBench([b], [4, 16], n, d),
    [at, count, delay],
  );
  const raw = [];
  for (const c of [4, 16])
    raw.push(await page.evaluate(([b, c, n]) => globalThis.runRawBench(b, c, n), [at, c, count]));
  console.log(`\n${proto}: the service answers after ${delay} ms, on loopback`);
  console.log(
    `${'concurrency'.padEnd(12)}${'jobs'.padStart(6)}${'ok'.padStart(6)}${'makespan'.padStart(12)}${'ideal'.padStart(10)}${'ratio'.padStart(8)}${'plain fetch'.padStart(13)}${'longest task'.padStart(15)}`,
  );
  for (const [i, f] of figures.entries())
    console.log(
      `${String(f.concurrency).padEnd(12)}${String(f.jobs).padStart(6)}${String(f.ok).padStart(6)}${(f.makespanMs.toFixed(0) + ' ms').padStart(12)}${(f.idealMs + ' ms').padStart(10)}${(f.makespanMs / f.idealMs).toFixed(3).padStart(8)}${(raw[i].toFixed(0) + ' ms').padStart(13)}${(f.longestTaskMs.toFixed(1) + ' ms').padStart(15)}`,
    );
  console.log(`most requests in flight at the service: ${svc.maxInFlight()}`);
  console.log('\nGoals: makespan ≤ 1.05 × ideal, no main-thread task over 50 ms');
  for (const f of figures)
    console.log(
      `  c=${f.concurrency}: ratio ${(f.makespanMs / f.idealMs).toFixed(3)} ${f.makespanMs <= 1.05 * f.idealMs ? 'met' : 'MISSED'}; longest ${f.longestTaskMs.toFixed(1)} ms ${f.longestTaskMs <= 50 ? 'met' : 'MISSED'}`,
    );
  await page.close();
}
