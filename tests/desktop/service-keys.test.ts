// Service keys in the desktop build: kept in the Secret Service (gnome-keyring on the rig's private
// bus), never in a file of the profile; in a 0600 file when no Secret Service answers. The channel
// operations run against the fake image service through WebKitGTK's own fetch.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { channelScenarios, KEY } from '../channel-scenarios';
import { startFakeService } from '../fake-service';
import { testCertificates } from '../../tools/fake-image-service.mjs';
import {
  APP_ID,
  closeApp,
  evaluate,
  filesHolding,
  ready,
  startApp,
  startDesktop,
  type Desktop,
  type WebDriverSession,
} from './fixture';

let svc: Awaited<ReturnType<typeof startFakeService>>;
// A service that looks remote: https with a certificate from a test authority.
let tls: Awaited<ReturnType<typeof startFakeService>>;
const certDir = mkdtempSync(join(tmpdir(), 'qvu-ca-'));
const certs = testCertificates(certDir);

beforeAll(async () => {
  svc = await startFakeService();
  tls = await startFakeService({ https: certs.read() });
});
afterAll(async () => {
  await svc?.stop();
  await tls?.stop();
  rmSync(certDir, { recursive: true, force: true });
});
beforeEach(() => svc.reset());

function apiOf(app: () => WebDriverSession) {
  return (name: string, payload?: unknown) =>
    evaluate(
      app(),
      async (name: string, payload: unknown) => {
        try {
          return await (globalThis as any).QVUServiceConfig.api(name, payload);
        } catch (e: any) {
          return { error: e.message, type: e.qvuType, status: e.status };
        }
      },
      name,
      payload ?? null,
    );
}

function keyringLookup(desk: Desktop, path: string): string {
  return spawnSync('secret-tool', ['lookup', 'path', path], { env: desk.env }).stdout.toString();
}

async function restart(desk: Desktop, app: WebDriverSession): Promise<WebDriverSession> {
  await closeApp(desk, app);
  const next = await startApp(desk);
  await ready(next);
  return next;
}

const provider = (value: string) => ({
  providers: [{ id: 's', name: '测试服务', baseUrl: svc.at(''), keys: [{ id: 'g', name: '分组', value }] }],
});

describe('desktop keys in the Secret Service', () => {
  let desk: Desktop;
  let app: WebDriverSession;
  const api = apiOf(() => app);

  beforeAll(async () => {
    desk = await startDesktop({ secrets: 'keyring' });
    desk.env.MIRAVEL_TEST_TLS_CERT = certs.cert;
    app = await startApp(desk);
    await ready(app);
  });
  afterAll(async () => {
    await app?.close();
    await desk?.stop();
  });

  it('a saved key is in the keyring and in no file of the profile, survives a restart, and __CLEAR__ removes it', async () => {
    expect(await api('config', provider(KEY))).toEqual({ ok: true, missingKeep: [] });
    expect(keyringLookup(desk, 'providers/s/keys/g')).toBe(KEY);
    expect(await evaluate(app, () => (globalThis as any).QVUServiceConfig.secretStore())).toBe('keyring');
    // the stored record, the web view's storage and every other file of the profile: no key text

    // the restart writes the web view's storage out; then no file of the profile holds the key text
    app = await restart(desk, app);
    expect(filesHolding(desk.home, KEY)).toEqual([]);
    expect(filesHolding(desk.home, 'keysInVault').length).toBeGreaterThan(0);
    const view = (await api('config')) as any;
    expect(view.providers[0].keys[0]).toMatchObject({ filled: true, masked: 'sk-••••2345' });
    expect(await api('models', { providerId: 's', keyGroupId: 'g' })).toMatchObject({
      models: expect.arrayContaining(['gpt-image-2']),
    });
    expect(svc.requests.at(-1)?.headers.authorization).toBe(`Bearer ${KEY}`);

    // a masked round trip keeps it; __CLEAR__ takes it out of the keyring
    expect(await api('config', view)).toEqual({ ok: true, missingKeep: [] });
    expect(keyringLookup(desk, 'providers/s/keys/g')).toBe(KEY);
    expect(await api('config', { providers: [{ id: 's', keys: [{ id: 'g', value: '__CLEAR__' }] }] })).toEqual({
      ok: true,
      missingKeep: [],
    });
    expect(keyringLookup(desk, 'providers/s/keys/g')).toBe('');
    expect(((await api('config')) as any).providers[0].keys[0]).toMatchObject({ filled: false, masked: '' });
  });

  it('reaches an https service whose certificate the test authority issued, and shows its pictures', async () => {
    expect(
      await api('config', { providers: [{ id: 't', baseUrl: tls.at(''), keys: [{ id: 'g', value: KEY }] }] }),
    ).toEqual({ ok: true, missingKeep: [] });
    expect(await api('models', { providerId: 't', keyGroupId: 'g' })).toMatchObject({
      models: expect.arrayContaining(['gpt-image-2']),
    });
    const size = await evaluate(
      app,
      async (base: string) => {
        const r = await fetch(base + '/images/generations', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ prompt: 'p', size: '96x64', n: 1, response_format: 'url' }),
        });
        const img = new Image();
        img.src = (await r.json()).data[0].url;
        await img.decode();
        return [img.naturalWidth, img.naturalHeight];
      },
      tls.at(''),
    );
    expect(size).toEqual([96, 64]);
  });

  channelScenarios(
    () => api,
    () => svc,
    () => (fn, arg) => evaluate(app, fn, arg),
  );
});

describe('desktop keys without a Secret Service', () => {
  let desk: Desktop;
  let app: WebDriverSession;
  const api = apiOf(() => app);

  beforeAll(async () => {
    desk = await startDesktop({ secrets: 'none' });
    app = await startApp(desk);
    await ready(app);
  });
  afterAll(async () => {
    await app?.close();
    await desk?.stop();
  });

  it('keeps keys in a file only the user can read, says so once, and reads them back after a restart', async () => {
    expect(await api('config', provider(KEY))).toEqual({ ok: true, missingKeep: [] });
    expect(
      await api('config', { llm: { providers: [{ id: 'c', keys: [{ id: 'k', value: 'llm-key-0123456789' }] }] } }),
    ).toMatchObject({
      ok: true,
    });
    const file = join(desk.env.XDG_CONFIG_HOME!, APP_ID, 'secrets.json');
    expect(statSync(file).mode & 0o777).toBe(0o600);
    expect(filesHolding(desk.home, KEY)).toEqual([file]);
    expect(await evaluate(app, () => (globalThis as any).QVUServiceConfig.secretStore())).toBe('file');
    const crumbs = await evaluate(app, () =>
      (globalThis as any).QVUCrashLog.breadcrumbs().filter((b: any) => b.kind === 'secret-store'),
    );
    expect(crumbs).toHaveLength(1);
    expect(app.stderr().match(/no Secret Service answered/g)).toHaveLength(1);

    app = await restart(desk, app);
    expect(await api('models', { providerId: 's', keyGroupId: 'g' })).toMatchObject({ models: expect.any(Array) });
    const again = await evaluate(app, () =>
      (globalThis as any).QVUCrashLog.breadcrumbs().filter((b: any) => b.kind === 'secret-store'),
    );
    expect(again).toHaveLength(1);
    expect(svc.requests.at(-1)?.headers.authorization).toBe(`Bearer ${KEY}`);
    await api('config', { providers: [{ id: 's', keys: [{ id: 'g', value: '__CLEAR__' }] }] });
    expect(filesHolding(desk.home, KEY)).toEqual([]);
  });
});
