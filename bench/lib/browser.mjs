// What the benchmarks share: Debian's Chromium started headless with the web
// test rig's switches (tests/web/fixture.ts), a benchmark's page bundle, and a
// blank loopback page for the page APIs that need a real origin.
import * as esbuild from 'esbuild';
import { chromium } from 'playwright-core';
import { createServer } from 'node:http';
import { spawn } from 'node:child_process';
import { servePage } from '../../tools/serve-page.mjs';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** Launch options for Chromium (`CHROMIUM_BIN` overrides the binary). */
export const chromiumOptions = (extraArgs = []) => ({
  executablePath: process.env.CHROMIUM_BIN || '/usr/bin/chromium',
  headless: true,
  args: [...CHROMIUM_ARGS, ...extraArgs],
});

export const launchChromium = (extraArgs = []) => chromium.launch(chromiumOptions(extraArgs));

/** The script text of `dir`/entry.ts, bundled for the page. */
export async function bundleEntry(dir, define = {}) {
  const out = await esbuild.build({
    entryPoints: [join(dir, 'entry.ts')],
    bundle: true,
    format: 'iife',
    target: 'chrome110',
    minify: true,
    write: false,
    logLevel: 'warning',
    define,
  });
  return out.outputFiles[0].text;
}

/** A blank page on loopback (storage, IndexedDB and SubtleCrypto need a real, secure origin). */
export async function serveBlank(title) {
  const server = createServer((_req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(`<!doctype html><title>${title}</title>`);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}

/** The web build: the host's --serve when built (unless BENCH_STATIC), else build/page as plain files. */
export async function serveOwn() {
  const bin = process.env.MIRAVEL_BIN || join(ROOT, 'build/host/miravel');
  const port = 30200 + Math.floor(Math.random() * 1000);
  const url = `http://127.0.0.1:${port}`;
  if (existsSync(bin) && !process.env.BENCH_STATIC) {
    const child = spawn(bin, ['--serve', '--port', String(port)], { stdio: 'ignore' });
    for (let i = 0; i < 200; i++) {
      try {
        if ((await fetch(url + '/version.json')).ok) return { url, stop: () => child.kill('SIGTERM') };
      } catch {
        /* starting */
      }
      await new Promise((r) => setTimeout(r, 100));
    }
    child.kill('SIGKILL');
    throw new Error('host --serve did not answer');
  }
  return servePage(join(ROOT, 'build/page'), port);
}
