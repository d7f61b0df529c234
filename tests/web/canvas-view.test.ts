import { describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { openApp, type Served, useWebRig, newContext } from './fixture';

let served: Served;
let browser: Browser;

useWebRig((s, b) => {
  served = s;
  browser = b;
});

type Vp = { x: number; y: number; scale: number };

async function openCanvas(context?: BrowserContext): Promise<{ page: Page; context: BrowserContext }> {
  const ctx = context ?? (await newContext(browser, { viewport: { width: 1200, height: 800 } }));
  const page = await openApp(ctx, served.url);
  // The boot opens its own board once the list is read; a test board opened before that is replaced.
  await page.waitForFunction(
    () => (globalThis as any).QVUCanvasView?.isMounted() && document.documentElement.dataset.qvuBoot === 'loaded',
  );
  return { page, context: ctx };
}

/** A grid of prompt nodes 400 apart, chained by edges. */
function grid(count: number, perRow = 50) {
  const nodes = Array.from({ length: count }, (_, i) => ({
    id: 'n' + i,
    type: 'prompt',
    x: (i % perRow) * 400,
    y: Math.floor(i / perRow) * 400,
    data: { text: 't' + i },
  }));
  const edges = nodes.slice(1).map((n, i) => ({ id: 'e' + i, from: 'n' + i, to: n.id }));
  return { nodes, edges, groups: [] };
}

const open = (page: Page, id: string, board: object, vp?: Vp) =>
  page.evaluate(
    ([id, board, vp]) => {
      const V = (globalThis as any).QVUCanvasView;
      V.openBoard({ id, ...(board as object) });
      if (vp) V.setViewport(vp);
    },
    [id, board, vp ?? null] as const,
  );

const frames = (page: Page, n = 2) =>
  page.evaluate(
    (n) =>
      new Promise<void>((r) => {
        const step = (k: number) => (k ? requestAnimationFrame(() => step(k - 1)) : r());
        step(n);
      }),
    n,
  );

describe('canvas viewport', () => {
  it('the first start shows the demo board fitted and centred above the toolbar', async () => {
    const { page, context } = await openCanvas();
    await page.waitForFunction(() => document.documentElement.dataset.qvuBoot === 'loaded');
    // The fit lands once the page's insets are known: wait for the view to leave its start position.
    await page.waitForFunction(() => (globalThis as any).QVUCanvasView.viewport().scale < 1);
    await frames(page);
    const r = await page.evaluate(() => {
      const cards = [...document.querySelectorAll('.qvu-node')].map((e) => e.getBoundingClientRect());
      const bar = document.querySelector('.qvu-toolbar-bottom')!.getBoundingClientRect();
      return {
        n: cards.length,
        left: Math.min(...cards.map((c) => c.left)),
        right: Math.max(...cards.map((c) => c.right)),
        top: Math.min(...cards.map((c) => c.top)),
        bottom: Math.max(...cards.map((c) => c.bottom)),
        barTop: bar.top,
        w: innerWidth,
        // The free area starts right of the rail (and a left dock) and below the top bar.
        lead: parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--qvu-dock-l')),
        head: document.querySelector('.qvu-canvas-topbar')!.getBoundingClientRect().bottom,
      };
    });
    expect(r.n).toBe(4);
    expect(r.lead).toBeGreaterThan(0);
    expect(r.left).toBeGreaterThanOrEqual(r.lead);
    expect(r.top).toBeGreaterThanOrEqual(r.head);
    expect(r.right).toBeLessThanOrEqual(r.w);
    expect(r.bottom).toBeLessThan(r.barTop);
    // The room left over is shared: neither side has most of it.
    expect(Math.abs(r.left - r.lead - (r.w - r.right))).toBeLessThan(40);
    expect(Math.abs(r.top - r.head - (r.barTop - r.bottom))).toBeLessThan(80);
    await context.close();
  });

  it('a wheel event keeps the world point under the pointer and zoom clamps at 0.01 and 3', async () => {
    const { page, context } = await openCanvas();
    // Below the tabs and the top bar, which take the window's top 70 px.
    await open(page, 'w1', grid(20), { x: 50, y: 120, scale: 1 });
    await frames(page);
    const corner = await page.evaluate(() => {
      const r = document.querySelector('.qvu-node[data-node-id="n1"]')!.getBoundingClientRect();
      return { x: r.left, y: r.top };
    });
    await page.mouse.move(corner.x, corner.y);
    await page.mouse.wheel(0, 100);
    await frames(page);
    const after = await page.evaluate(() => {
      const r = document.querySelector('.qvu-node[data-node-id="n1"]')!.getBoundingClientRect();
      return { x: r.left, y: r.top, live: (globalThis as any).QVUCanvasView.liveViewport() };
    });
    expect(Math.abs(after.x - corner.x)).toBeLessThanOrEqual(0.5);
    expect(Math.abs(after.y - corner.y)).toBeLessThanOrEqual(0.5);
    expect(after.live.scale).toBeCloseTo(Math.pow(1.0015, -100), 6);
    // The committed viewport catches up once the wheel settles.
    await expect
      .poll(() => page.evaluate(() => (globalThis as any).QVUCanvasView.viewport().scale))
      .toBeCloseTo(after.live.scale, 6);

    for (let i = 0; i < 12; i++) await page.mouse.wheel(0, 400);
    await expect.poll(() => page.evaluate(() => (globalThis as any).QVUCanvasView.viewport().scale)).toBe(0.01);
    for (let i = 0; i < 12; i++) await page.mouse.wheel(0, -500);
    await expect.poll(() => page.evaluate(() => (globalThis as any).QVUCanvasView.viewport().scale)).toBe(3);
    await context.close();
  });

  it('a wheel burst keeps its cards until it reaches the painted level, which drops them before the wheel settles', async () => {
    const { page, context } = await openCanvas();
    await open(page, 'w2', grid(200, 20), { x: 50, y: 120, scale: 1 });
    await frames(page, 4);
    // One wheel step a frame, as a turning wheel gives; the burst never settles while it runs.
    const seen = await page.evaluate(
      () =>
        new Promise<{ scale: number; cards: number }[]>((done) => {
          const V = (globalThis as any).QVUCanvasView;
          const out: { scale: number; cards: number }[] = [];
          const step = (i: number) => {
            out.push({
              scale: V.liveViewport().scale,
              cards: document.querySelectorAll('.qvu-world .qvu-node').length,
            });
            if (i === 40) return done(out);
            const t = document.elementFromPoint(600, 450)!;
            t.dispatchEvent(
              new WheelEvent('wheel', { deltaY: 60, clientX: 600, clientY: 450, bubbles: true, cancelable: true }),
            );
            requestAnimationFrame(() => step(i + 1));
          };
          step(0);
        }),
    );
    const before = seen[0].cards;
    expect(before).toBeGreaterThan(0);
    // Above the painted level the cards of the burst's start stay as they were.
    for (const s of seen.filter((f) => f.scale >= 0.15)) expect(s.cards).toBe(before);
    const low = seen.filter((f) => f.scale < 0.12);
    expect(low.length).toBeGreaterThan(3);
    expect(low.at(-1)!.cards).toBe(0);
    // Settled and zoomed back in, the cards are elements again.
    await page.evaluate(() => (globalThis as any).QVUCanvasView.setViewport({ x: 50, y: 120, scale: 1 }));
    await expect.poll(() => page.locator('.qvu-world .qvu-node').count()).toBe(before);
    await context.close();
  });

  it("reload restores each board's viewport; a stored viewport out of range is answered by a fit", async () => {
    const context = await newContext(browser, { viewport: { width: 1200, height: 800 } });
    let { page } = await openCanvas(context);
    const a = { x: -310, y: 45, scale: 0.5 };
    const b = { x: 12, y: -80.5, scale: 1.75 };
    // Each board's viewport is written a moment after it last changed: wait until it is stored.
    const stored = (id: string) =>
      page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? 'null'), 'qvu_viewport_' + id);
    await open(page, 'wa', grid(30), a);
    await expect.poll(() => stored('wa'), { timeout: 10_000 }).toEqual(a);
    await open(page, 'wb', grid(10), b);
    await expect.poll(() => stored('wb'), { timeout: 10_000 }).toEqual(b);
    await page.evaluate(() => localStorage.setItem('qvu_viewport_wc', JSON.stringify({ x: 0, y: 0, scale: 5 })));
    await page.reload();
    ({ page } = await openCanvas(context));
    const viewportOf = async (id: string) => {
      await page.evaluate(
        (id) =>
          (globalThis as any).QVUCanvasView.openBoard({
            id,
            nodes: [{ id: 'n', type: 'prompt', x: 0, y: 0, data: {} }],
          }),
        id,
      );
      await frames(page);
      return page.evaluate(() => (globalThis as any).QVUCanvasView.viewport());
    };
    expect(await viewportOf('wa')).toEqual(a);
    expect(await viewportOf('wb')).toEqual(b);
    expect(await viewportOf('wa')).toEqual(a);
    await page.evaluate(() =>
      (globalThis as any).QVUCanvasView.openBoard({
        id: 'wc',
        nodes: [
          { id: 'n', type: 'prompt', x: 0, y: 0, data: {} },
          { id: 'm', type: 'prompt', x: 3000, y: 0, data: {} },
        ],
      }),
    );
    // No top bar in this shell: the fit waits out its retries, then frames both nodes.
    await expect
      .poll(() => page.evaluate(() => (globalThis as any).QVUCanvasView.viewport().scale), { timeout: 3000 })
      .toBeLessThan(0.5);
    await context.close();
  });
});

