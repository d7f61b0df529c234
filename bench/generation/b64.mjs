// Pictures sent as base64, in Chromium against the web build: `node bench/generation/b64.mjs [W] [H]`.
// A loopback service answering b64_json with a W×H PNG (4096×3072, 12.6 MP, by default) that has
// photo-like noise, so it compresses about as badly as a real picture; the generate operation reads,
// decodes, checks and stores it. Prints the answer's size, the time to a stored picture and the
// longest main-thread task while it ran. Needs `node tools/build-page.mjs` first. Asserts nothing.
import { createServer } from 'node:http';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../lib/browser.mjs';
import { encodePng } from '../../tools/fake-image-service.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const pageDir = join(root, 'build', 'page');
const W = Number(process.argv[2]) || 4096;
const H = Number(process.argv[3]) || 3072;
if (!existsSync(join(pageDir, 'index.html'))) throw new Error('build the page first: node tools/build-page.mjs');

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json' };
const server = createServer((req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url || '/', 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
  let file = join(pageDir, path === '/' ? 'index.html' : path);
  if (!file.startsWith(pageDir) || !existsSync(file) || path.endsWith('/')) file = join(pageDir, 'index.html');
  res.writeHead(200, { 'content-type': types[extname(file)] || 'application/octet-stream' });
  res.end(readFileSync(file));
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));

/** A gradient with noise in its low bits: it compresses about as a photo does. */
function noisyPng(w, h) {
  const row = 1 + w * 3;
  const raw = Buffer.alloc(row * h);
  let seed = 12345;
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      const o = y * row + 1 + x * 3;
      raw[o] = ((x * 255) / w + (seed & 63)) & 255;
      raw[o + 1] = ((y * 255) / h + ((seed >>> 6) & 63)) & 255;
      raw[o + 2] = (128 + ((seed >>> 12) & 63)) & 255;
    }
  return encodePng(w, h, raw, 6);
}
const answer = Buffer.from(JSON.stringify({ created: 1, data: [{ b64_json: noisyPng(W, H).toString('base64') }] }));
const svc = createServer((req, res) => {
  const cors = {
    'access-control-allow-origin': '*',
    'access-control-allow-headers': '*',
    'access-control-allow-methods': 'POST, OPTIONS',
  };
  if (req.method === 'OPTIONS') return res.writeHead(204, cors).end();
  req.resume();
  req.on('end', () => res.writeHead(200, { ...cors, 'content-type': 'application/json' }).end(answer));
});
await new Promise((r) => svc.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${svc.address().port}`;
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForFunction(() => document.documentElement.dataset.qvuBoot === 'loaded', null, { timeout: 60_000 });
  await page.evaluate(
    (b) =>
      globalThis.QVUServiceConfig.api('config', {
        providers: [{ id: 's', name: 'S', baseUrl: b, keys: [{ id: 'g', value: 'k' }], responseFormat: 'b64_json' }],
      }),
    `${base}/v1`,
  );
  console.log(`Base64 pictures — Chromium ${browser.version()}, ${new Date().toISOString()}`);
  for (let round = 0; round < 3; round++) {
    const f = await page.evaluate(async (size) => {
      const tasks = [];
      const obs = new PerformanceObserver((l) => tasks.push(...l.getEntries().map((e) => e.duration)));
      obs.observe({ type: 'longtask' });
      const t0 = performance.now();
      const [item] = await globalThis.QVUServiceConfig.api('generate', {
        prompt: 'x',
        model: 'gpt-image-2',
        size,
        providerId: 's',
        keyGroupId: 'g',
      });
      const ms = performance.now() - t0;
      await new Promise((r) => setTimeout(r, 200));
      obs.disconnect();
      const blob = item.ok ? await globalThis.QVUImageRefs.blobStore().getBlob(item.idb) : null;
      return { ok: item.ok, error: item.error, ms, longest: Math.max(0, ...tasks), bytes: blob?.size ?? 0 };
    }, `${W}x${H}`);
    console.log(
      `round ${round + 1}: ${f.ok ? 'stored' : 'FAILED ' + f.error}  ${(f.bytes / 1048576).toFixed(1)} MB PNG` +
        ` (${((f.bytes * 4) / 3 / 1048576).toFixed(1)} MB base64)  ${f.ms.toFixed(0)} ms` +
        `  longest main-thread task ${f.longest ? f.longest.toFixed(0) + ' ms' : 'none over 50 ms'}`,
    );
  }
  // For comparison: the same answer parsed and decoded on the page thread, as a plain fetch would.
  const plain = await page.evaluate(async (b) => {
    const tasks = [];
    const obs = new PerformanceObserver((l) => tasks.push(...l.getEntries().map((e) => e.duration)));
    obs.observe({ type: 'longtask' });
    const r = await fetch(b + '/v1/images/generations', { method: 'POST', body: '{}' });
    const body = await r.json();
    const bin = atob(body.data[0].b64_json);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    await new Promise((r) => setTimeout(r, 200));
    obs.disconnect();
    return { longest: Math.max(0, ...tasks), n: bytes.length };
  }, base);
  console.log(`on the page thread instead (res.json + atob): longest task ${plain.longest.toFixed(0)} ms`);
  console.log('Goal: no main-thread task over 50 ms');
} finally {
  await browser.close();
  svc.close();
  server.close();
}
