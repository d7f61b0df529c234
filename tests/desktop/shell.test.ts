// The shell in the desktop build: the theme switched from the rail with a real click, stored, and
// in force again after a reload; the library and the canvas view reached from the rail.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { evaluate, startApp, startDesktop, waitFor, type Desktop, type WebDriverSession } from './fixture';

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

const poll = { timeout: 30_000, interval: 100 };
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

/** A WebDriver click on the element the selector finds: the engine's own pointer input. */
async function click(selector: string): Promise<void> {
  const el = await app.post<Record<string, string>>('/element', { using: 'css selector', value: selector });
  await app.post(`/element/${el[ELEMENT]}/click`);
}

const look = () =>
  evaluate(app, () => ({
    dark: document.documentElement.classList.contains('theme-dark'),
    bg: getComputedStyle(document.body).backgroundColor,
    view: document.documentElement.dataset.qvuView ?? null,
    mirror: localStorage.getItem('qvu_theme'),
  }));

async function loaded(): Promise<void> {
  await expect.poll(() => evaluate(app, () => document.documentElement.dataset.qvuBoot === 'loaded'), poll).toBe(true);
}

describe('desktop shell', () => {
  it('switches the theme from the rail, keeps it over a reload, and moves between the library and the canvas', async () => {
    await loaded();
    expect(await look()).toMatchObject({ dark: false, bg: 'rgb(247, 247, 247)', view: 'home' });
    await click('.qvu-rail-btn[title="切换主题"]');
    await expect.poll(look, poll).toMatchObject({ dark: true, bg: 'rgb(18, 18, 18)', mirror: 'dark' });

    await click('.qvu-rail-btn[title="列表（画布工作区）"]');
    await expect.poll(async () => (await look()).view, poll).toBe('canvas');
    expect(await evaluate(app, () => document.querySelectorAll('.qvu-tab').length)).toBe(1);

    await evaluate(app, () => {
      (globalThis as any).__beforeReload = true;
    });
    await app.post('/refresh');
    await expect.poll(() => evaluate(app, () => (globalThis as any).__beforeReload ?? null), poll).toBeNull();
    await loaded();
    expect(await look()).toMatchObject({ dark: true, bg: 'rgb(18, 18, 18)', view: 'canvas' });

    await click('.qvu-rail-btn[title="切换主题"]');
    await expect.poll(look, poll).toMatchObject({ dark: false, bg: 'rgb(247, 247, 247)', mirror: 'light' });
    await click('.qvu-rail-btn[title="首页（画布库）"]');
    await expect.poll(async () => (await look()).view, poll).toBe('home');
    expect(await evaluate(app, () => document.querySelectorAll('.qvu-board-card').length)).toBe(1);
  });
});