describe('node layer and edges', () => {
  it('a 2,000-node board mounts about the visible set; a selected node far away stays mounted', async () => {
    const { page, context } = await openCanvas();
    await open(page, 'big', grid(2000), { x: 0, y: 0, scale: 1 });
    await frames(page);
    const mounted = await page.evaluate(() => document.querySelectorAll('.qvu-node').length);
    // 1200 × 800 plus 280 on each side, at 400 apart: about 5 × 4 cells.
    expect(mounted).toBeGreaterThan(5);
    expect(mounted).toBeLessThan(40);
    await page.evaluate(() => (globalThis as any).QVUCanvasView.select(['n1999']));
    await frames(page);
    expect(await page.locator('.qvu-node[data-node-id="n1999"]').count()).toBe(1);
    expect(await page.evaluate(() => document.querySelectorAll('.qvu-node').length)).toBe(mounted + 1);
    // Moving the view mounts what comes into view and lets go of what left it (the selection stays).
    await page.evaluate(() => (globalThis as any).QVUCanvasView.setViewport({ x: -8000, y: -4000, scale: 1 }));
    await frames(page);
    const ids = await page.evaluate(() => (globalThis as any).QVUCanvasView.mountedNodeIds());
    expect(ids).toContain('n1999');
    expect(ids).toContain('n520');
    expect(ids).not.toContain('n0');
    await context.close();
  });

  it('the level of detail follows the zoom with its hysteresis', async () => {
    const { page, context } = await openCanvas();
    await open(
      page,
      'lod',
      {
        nodes: [
          { id: 'p', type: 'prompt', x: 0, y: 0, data: { text: 'hello' } },
          { id: 'r', type: 'relay', x: 400, y: 0, data: {} },
        ],
      },
      { x: 10, y: 10, scale: 1 },
    );
    const lodAt = async (scale: number) => {
      await page.evaluate((s) => (globalThis as any).QVUCanvasView.setViewport({ x: 10, y: 10, scale: s }), scale);
      await frames(page);
      return page.evaluate(() => ['p', 'r'].map((id) => (globalThis as any).QVUCanvasView.lodOf(id)));
    };
    expect(await lodAt(1)).toEqual(['full', 'full']);
    expect(await lodAt(0.2)).toEqual(['lite', 'full']);
    expect(await lodAt(0.14)).toEqual(['plain', 'full']);
    expect(await lodAt(0.16)).toEqual(['plain', 'full']);
    expect(await lodAt(0.19)).toEqual(['lite', 'full']);
    expect(await lodAt(0.16)).toEqual(['lite', 'full']);
    await context.close();
  });

  it('zoomed out, selected cards are ringed on the edge surface, not restyled; zoomed in, the card shows it', async () => {
    const { page, context } = await openCanvas();
    await open(
      page,
      'ring',
      {
        nodes: [
          { id: 'p', type: 'prompt', x: 0, y: 0, data: {} },
          { id: 'q', type: 'prompt', x: 600, y: 0, data: {} },
        ],
      },
      { x: 100, y: 100, scale: 0.14 },
    );
    await page.evaluate(() => (globalThis as any).QVUCanvasView.select(['p']));
    await frames(page, 3);
    /**
     * The edge surface's pixel 2 px left of a card's middle (inside the ring band) and whether the card
     * has an element showing the selected class. Far out a card has no element: its box comes from the board.
     */
    const look = (id: string) =>
      page.evaluate((id) => {
        const V = (globalThis as any).QVUCanvasView;
        const surface = document.querySelector<HTMLCanvasElement>('.qvu-edge-canvas')!;
        const card = document.querySelector(`.qvu-node[data-node-id="${id}"]`);
        const s = surface.getBoundingClientRect();
        const n = V.facade()
          .snapshot()
          .nodes.find((m: { id: string }) => m.id === id);
        const v = V.viewport();
        const r = card?.getBoundingClientRect() ?? {
          left: s.left + v.x + n.x * v.scale,
          top: s.top + v.y + n.y * v.scale,
          height: 20,
        };
        const k = surface.width / s.width;
        const px = surface
          .getContext('2d')!
          .getImageData(
            Math.round((r.left - 2 - s.left) * k),
            Math.round((r.top + r.height / 2 - s.top) * k),
            1,
            1,
          ).data;
        return { rgba: [...px], selectedClass: !!card?.classList.contains('qvu-node-selected') };
      }, id);
    const accent = await page.evaluate(() =>
      getComputedStyle(document.documentElement).getPropertyValue('--qvu-accent').trim(),
    );
    const rgb = [1, 3, 5].map((i) => parseInt(accent.slice(i, i + 2), 16));
    const ringed = await look('p');
    expect(ringed.selectedClass).toBe(false);
    expect(ringed.rgba.slice(0, 3)).toEqual(rgb);
    expect(ringed.rgba[3]).toBeGreaterThan(200);
    expect((await look('q')).rgba[3]).toBe(0);
    expect(await page.locator('.qvu-node').count()).toBe(0);
    await page.evaluate(() => (globalThis as any).QVUCanvasView.setViewport({ x: 100, y: 100, scale: 1 }));
    await frames(page, 3);
    const full = await look('p');
    expect(full.selectedClass).toBe(true);
    expect(full.rgba[3]).toBe(0);
    await context.close();
  });

  it('a 5,000-node board fitted to the view paints every card as its placeholder and every edge, with no card elements', async () => {
    const { page, context } = await openCanvas();
    const board = grid(5000, 100);
    // Every tenth card an image kind, some disabled or coloured, as boards mix them.
    board.nodes.forEach((n, i) => {
      if (i % 10 === 3) n.type = 'gen';
      if (i % 37 === 5) (n.data as Record<string, unknown>).enabled = false;
      if (i % 23 === 7) (n.data as Record<string, unknown>).bg = 'pink';
    });
    await open(page, 'fit5k', board, { x: 0, y: 0, scale: 1 });
    await frames(page);
    await page.evaluate(() => (globalThis as any).QVUCanvasView.doFit());
    await expect
      .poll(() => page.evaluate(() => (globalThis as any).QVUCanvasView.paintedCards()), { timeout: 10000 })
      .toBe(5000);
    const r = await page.evaluate(() => {
      const V = (globalThis as any).QVUCanvasView;
      return {
        scale: V.viewport().scale,
        edges: V.paintedEdges(),
        elements: document.querySelectorAll('.qvu-node').length,
        lod: V.lodOf('n1234'),
      };
    });
    expect(r.scale).toBeLessThan(0.15);
    expect(r).toMatchObject({ edges: 4999, elements: 0, lod: 'plain' });
    await page.screenshot({ path: '/tmp/canvas-fit-5000.png' });
    await context.close();
  });

  it("a click on an edge's curve selects it; a double click deletes it", async () => {
    const { page, context } = await openCanvas();
    const board = {
      nodes: [
        { id: 'a', type: 'prompt', x: 0, y: 0, data: {} },
        { id: 'b', type: 'gen', x: 700, y: 300, w: 480, data: {} },
      ],
      edges: [{ id: 'ab', from: 'a', to: 'b' }],
    };
    await open(page, 'edge', board, { x: 100, y: 100, scale: 0.8 });
    await frames(page, 3);
    // A point on the curve, from its path: the middle of the cubic.
    const p = await page.evaluate(() => {
      const path = document.querySelector('g[data-edge-id="ab"] .qvu-edge-hit') as SVGPathElement;
      const len = path.getTotalLength();
      const pt = path.getPointAtLength(len / 2).matrixTransform(path.getScreenCTM()!);
      return { x: pt.x, y: pt.y };
    });
    await page.mouse.click(p.x, p.y + 40);
    expect(await page.evaluate(() => (globalThis as any).QVUCanvasView.selectedEdge())).toBeNull();
    await page.mouse.click(p.x, p.y + 3);
    expect(await page.evaluate(() => (globalThis as any).QVUCanvasView.selectedEdge())).toBe('ab');
    expect(await page.locator('g[data-edge-id="ab"] .qvu-edge.qvu-edge-sel').count()).toBe(1);
    // The painted surface draws the selected edge in the warn colour at that point.
    const px = await page.evaluate(({ x, y }) => {
      const c = document.querySelector('.qvu-edge-canvas') as HTMLCanvasElement;
      const k = c.width / c.getBoundingClientRect().width;
      const d = c.getContext('2d')!.getImageData(Math.round(x * k), Math.round(y * k), 1, 1).data;
      return [d[0], d[1], d[2], d[3]];
    }, p);
    expect(px[3]).toBeGreaterThan(0);
    expect(px[0]).toBeGreaterThan(px[2]);
    await page.mouse.dblclick(p.x, p.y);
    await expect
      .poll(() => page.evaluate(() => (globalThis as any).QVUCanvasView.facade().snapshot().edges.length))
      .toBe(0);
    await context.close();
  });

  it('a node kept for a web pane stays mounted when culling would drop it', async () => {
    const { page, context } = await openCanvas();
    await open(page, 'pin', grid(400), { x: 0, y: 0, scale: 1 });
    await page.evaluate(() => {
      (globalThis as any).__release = (globalThis as any).QVUCanvasView.keepNodeMounted('n399');
    });
    await frames(page);
    expect(await page.locator('.qvu-node[data-node-id="n399"]').count()).toBe(1);
    await page.evaluate(() => (globalThis as any).__release());
    await frames(page);
    expect(await page.locator('.qvu-node[data-node-id="n399"]').count()).toBe(0);
    await context.close();
  });
});
