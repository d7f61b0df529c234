// Shared rig for the web-build suite: the host's --serve, and Debian's Chromium.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { createServer as netServer } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { chromium, type Browser, type BrowserContext, type BrowserContextOptions, type Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach } from 'vitest';
import { startFakeService } from '../fake-service';

export const ROOT = join(__dirname, '..', '..');
export const HOST_BIN = process.env.MIRAVEL_BIN || join(ROOT, 'build/host/miravel');
const PAGE_DIR = join(ROOT, 'build/page');

export interface Served {
  url: string;
  viaHost: boolean;
  stop(): Promise<void>;
}

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = netServer();
    s.listen(0, '127.0.0.1', () => {
      const port = (s.address() as { port: number }).port;
      s.close(() => resolve(port));
    });
    s.on('error', reject);
  });
}

async function waitHttp(url: string, child?: ChildProcess): Promise<void> {
  const until = Date.now() + 20_000;
  while (Date.now() < until) {
    if (child && child.exitCode !== null) throw new Error(`server exited with ${child.exitCode}`);
    try {
      const r = await fetch(url);
      if (r.ok) return;
    } catch {
      /* not up yet */
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`server at ${url} did not answer`);
}

/**
 * Serves the web build with the host's --serve. Before the host is built
 * (page-only work), a plain static server stands in; tests of the host's own
 * answers (headers, fallback) must check `viaHost`.
 */
export async function serveWebBuild(): Promise<Served> {
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  if (existsSync(HOST_BIN)) {
    const child = spawn(HOST_BIN, ['--serve', '--port', String(port)], { stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    child.stderr?.on('data', (d) => {
      err += d;
    });
    try {
      await waitHttp(`${url}/version.json`, child);
    } catch (e) {
      child.kill('SIGKILL');
      throw new Error(`${(e as Error).message}\n${err}`, { cause: e });
    }
    return {
      url,
      viaHost: true,
      stop: () =>
        new Promise<void>((resolve) => {
          if (child.exitCode !== null) return resolve();
          child.once('exit', () => resolve());
          child.kill('SIGTERM');
        }),
    };
  }
  const types: Record<string, string> = {
    '.html': 'text/html',
    '.js': 'text/javascript',
    '.css': 'text/css',
    '.json': 'application/json',
    '.png': 'image/png',
    '.md': 'text/markdown',
  };
  const server: Server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url || '/', url).pathname)).replace(/^(\.\.[/\\])+/, '');
    let file = join(PAGE_DIR, path === '/' ? 'index.html' : path);
    if (!file.startsWith(PAGE_DIR) || !existsSync(file) || path.endsWith('/')) file = join(PAGE_DIR, 'index.html');
    res.writeHead(200, { 'content-type': types[extname(file)] || 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise<void>((r) => server.listen(port, '127.0.0.1', () => r()));
  return { url, viaHost: false, stop: () => new Promise<void>((r) => server.close(() => r())) };
}

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export async function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_BIN || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  });
}

/**
 * Opens on the canvas view with both dock columns closed, unless the profile
 * already chose: the canvas has the window to itself below the tabs and top
 * bar, as the canvas tests expect.
 */
export function canvasFirst(): void {
  if (localStorage.getItem('qvu_shell_view') === null) localStorage.setItem('qvu_shell_view', 'canvas');
  if (localStorage.getItem('qvu.dock.v1') === null)
    localStorage.setItem('qvu.dock.v1', JSON.stringify({ left: { open: false }, right: { open: false } }));
}

/**
 * A fresh profile per call, so storage never leaks between tests. It starts
 * on the canvas view (`canvasFirst`); `shell: 'fresh'` leaves the profile as
 * a new user's.
 */
export async function newContext(
  browser: Browser,
  options: BrowserContextOptions & { shell?: 'canvas' | 'fresh' } = {},
): Promise<BrowserContext> {
  const { shell = 'canvas', ...rest } = options;
  const ctx = await browser.newContext(rest);
  if (shell === 'canvas') await ctx.addInitScript(canvasFirst);
  return ctx;
}

/** Opens the app and waits until the page has published its globals. */
export async function openApp(context: BrowserContext, url: string, path = '/'): Promise<Page> {
  const page = await context.newPage();
  await page.goto(url + path);
  await page.waitForFunction(() => 'QVUDesktop' in globalThis);
  return page;
}

