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

  it('an edge whose hit path is hidden still takes a real click in this engine', async () => {
    await loaded();
    await click('.qvu-rail-btn[title="列表（画布工作区）"]');
    await expect.poll(async () => (await look()).view, poll).toBe('canvas');
    await evaluate(app, () => {
      localStorage.setItem('qvu_viewport_hit', JSON.stringify({ x: 80, y: 80, scale: 1 }));
      (globalThis as any).QVUCanvasView.openBoard({
        id: 'hit',
        nodes: [
          { id: 'a', type: 'prompt', x: 0, y: 0, data: {} },
          { id: 'b', type: 'gen', x: 600, y: 260, w: 480, data: {} },
        ],
        edges: [{ id: 'ab', from: 'a', to: 'b' }],
      });
    });
    const at = await waitFor(
      () =>
        evaluate(app, () => {
          const path = document.querySelector('g[data-edge-id="ab"] .qvu-edge-hit') as SVGPathElement | null;
          if (!path) return null;
          const p = path.getPointAtLength(path.getTotalLength() / 2).matrixTransform(path.getScreenCTM()!);
          return { x: Math.round(p.x), y: Math.round(p.y) };
        }),
      (v) => !!v,
      30_000,
    );
    expect(await evaluate(app, () => getComputedStyle(document.querySelector('.qvu-edge-hit')!).visibility)).toBe(
      'hidden',
    );
    const hit = (x: number, y: number) =>
      evaluate(
        app,
        (x: number, y: number) =>
          document.elementFromPoint(x, y)?.closest('g[data-edge-id]')?.getAttribute('data-edge-id') ?? null,
        x,
        y,
      );
    expect(await hit(at!.x, at!.y)).toBe('ab');
    expect(await hit(at!.x, at!.y + 40)).toBeNull();
    await app.post('/actions', {
      actions: [
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [
            { type: 'pointerMove', x: at!.x, y: at!.y + 2, origin: 'viewport' },
            { type: 'pointerDown', button: 0 },
            { type: 'pointerUp', button: 0 },
          ],
        },
      ],
    });
    await expect.poll(() => evaluate(app, () => (globalThis as any).QVUCanvasView.selectedEdge()), poll).toBe('ab');
  });
});
