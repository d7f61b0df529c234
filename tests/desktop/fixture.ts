// Rig for the desktop build: Xvfb with a small window manager, a private
// D-Bus session, and WebKitWebDriver driving the real host binary.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { freePort, HOST_BIN } from '../web/fixture';

export { HOST_BIN };

export interface Desktop {
  env: NodeJS.ProcessEnv;
  home: string;
  stop(): Promise<void>;
}

function kill(p: ChildProcess | undefined): Promise<void> {
  return new Promise((resolve) => {
    if (!p || p.exitCode !== null || p.signalCode !== null) return resolve();
    const t = setTimeout(() => {
      p.kill('SIGKILL');
    }, 3000);
    p.once('exit', () => {
      clearTimeout(t);
      resolve();
    });
    p.kill('SIGTERM');
  });
}

function firstLine(p: ChildProcess, stream: 'stdout' | 'stderr' = 'stdout'): Promise<string> {
  return new Promise((resolve, reject) => {
    let buf = '';
    const timer = setTimeout(() => reject(new Error('no output from ' + p.spawnfile)), 15_000);
    p[stream]!.on('data', (d) => {
      buf += d;
      const nl = buf.indexOf('\n');
      if (nl >= 0) {
        clearTimeout(timer);
        resolve(buf.slice(0, nl).trim());
      }
    });
    p.once('exit', (c) => {
      clearTimeout(timer);
      reject(new Error(`${p.spawnfile} exited ${c}`));
    });
  });
}

// A session bus that starts no service on demand: only what the rig runs answers on it.
const BUS_CONFIG = `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
`;

export interface DesktopOptions {
  /**
   * Secret Service on the private bus: 'keyring' runs gnome-keyring with an unlocked login
   * keyring; 'none' leaves the bus without one. Unset: the usual session bus.
   */
  secrets?: 'keyring' | 'none';
}

/** A private X display with a window manager and a D-Bus session bus. */
export async function startDesktop(opts: DesktopOptions = {}): Promise<Desktop> {
  const home = mkdtempSync(join(tmpdir(), 'qvu-desk-'));
  const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const display = ':' + (await firstLine(xvfb));
  let busArgs = ['--session'];
  if (opts.secrets) {
    writeFileSync(join(home, 'bus.conf'), BUS_CONFIG);
    busArgs = [`--config-file=${join(home, 'bus.conf')}`];
  }
  const dbus = spawn('dbus-daemon', [...busArgs, '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const bus = await firstLine(dbus);
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    DISPLAY: display,
    DBUS_SESSION_BUS_ADDRESS: bus,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_RUNTIME_DIR: home,
    GDK_BACKEND: 'x11',
    NO_AT_BRIDGE: '1',
  };
  let keyring: ChildProcess | undefined;
  if (opts.secrets === 'keyring') {
    mkdirSync(env.XDG_DATA_HOME!, { recursive: true });
    keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
      env,
      stdio: ['pipe', 'ignore', 'ignore'],
    });
    keyring.stdin!.end('rig-keyring-password');
    const owned = await waitFor(
      () =>
        spawnSync(
          'dbus-send',
          [
            '--session',
            '--print-reply',
            '--dest=org.freedesktop.DBus',
            '/org/freedesktop/DBus',
            'org.freedesktop.DBus.NameHasOwner',
            'string:org.freedesktop.secrets',
          ],
          { env },
        ).stdout.toString(),
      (out) => out.includes('boolean true'),
    );
    if (!owned.includes('boolean true')) throw new Error('gnome-keyring did not start');
  }
  // Windows mapped before the manager runs are never managed: wait for it. On a loaded machine
  // openbox can take long or die while the display settles, so give it time and one more go.
  let wm: ChildProcess | undefined;
  let managed = '';
  for (let attempt = 0; attempt < 2 && !managed.includes('window id'); attempt++) {
    await kill(wm);
    wm = spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore' });
    const started = wm;
    managed = await waitFor(
      () =>
        started.exitCode === null && started.signalCode === null
          ? xprop({ env } as Desktop, '-root', '_NET_SUPPORTING_WM_CHECK')
          : 'exited',
      (s) => s.includes('window id') || s === 'exited',
      30_000,
    );
  }
  if (!managed.includes('window id')) {
    for (const p of [wm, keyring, dbus, xvfb]) await kill(p);
    throw new Error('window manager did not start');
  }
  return {
    env,
    home,
    async stop() {
      await kill(wm);
      await kill(keyring);
      await kill(dbus);
      await kill(xvfb);
      rmSync(home, { recursive: true, force: true });
    },
  };
}

export interface WebDriverSession {
  id: string;
  stderr(): string;
  get<T = unknown>(path: string): Promise<T>;
  post<T = unknown>(path: string, body?: unknown): Promise<T>;
  /** Runs an async script; `done` is the callback WebDriver passes last. */
  run<T = unknown>(body: string, ...args: unknown[]): Promise<T>;
  close(): Promise<void>;
}

class WebDriverError extends Error {}

