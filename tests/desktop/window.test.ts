import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  appWindows,
  evaluate,
  HOST_BIN,
  startApp,
  startDesktop,
  waitFor,
  xprop,
  type Desktop,
  type WebDriverSession,
} from './fixture';

let desk: Desktop;
let app: WebDriverSession;

beforeAll(async () => {
  desk = await startDesktop();
  app = await startApp(desk);
  await waitFor(
    () => app.get<string>('/url'),
    (u) => u.startsWith('qvu://app/'),
  );
});

afterAll(async () => {
  await app?.close();
  await desk?.stop();
});

const invokeScript = `window.__QVU_BRIDGE__.invoke(arguments[0], arguments[1]).then(
  (v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e && e.message || e) }));`;

describe('desktop window', () => {
  it('opens the main window titled Miravel at 1440x900 with a 1024x640 minimum', async () => {
    const wins = await waitFor(
      () => appWindows(desk),
      (w) => w.length > 0,
    );
    expect(wins).toHaveLength(1);
    expect([wins[0].w, wins[0].h]).toEqual([1440, 900]);
    expect(xprop(desk, '-id', wins[0].id, 'WM_NORMAL_HINTS')).toMatch(/minimum size: 1024 by 640/);
    expect(await app.get('/title')).toBe('Miravel');
  });

  it('loads the embedded page from the app scheme into React', async () => {
    expect(await app.get('/url')).toBe('qvu://app/index.html');
    const shown = await waitFor(
      () => app.run<string | null>('done(document.querySelector("[data-testid=qvu-main]")?.textContent ?? null)'),
      (t) => t !== null,
    );
    expect(shown).toContain('桌面端');
    expect(await app.run('done(QVUDesktop.isDesktopShell())')).toBe(true);
    const fetched = await app.run<{ csp: string | null; html: string; status: number }>(
      'fetch("/no/such/path").then(async (r) => done({ status: r.status, csp: r.headers.get("content-security-policy"), html: await r.text() }))',
    );
    expect(fetched.status).toBe(200);
    expect(fetched.csp).toContain("frame-ancestors 'none'");
    expect(fetched.html).toContain('<title>Miravel</title>');
  });

  it('round-trips bridge calls on both paths and rejects bad ones with their text', async () => {
    expect(await app.run(invokeScript, 'plugin:automation|echo', { value: '你好 "x"' })).toEqual({
      ok: true,
      v: '你好 "x"',
    });
    expect(await app.run(invokeScript, 'plugin:automation|echo_async', { value: '异步' })).toEqual({
      ok: true,
      v: '异步',
    });
    const version = await app.run<{ ok: boolean; v: { packageVersion: string } }>(
      invokeScript,
      'plugin:app|version',
      {},
    );
    expect(version.v.packageVersion).toBe('3.26.154');
    expect(await app.run(invokeScript, 'no_such_command', {})).toEqual({
      ok: false,
      e: 'command no_such_command not found',
    });
    const missing = await app.run<{ ok: boolean; e: string }>(invokeScript, 'plugin:automation|echo', {});
    expect(missing.ok).toBe(false);
    expect(missing.e).toContain('`value`');
    expect(missing.e).toContain('`plugin:automation|echo`');
  });

  it('delivers host events in order to page listeners', async () => {
    const emit = (payloads: unknown[]) =>
      evaluate(
        app,
        (payloads) =>
          (globalThis as any).__QVU_BRIDGE__.invoke('plugin:automation|emit', { event: 'qvu-test', payloads }),
        payloads,
      );
    const seen = (name: string) => evaluate(app, (name) => (globalThis as any)[name] as unknown[], name);
    await evaluate(app, () => {
      const g = globalThis as any;
      g.__removed = [];
      g.__kept = [];
      g.__off = g.__QVU_BRIDGE__.listen('qvu-test', (p: unknown) => g.__removed.push(p));
    });
    await emit([1, { n: '二' }, [3], '</script>']);
    await expect.poll(() => seen('__removed'), { timeout: 10_000 }).toHaveLength(4);
    expect(await seen('__removed')).toEqual([1, { n: '二' }, [3], '</script>']);
    // One event reaches every listener in one call: once the listener still attached has 9, the one
    // removed before would have had it too.
    await evaluate(app, () => {
      const g = globalThis as any;
      g.__off();
      g.__QVU_BRIDGE__.listen('qvu-test', (p: unknown) => g.__kept.push(p));
    });
    await emit([9]);
    await expect.poll(() => seen('__kept'), { timeout: 10_000 }).toEqual([9]);
    expect(await seen('__removed')).toHaveLength(4);
  });

  it('refuses messages that do not come through the injected bridge', async () => {
    const forged = await app.run<{ ok: boolean; e?: string }>(`
      window.webkit.messageHandlers.qvu.postMessage({ cmd: 'plugin:app|version', args: {} })
        .then(() => done({ ok: true }), (e) => done({ ok: false, e: String(e && e.message || e) }));`);
    expect(forged).toEqual({ ok: false, e: 'bridge: 调用未被授权' });
  });

  it('refuses to navigate the main view away from the app', async () => {
    await evaluate(app, () => {
      (globalThis as any).__stayed = true;
      location.href = 'https://example.invalid/';
    });
    // The host logs each refusal as it decides it: after that line the navigation is over.
    await expect
      .poll(() => app.stderr().includes('navigation refused: https://example.invalid/'), { timeout: 15_000 })
      .toBe(true);
    expect(await app.get('/url')).toBe('qvu://app/index.html');
    expect(await evaluate(app, () => (globalThis as any).__stayed ?? null)).toBe(true);
  });

  it('keeps website data in the fixed folder', async () => {
    await app.run('localStorage.setItem("qvu_probe", "1"); done(null)');
    expect(existsSync(join(desk.env.XDG_DATA_HOME!, 'io.github.miravel.Workbench', 'webview'))).toBe(true);
  });

  it('a second launch shows and focuses the first window and exits 0', async () => {
    const [win] = appWindows(desk);
    await app.post('/window/minimize');
    // The driver's minimise leaves the window iconic or withdrawn, never normal.
    expect(
      await waitFor(
        () => xprop(desk, '-id', win.id, 'WM_STATE'),
        (s) => !/Normal/.test(s),
      ),
    ).not.toMatch(/Normal/);
    const second = spawnSync(HOST_BIN, [], { env: desk.env, timeout: 20_000 });
    expect(second.status).toBe(0);
    const state = await waitFor(
      () => xprop(desk, '-id', win.id, 'WM_STATE'),
      (s) => /Normal/.test(s),
    );
    expect(state).toMatch(/window state: Normal/);
    const active = await waitFor(
      () => xprop(desk, '-root', '_NET_ACTIVE_WINDOW'),
      (s) => s.includes(win.id),
    );
    expect(active).toContain(win.id);
    expect(appWindows(desk)).toHaveLength(1);
  });
});
