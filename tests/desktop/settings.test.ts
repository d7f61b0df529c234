// The settings dialog in the desktop build, driven through WebDriver as a user would: a key typed
// into the image-service page lands in the Secret Service and in no file of the profile, and the
// field shows only its masked form afterwards.
import { spawnSync } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startFakeService } from '../fake-service';
import {
  closeApp,
  evaluate,
  filesHolding,
  ready,
  startApp,
  startDesktop,
  waitFor,
  type Desktop,
  type WebDriverSession,
} from './fixture';

const KEY = 'sk-dialog-typed-0123456789';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

let svc: Awaited<ReturnType<typeof startFakeService>>;
let desk: Desktop;
let app: WebDriverSession;

async function find(using: 'css selector' | 'xpath', value: string): Promise<string> {
  const el = await waitFor(
    () => app.post<Record<string, string>>('/element', { using, value }).catch(() => null),
    (v) => v !== null,
    15_000,
  );
  if (!el) throw new Error('no element ' + value);
  return el[ELEMENT];
}
const click = async (using: 'css selector' | 'xpath', value: string) =>
  app.post(`/element/${await find(using, value)}/click`);
const type = async (css: string, text: string) =>
  app.post(`/element/${await find('css selector', css)}/value`, { text });
const attr = (css: string, name: string) =>
  evaluate(app, (css: string, name: string) => document.querySelector(css)?.getAttribute(name) ?? null, css, name);

beforeAll(async () => {
  svc = await startFakeService();
  desk = await startDesktop({ secrets: 'keyring' });
  app = await startApp(desk);
  await ready(app);
});
afterAll(async () => {
  await app?.close();
  await desk?.stop();
  await svc?.stop();
});

describe('settings dialog in the desktop build', () => {
  it('puts a typed key into the keyring and no file, and shows it only masked', async () => {
    await click('css selector', '.qvu-navrail button[aria-label="设置"]');
    await click('xpath', '//nav[@aria-label="设置分类"]/button[text()="生图服务"]');
    await type('.qvu-set-dialog input[aria-label="主地址"]', svc.at(''));
    await type('.qvu-set-dialog input[aria-label="API Key"]', KEY);
    expect(await attr('.qvu-set-dialog input[aria-label="API Key"]', 'type')).toBe('password');
    await click('css selector', '.qvu-set-save');
    const status = await waitFor(
      () => evaluate(app, () => document.querySelector('.qvu-set-status')?.textContent ?? ''),
      (t) => t.startsWith('已保存'),
      15_000,
    );
    expect(status).toMatch(/^已保存/);
    // the hint says where this build keeps keys
    expect(await evaluate(app, () => document.querySelector('[data-page="gen"] .qvu-set-hint')?.textContent)).toContain(
      '系统钥匙串',
    );
    const found = spawnSync('secret-tool', ['lookup', 'path', 'providers/tuzi/keys/daily'], { env: desk.env });
    expect(found.stdout.toString()).toBe(KEY);
    expect(await attr('.qvu-set-dialog input[aria-label="API Key"]', 'placeholder')).toBe(
      '当前: sk-••••6789（留空保持不变）',
    );
    expect(await evaluate(app, () => document.body.innerHTML.includes('sk-dialog-typed'))).toBe(false);

    // closing writes the web view's storage out; then no file of the profile holds the key text
    await closeApp(desk, app);
    expect(filesHolding(desk.home, KEY)).toEqual([]);
    app = await startApp(desk);
    await ready(app);
    const view = await evaluate(app, () => (globalThis as any).QVUServiceConfig.api('config'));
    expect((view as any).providers[0].keys[0]).toMatchObject({ filled: true, masked: 'sk-••••6789' });
  });
});