export async function startApp(desk: Desktop, extraArgs: string[] = []): Promise<WebDriverSession> {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env: desk.env, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  driver.stdout!.on('data', (d) => {
    log += d;
  });
  driver.stderr!.on('data', (d) => {
    log += d;
  });
  const base = `http://127.0.0.1:${port}`;
  async function call<T>(method: string, path: string, body?: unknown): Promise<T> {
    const r = await fetch(base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const j = (await r.json()) as { value: T & { error?: string; message?: string } };
    if (!r.ok) throw new WebDriverError(`${method} ${path}: ${j.value?.error} ${j.value?.message}`);
    return j.value;
  }
  const until = Date.now() + 15_000;
  for (;;) {
    try {
      await call('GET', '/status');
      break;
    } catch (e) {
      if (Date.now() > until) throw new Error('WebKitWebDriver did not start: ' + log + String(e), { cause: e });
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  const created = await call<{ sessionId: string }>('POST', '/session', {
    capabilities: {
      alwaysMatch: { 'webkitgtk:browserOptions': { binary: HOST_BIN, args: ['--automation', ...extraArgs] } },
    },
  });
  const id = created.sessionId;
  const s = `/session/${id}`;
  return {
    id,
    stderr: () => log,
    get: (path) => call('GET', s + path),
    post: (path, body = {}) => call('POST', s + path, body),
    run: (body, ...args) =>
      call('POST', s + '/execute/async', { script: `const done = arguments[arguments.length - 1];\n${body}`, args }),
    async close() {
      let timer: ReturnType<typeof setTimeout> | undefined;
      const stuck = new Promise<'stuck'>((r) => {
        timer = setTimeout(() => r('stuck'), 20_000);
      });
      try {
        // A window that does not close must not hold the suite: say so and go on.
        if ((await Promise.race([call('DELETE', s), stuck])) === 'stuck')
          console.warn('[desktop rig] the app did not close within 20 s; driver log:\n' + log.slice(-4000));
      } catch {
        /* the app may be gone already */
      } finally {
        clearTimeout(timer);
      }
      await kill(driver);
    },
  };
}

/**
 * Calls `fn` in the page with `args` (JSON values) and answers what it returns or resolves to; a
 * throw or rejection in the page fails the call with its text. `fn` must be self-contained: it is
 * sent as source text, like a Playwright `evaluate` function.
 */
export async function evaluate<T, A extends unknown[]>(
  app: WebDriverSession,
  fn: (...args: A) => T | Promise<T>,
  ...args: A
): Promise<T> {
  const r = await app.run<{ ok: boolean; v?: T; e?: string }>(
    `const args = Array.prototype.slice.call(arguments, 0, -1);
    Promise.resolve().then(() => (${fn.toString()})(...args)).then(
      (v) => done({ ok: true, v: v === undefined ? null : v }),
      (e) => done({ ok: false, e: String((e && e.stack) || e) }));`,
    ...args,
  );
  if (!r.ok) throw new Error('in the page: ' + r.e);
  return r.v as T;
}

/** Top-level X windows titled like the app, with their geometry. */
export function appWindows(desk: Desktop): { id: string; w: number; h: number }[] {
  const out = spawnSync('xwininfo', ['-root', '-tree'], { env: desk.env }).stdout.toString();
  return [...out.matchAll(/^\s+(0x[0-9a-f]+) "Miravel": \([^)]*\)\s+(\d+)x(\d+)/gm)].map((m) => ({
    id: m[1],
    w: +m[2],
    h: +m[3],
  }));
}

export function xprop(desk: Desktop, ...args: string[]): string {
  return spawnSync('xprop', args, { env: desk.env }).stdout.toString();
}

export async function waitFor<T>(fn: () => T | Promise<T>, ok: (v: T) => boolean, ms = 10_000): Promise<T> {
  const until = Date.now() + ms;
  let v = await fn();
  while (!ok(v) && Date.now() < until) {
    await new Promise((r) => setTimeout(r, 100));
    v = await fn();
  }
  return v;
}

/** The application's id on the session bus (and its configuration folder's name). */
export const APP_ID = 'io.github.miravel.Workbench';

/** Waits until the page has read its boards, for up to 30 s. */
export async function ready(app: WebDriverSession): Promise<void> {
  const up = await waitFor(
    () => evaluate(app, () => document.documentElement.dataset.qvuBoot === 'loaded').catch(() => false),
    (v) => v === true,
    30_000,
  );
  if (!up) throw new Error('the page did not finish booting');
}

/** Ends the session and waits until the running copy is gone: a new one would hand over to it and exit. */
export async function closeApp(desk: Desktop, app: WebDriverSession): Promise<void> {
  await app.close();
  const owner = () =>
    spawnSync(
      'dbus-send',
      [
        '--session',
        '--print-reply',
        '--dest=org.freedesktop.DBus',
        '/org/freedesktop/DBus',
        'org.freedesktop.DBus.NameHasOwner',
        `string:${APP_ID}`,
      ],
      { env: desk.env },
    ).stdout.toString();
  await waitFor(owner, (o) => o.includes('boolean false'), 15_000);
}

/** Files under `dir` whose bytes hold `text` (as UTF-8 or as UTF-16, which WebKit's storage uses). */
export function filesHolding(dir: string, text: string): string[] {
  const needles = [Buffer.from(text, 'utf8'), Buffer.from(text, 'utf16le')];
  const out: string[] = [];
  const walk = (d: string) => {
    for (const name of readdirSync(d)) {
      const p = join(d, name);
      const st = lstatSync(p);
      if (st.isDirectory()) walk(p);
      else if (st.isFile() && needles.some((n) => readFileSync(p).includes(n))) out.push(p);
    }
  };
  walk(dir);
  return out;
}