/** A board as a test seeds it. */
export interface SeedBoard {
  id: string;
  name: string;
  nodes: readonly unknown[];
  [field: string]: unknown;
}

/**
 * A fresh profile (1400 × 900) whose pages start on `boards`, the first one open, with `extra`
 * local-storage entries beside them (texts as they are, anything else as JSON). Seeded once: a reload
 * keeps what the page stored since. The notices the page shows gather in `window.__told`.
 */
export async function boardsContext(
  browser: Browser,
  boards: readonly SeedBoard[],
  extra: Record<string, unknown> = {},
): Promise<BrowserContext> {
  const seed: Record<string, unknown> = {
    qvu_web_workspaces: {
      schemaVersion: 1,
      store: 'ws-keys',
      activeId: boards[0].id,
      rev: 3,
      workspaces: boards.map((b) => ({ id: b.id, name: b.name, nodeCount: b.nodes.length })),
    },
    ...Object.fromEntries(boards.map((b) => ['qvu_ws_' + b.id, b])),
    ...extra,
  };
  const ctx = await newContext(browser, { viewport: { width: 1400, height: 900 } });
  await ctx.addInitScript((seed) => {
    const told: string[] = ((window as any).__told = []);
    window.addEventListener('qvu:toast', (e) => told.push((e as CustomEvent).detail?.text));
    if (localStorage.getItem('qvu_web_workspaces')) return;
    for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
  }, seed);
  return ctx;
}

/** Waits until the page has opened its seeded board on the canvas; then shows `view` when given. */
export async function boardReady(page: Page, view?: { x: number; y: number; scale: number }): Promise<void> {
  await page.waitForFunction(
    () => {
      const g = globalThis as any;
      return (
        document.documentElement.dataset.qvuBoot === 'loaded' &&
        g.QVUBoot?.workspace().loadedVia === 'boards' &&
        g.QVUCanvasView?.isMounted()
      );
    },
    null,
    { timeout: 30_000 },
  );
  if (view) await page.evaluate((v) => (globalThis as any).QVUCanvasView.setViewport(v), view);
}

/** A scratch folder for a persistent profile that must survive a browser restart. */
export function scratchDir(prefix = 'qvu-web-'): { path: string; remove(): void } {
  const path = mkdtempSync(join(tmpdir(), prefix));
  return { path, remove: () => rmSync(path, { recursive: true, force: true }) };
}

/**
 * The usual rig of a test file: the web build served and Chromium launched
 * once before its tests, both stopped after them.
 */
export function useWebRig(ready: (served: Served, browser: Browser) => void): void {
  let served: Served | undefined;
  let browser: Browser | undefined;
  beforeAll(async () => {
    served = await serveWebBuild();
    browser = await launchChromium();
    ready(served, browser);
  });
  afterAll(async () => {
    await browser?.close();
    await served?.stop();
  });
}

export type FakeService = Awaited<ReturnType<typeof startFakeService>>;

/**
 * The web rig and the fake image service, started once for a test file;
 * with `reset`, the service forgets its rules and requests before each test.
 */
export function useServiceRig(
  ready: (served: Served, browser: Browser, svc: FakeService) => void,
  opts: { reset?: boolean } = {},
): void {
  let served: Served | undefined;
  let browser: Browser | undefined;
  let svc: FakeService | undefined;
  beforeAll(async () => {
    served = await serveWebBuild();
    browser = await launchChromium();
    svc = await startFakeService();
    ready(served, browser, svc);
  });
  afterAll(async () => {
    await svc?.stop();
    await browser?.close();
    await served?.stop();
  });
  if (opts.reset) beforeEach(() => svc!.reset());
}

/** Right-clicks a configuration node's card and picks the menu's run item. */
export async function runFromMenu(page: Page, id: string): Promise<void> {
  const card = `.qvu-node[data-node-id="${id}"]`;
  await page.waitForSelector(card);
  const b = (await page.locator(card).boundingBox())!;
  await page.mouse.click(b.x + b.width / 2, b.y + Math.min(40, b.height / 2), { button: 'right' });
  await page.locator('.qvu-ctx-menu .qvu-menu-item', { hasText: '运行该生图' }).click();
}
