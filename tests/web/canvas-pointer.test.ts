// Pointer and keyboard on the canvas in real Chromium: real mouse and key input only.
import { describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { openApp, type Served, useWebRig, newContext } from './fixture';

let served: Served;
let browser: Browser;

useWebRig((s, b) => {
  served = s;
  browser = b;
});

type Node = { id: string; type: string; x: number; y: number; w?: number; h?: number; data: Record<string, unknown> };
type Board = { nodes: Node[]; edges?: { id: string; from: string; to: string }[]; groups?: unknown[] };

async function openBoard(
  board: Board,
  id = 'pb',
  vp = { x: 0, y: 0, scale: 1 },
): Promise<{ page: Page; context: BrowserContext }> {
  const context = await newContext(browser, { viewport: { width: 1400, height: 900 } });
  const page = await openApp(context, served.url);
  // The boot opens its own board once the list is read; a test board opened before that is replaced.
  await page.waitForFunction(
    () => (globalThis as any).QVUCanvasView?.isMounted() && document.documentElement.dataset.qvuBoot === 'loaded',
  );
  await page.evaluate(
    ([id, board, vp]) => {
      const V = (globalThis as any).QVUCanvasView;
      V.openBoard({ id, ...(board as object) });
      V.setViewport(vp);
    },
    [id, board, vp] as const,
  );
  await page.waitForFunction(
    (ids) => ids.every((n) => document.querySelector(`.qvu-node[data-node-id="${n}"]`)),
    board.nodes.map((n) => n.id),
  );
  return { page, context };
}

const state = (page: Page) =>
  page.evaluate(() => {
    const V = (globalThis as any).QVUCanvasView;
    const s = V.facade().snapshot();
    const h = V.history().history;
    return {
      sel: V.selection() as string[],
      nodes: Object.fromEntries(s.nodes.map((n: Node) => [n.id, n])) as Record<string, Node>,
      edges: s.edges.map((e: { from: string; to: string }) => e.from + '>' + e.to) as string[],
      rev: s.rev as number,
      canUndo: h.canUndo() as boolean,
    };
  });

/** Undo steps available: undoes them all and counts. */
const undoAll = (page: Page) =>
  page.evaluate(() => {
    const V = (globalThis as any).QVUCanvasView;
    let n = 0;
    while (V.undo() && n < 100) n++;
    return n;
  });

async function box(page: Page, selector: string) {
  await page.waitForSelector(selector);
  const b = await page.locator(selector).first().boundingBox();
  if (!b) throw new Error('no box for ' + selector);
  return b;
}

const frames = (page: Page, n = 3) =>
  page.evaluate(
    (n) =>
      new Promise<void>((r) => {
        const step = (k: number) => (k ? requestAnimationFrame(() => step(k - 1)) : r());
        step(n);
      }),
    n,
  );

/** Edge ids whose vector path is marked as an insert or detach candidate, with the mark. */
const edgeMarks = (page: Page) =>
  page.evaluate(() => {
    const out: Record<string, string> = {};
    for (const p of document.querySelectorAll('g[data-edge-id] path.qvu-edge')) {
      const mark = [...p.classList].find((c) => c === 'qvu-edge-hot' || c === 'qvu-edge-detach');
      if (mark) out[(p.parentElement as HTMLElement).dataset.edgeId!] = mark;
    }
    return out;
  });

const node = (id: string) => `.qvu-node[data-node-id="${id}"]`;
const head = (id: string) => `${node(id)} .qvu-node-head`;

const selectedCards = (page: Page) =>
  page.evaluate(() =>
    [...document.querySelectorAll<HTMLElement>('.qvu-node.qvu-node-selected')].map((e) => e.dataset.nodeId).sort(),
  );

async function drag(page: Page, from: { x: number; y: number }, to: { x: number; y: number }, steps = 6) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps });
  await page.mouse.up();
}

const prompt = (id: string, x: number, y: number, data: Record<string, unknown> = {}): Node => ({
  id,
  type: 'prompt',
  x,
  y,
  data: { text: '', ...data },
});

describe('pressing and dragging nodes', () => {
  it('a 3 px move selects without moving; 5 px drags; a still title-bar press records and saves nothing', async () => {
    const { page, context } = await openBoard({ nodes: [prompt('a', 200, 200), prompt('b', 700, 200)] });
    const b = await box(page, node('a'));
    const p = { x: b.x + 60, y: b.y + 80 };
    const before = await state(page);
    await drag(page, p, { x: p.x + 3, y: p.y }, 3);
    await expect.poll(async () => (await state(page)).sel).toEqual(['a']);
    let s = await state(page);
    expect(s.nodes.a).toMatchObject({ x: 200, y: 200 });
    expect(s.rev).toBe(before.rev);
    expect(s.canUndo).toBe(false);

    await drag(page, p, { x: p.x + 5, y: p.y }, 3);
    await expect.poll(async () => (await state(page)).nodes.a.x).toBe(205);
    expect((await state(page)).canUndo).toBe(true);

    // The title bar drags at once, but a press that never moves changes nothing.
    s = await state(page);
    const h = await box(page, head('b'));
    await page.mouse.move(h.x + 40, h.y + 10);
    await page.mouse.down();
    await page.mouse.up();
    await expect.poll(async () => (await state(page)).sel).toEqual(['b']);
    const after = await state(page);
    expect(after.rev).toBe(s.rev);
    expect(await undoAll(page)).toBe(1);
    await context.close();
  });

  it('pressing a selected node without modifiers moves the whole selection; Shift-press takes it out', async () => {
    const { page, context } = await openBoard({
      nodes: [prompt('a', 200, 200), prompt('b', 600, 200), prompt('c', 1000, 200)],
    });
    await page.evaluate(() => (globalThis as any).QVUCanvasView.select(['a', 'b']));
    const b = await box(page, node('a'));
    await drag(page, { x: b.x + 60, y: b.y + 80 }, { x: b.x + 100, y: b.y + 110 });
    await expect
      .poll(async () => {
        const s = await state(page);
        return [s.nodes.a.x, s.nodes.a.y, s.nodes.b.x, s.nodes.b.y, s.nodes.c.x];
      })
      .toEqual([240, 230, 640, 230, 1000]);
    await page.keyboard.down('Shift');
    const bb = await box(page, node('b'));
    await page.mouse.click(bb.x + 60, bb.y + 80);
    await page.keyboard.up('Shift');
    await expect.poll(async () => (await state(page)).sel).toEqual(['a']);
    await context.close();
  });

  it('Escape and losing focus abort a drag without committing', async () => {
    const { page, context } = await openBoard({ nodes: [prompt('a', 200, 200)] });
    const h = await box(page, head('a'));
    await page.mouse.move(h.x + 40, h.y + 10);
    await page.mouse.down();
    await page.mouse.move(h.x + 140, h.y + 60, { steps: 5 });
    await expect
      .poll(() => page.evaluate(() => document.querySelector('.qvu-node[data-node-id="a"]')!.getAttribute('style')))
      .toContain('translate(300px, 250px)');
    await page.keyboard.press('Escape');
    await page.mouse.up();
    await expect
      .poll(() => page.evaluate(() => document.querySelector('.qvu-node[data-node-id="a"]')!.getAttribute('style')))
      .toContain('translate(200px, 200px)');
    const s = await state(page);
    expect(s.nodes.a).toMatchObject({ x: 200, y: 200 });
    expect(s.canUndo).toBe(false);
    await context.close();
  });
});

describe('marquee', () => {
  // a and b lie under the marquee; c stays outside.
  const cases: { name: string; key: string | null; start: string[]; want: string[] }[] = [
    { name: 'replace', key: null, start: ['c'], want: ['a', 'b'] },
    { name: 'add (Shift)', key: 'Shift', start: ['c', 'a'], want: ['c', 'a', 'b'] },
    { name: 'toggle (Alt)', key: 'Alt', start: ['a', 'c'], want: ['c', 'b'] },
  ];
  it.each(cases)('$name', async ({ key, start, want }) => {
    const { page, context } = await openBoard({
      nodes: [prompt('a', 200, 200), prompt('b', 600, 260), prompt('c', 200, 700)],
    });
    await page.evaluate((ids) => (globalThis as any).QVUCanvasView.select(ids), start);
    if (key) await page.keyboard.down(key);
    await drag(page, { x: 150, y: 150 }, { x: 700, y: 320 }, 8);
    if (key) await page.keyboard.up(key);
    await expect.poll(async () => (await state(page)).sel).toEqual(want);
    await expect.poll(() => selectedCards(page)).toEqual([...want].sort());
    expect(await page.locator('.qvu-boxsel').getAttribute('data-shown')).toBe('0');
    await context.close();
  });

  it('shows the selection it would make while held, and the cards take it on release', async () => {
    const { page, context } = await openBoard({
      nodes: [prompt('a', 200, 200), prompt('b', 600, 260), prompt('c', 200, 700)],
    });
    await page.evaluate(() => (globalThis as any).QVUCanvasView.select(['a', 'c']));
    await page.keyboard.down('Alt');
    await page.mouse.move(150, 150);
    await page.mouse.down();
    await page.mouse.move(700, 320, { steps: 8 });
    // a leaves the selection on its card at once; b is marked on the marquee layer until release.
    await expect.poll(() => selectedCards(page)).toEqual(['c']);
    expect(await page.locator('.qvu-boxsel').getAttribute('data-shown')).toBe('1');
    await page.mouse.up();
    await page.keyboard.up('Alt');
    await expect.poll(() => selectedCards(page)).toEqual(['b', 'c']);
    expect(await page.locator('.qvu-boxsel').getAttribute('data-shown')).toBe('0');
    await context.close();
  });
});

describe('resizing', () => {
  it('stops at 180 × 90 and Ctrl+Z brings the old size back', async () => {
    const { page, context } = await openBoard({ nodes: [{ ...prompt('a', 200, 200), w: 320, h: 260 }] });
    const r = await box(page, `${node('a')} .qvu-resize`);
    await drag(page, { x: r.x + 6, y: r.y + 6 }, { x: r.x - 400, y: r.y - 400 }, 8);
    await expect
      .poll(async () => {
        const s = await state(page);
        return [s.nodes.a.w, s.nodes.a.h];
      })
      .toEqual([180, 90]);
    await page.keyboard.press('Control+z');
    await expect
      .poll(async () => {
        const s = await state(page);
        return [s.nodes.a.w, s.nodes.a.h];
      })
      .toEqual([320, 260]);
    await page.keyboard.press('Control+y');
    await expect
      .poll(async () => {
        const s = await state(page);
        return [s.nodes.a.w, s.nodes.a.h];
      })
      .toEqual([180, 90]);
    await context.close();
  });
});

describe('connections', () => {
  it('Delete on a clicked edge removes it and its selection: a second Delete adds no undo step', async () => {
    const { page, context } = await openBoard({
      nodes: [
        { id: 'a', type: 'relay', x: 100, y: 200, data: {} },
        { id: 'b', type: 'relay', x: 500, y: 200, data: {} },
      ],
      edges: [{ id: 'ab', from: 'a', to: 'b' }],
    });
    // The middle of the drawn edge, in screen pixels.
    const at = await page.evaluate(() => {
      const path = document.querySelector('g[data-edge-id="ab"] path.qvu-edge') as SVGPathElement;
      const p = path.getPointAtLength(path.getTotalLength() / 2);
      const m = path.getScreenCTM()!;
      return { x: p.x * m.a + p.y * m.c + m.e, y: p.x * m.b + p.y * m.d + m.f };
    });
    await page.mouse.click(at.x, at.y);
    await expect.poll(() => page.evaluate(() => (globalThis as any).QVUCanvasView.selectedEdge())).toBe('ab');
    await page.keyboard.press('Delete');
    await expect.poll(async () => (await state(page)).edges).toEqual([]);
    expect(await page.evaluate(() => (globalThis as any).QVUCanvasView.selectedEdge())).toBeNull();
    await page.keyboard.press('Delete');
    expect(await undoAll(page)).toBe(1);
    expect((await state(page)).edges).toEqual(['a>b']);
    await context.close();
  });

  const board = (): Board => ({
    nodes: [
      prompt('p', 100, 200),
      {
        id: 'g',
        type: 'gen',
        x: 600,
        y: 100,
        w: 480,
        data: { result: [{ id: 'r1', items: [{ ok: true, url: 'https://example.invalid/a.png' }] }] },
      },
      { id: 'r', type: 'ref', x: 600, y: 620, data: { url: '', data: null } },
    ],
  });

  it('shows the marks over an allowed and a refused node; the drop connects; wiping results is one undo step', async () => {
    const { page, context } = await openBoard(board());
    const port = await box(page, `${node('p')} .qvu-port-out`);
    await page.mouse.move(port.x + port.width / 2, port.y + port.height / 2);
    await page.mouse.down();
    const rb = await box(page, node('r'));
    await page.mouse.move(rb.x + 100, rb.y + 100, { steps: 6 });
    await expect.poll(() => page.locator(`${node('r')}.qvu-conn-bad`).count()).toBe(1);
    await expect(page.locator(`${node('r')} .qvu-conn-hint`).textContent()).resolves.toBe(
      '⚠ 图片节点只能作为来源，不接受连线',
    );
    const gb = await box(page, node('g'));
    await page.mouse.move(gb.x + 200, gb.y + 150, { steps: 6 });
    await expect.poll(() => page.locator(`${node('g')}.qvu-conn-ok`).count()).toBe(1);
    expect(await page.locator('.qvu-conn-bad').count()).toBe(0);
    await page.mouse.up();
    await expect.poll(async () => (await state(page)).edges).toEqual(['p>g']);
    let s = await state(page);
    expect(s.nodes.g.data.result).toBeNull();
    expect(await page.locator('.qvu-conn-ok').count()).toBe(0);
    await page.keyboard.press('Control+z');
    await expect.poll(async () => (await state(page)).edges).toEqual([]);
    s = await state(page);
    expect(s.nodes.g.data.result).toHaveLength(1);
    await context.close();
  });

  it('a backward drag from an input port connects the node under the pointer as the source', async () => {
    // A producer without results: the edge alone is the undo step.
    const b = board();
    const { page, context } = await openBoard({
      ...b,
      nodes: b.nodes.map((n) => (n.id === 'g' ? { ...n, data: {} } : n)),
    });
    const port = await box(page, `${node('g')} .qvu-port-in`);
    const pb = await box(page, node('p'));
    await drag(page, { x: port.x + port.width / 2, y: port.y + port.height / 2 }, { x: pb.x + 100, y: pb.y + 100 }, 8);
    await expect.poll(async () => (await state(page)).edges).toEqual(['p>g']);
    expect(await undoAll(page)).toBe(1);
    expect((await state(page)).edges).toEqual([]);
    await context.close();
  });

  it('the connect menu opens only away from nodes; picking a kind adds it connected, as one undo step', async () => {
    const { page, context } = await openBoard({ nodes: [prompt('p', 100, 200), prompt('q', 800, 200)] });
    const port = await box(page, `${node('p')} .qvu-port-out`);
    const start = { x: port.x + port.width / 2, y: port.y + port.height / 2 };
    // 30 world units left of q (scale 1): too close, no menu.
    await drag(page, start, { x: 800 - 30, y: 300 }, 6);
    await frames(page);
    expect(await page.locator('.qvu-connect-menu').count()).toBe(0);
    await drag(page, start, { x: 800 - 50, y: 300 }, 6);
    await expect.poll(() => page.locator('.qvu-connect-menu .qvu-menu-title').textContent()).toBe('引用该节点生成');
    const kinds = await page
      .locator('.qvu-connect-menu .qvu-menu-item')
      .evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.kind));
    expect(kinds).toContain('gen');
    expect(kinds).not.toContain('ref');
    await page.locator('.qvu-connect-menu .qvu-menu-item[data-kind="gen"]').click();
    await expect.poll(async () => (await state(page)).edges.length).toBe(1);
    const s = await state(page);
    const added = Object.values(s.nodes).find((n) => n.type === 'gen')!;
    expect(s.edges).toEqual(['p>' + added.id]);
    expect([added.x, added.y]).toEqual([750, 300]);
    expect(s.sel).toEqual([added.id]);
    expect(await page.locator('.qvu-connect-menu').count()).toBe(0);
    expect(await undoAll(page)).toBe(1);
    await context.close();
  });
});

describe('insert and detach with Alt', () => {
  it('Alt-dragging the middle of a chain detaches it; Alt-dropping it on the edge inserts and centres it', async () => {
    const { page, context } = await openBoard(
      {
        nodes: [
          prompt('a', 0, 200),
          { id: 'b', type: 'relay', x: 500, y: 240, data: {} },
          { id: 'c', type: 'gen', x: 900, y: 100, w: 480, data: {} },
        ],
        edges: [
          { id: 'ab', from: 'a', to: 'b' },
          { id: 'bc', from: 'b', to: 'c' },
        ],
      },
      'alt',
      { x: 40, y: 40, scale: 1 },
    );
    expect(await page.locator('g[data-edge-id="ab"] path.qvu-edge title').textContent()).toBe(
      '点击选中（Delete 断开）· 双击直接断开',
    );
    const b = await box(page, node('b'));
    await page.keyboard.down('Alt');
    await page.mouse.move(b.x + 36, b.y + 36);
    await page.mouse.down();
    await page.mouse.move(b.x + 36, b.y + 436, { steps: 8 });
    // Held away from the chain: both of its edges are the detach candidates.
    await expect.poll(() => edgeMarks(page)).toEqual({ ab: 'qvu-edge-detach', bc: 'qvu-edge-detach' });
    await page.mouse.up();
    await page.keyboard.up('Alt');
    await expect.poll(async () => (await state(page)).edges).toEqual(['a>c']);
    await expect.poll(() => edgeMarks(page)).toEqual({});
    const ac = await page.evaluate(() => (globalThis as any).QVUCanvasView.facade().snapshot().edges[0].id as string);
    // Centred on the straight segment from a's output port to c's input port (layout heights).
    const mid = await page.evaluate(() => {
      const V = (globalThis as any).QVUCanvasView;
      const m = V.measuredHeights();
      const g = V.facade().snapshot();
      const a = g.nodes.find((n: Node) => n.id === 'a');
      const c = g.nodes.find((n: Node) => n.id === 'c');
      const ay = a.y + (m.a ?? 216) / 2;
      const cy = c.y + (m.c ?? 460) / 2;
      return { x: (a.x + 264 + c.x) / 2, y: (ay + cy) / 2, bh: m.b ?? 72 };
    });
    const moved = await box(page, node('b'));
    const vp = { x: 40, y: 40 };
    await page.keyboard.down('Alt');
    await page.mouse.move(moved.x + 36, moved.y + 36);
    await page.mouse.down();
    await page.mouse.move(vp.x + mid.x + 5, vp.y + mid.y + 8, { steps: 8 });
    // Over the edge a → c: it is the insert candidate, and the only marked edge.
    await expect.poll(() => edgeMarks(page)).toEqual({ [ac]: 'qvu-edge-hot' });
    await page.mouse.up();
    await page.keyboard.up('Alt');
    await expect.poll(async () => (await state(page)).edges).toEqual(['a>b', 'b>c']);
    expect(await edgeMarks(page)).toEqual({});
    const s = await state(page);
    expect(s.nodes.b.x).toBe(Math.round(mid.x - 36));
    expect(s.nodes.b.y).toBe(Math.round(mid.y - mid.bh / 2));
    await context.close();
  });
});

describe('group frames', () => {
  it('clicking the name selects the members; double-clicking renames in place: Enter or blur keeps the trimmed text, Escape and blanks keep the old name', async () => {
    const { page, context } = await openBoard({
      nodes: [prompt('a', 200, 200), prompt('b', 600, 200), prompt('c', 200, 700)],
      groups: [{ id: 'G', name: 'Pair', memberIds: ['a', 'b'] }],
    });
    const nameOf = () =>
      page.evaluate(() => (globalThis as any).QVUCanvasView.facade().snapshot().groups[0].name as string);
    const label = `.qvu-group[data-group-id="G"] .qvu-group-name`;
    const field = page.locator('.qvu-group-name-input');
    await page.evaluate(() => (globalThis as any).QVUCanvasView.select(['c']));
    let at = await box(page, label);
    await page.mouse.click(at.x + at.width / 2, at.y + at.height / 2);
    await expect.poll(async () => (await state(page)).sel).toEqual(['a', 'b']);

    const cases: { text: string; end: 'Enter' | 'Escape' | 'blur'; want: string }[] = [
      { text: '  Renamed  ', end: 'Enter', want: 'Renamed' },
      { text: 'Dropped', end: 'Escape', want: 'Renamed' },
      { text: '   ', end: 'Enter', want: 'Renamed' },
      { text: 'Left', end: 'blur', want: 'Left' },
    ];
    for (const { text, end, want } of cases) {
      at = await box(page, label);
      await page.mouse.dblclick(at.x + at.width / 2, at.y + at.height / 2);
      await field.waitFor();
      expect(await field.getAttribute('placeholder')).toBe('节点组名称');
      await page.keyboard.press('Control+a');
      await page.keyboard.type(text);
      if (end === 'blur') await page.mouse.click(1000, 800);
      else await page.keyboard.press(end);
      await field.waitFor({ state: 'detached' });
      await expect.poll(nameOf).toBe(want);
      expect(await page.locator(label).textContent()).toBe(want);
    }
    // Two renames, two undo steps; the blank and the cancelled edit left none.
    await page.keyboard.press('Control+z');
    await expect.poll(nameOf).toBe('Renamed');
    expect(await undoAll(page)).toBe(1);
    expect(await nameOf()).toBe('Pair');
    await context.close();
  });

  const frame = `.qvu-group[data-group-id="G"]`;
  const groupOf = (page: Page) =>
    page.evaluate(() => (globalThis as any).QVUCanvasView.facade().snapshot().groups[0] as { pad?: object });

  it('dragging a frame moves its members; dragging a handle pads that side; each is one undo step', async () => {
    const { page, context } = await openBoard({
      nodes: [prompt('a', 200, 200), prompt('b', 600, 200), prompt('c', 200, 700)],
      groups: [{ id: 'G', name: 'Pair', memberIds: ['a', 'b'] }],
    });
    const name = await box(page, `${frame} .qvu-group-name`);
    await drag(page, { x: name.x + 5, y: name.y + 5 }, { x: name.x + 55, y: name.y + 45 });
    await expect
      .poll(async () => {
        const s = await state(page);
        return [s.nodes.a.x, s.nodes.a.y, s.nodes.b.x, s.nodes.b.y, s.nodes.c.x, s.nodes.c.y];
      })
      .toEqual([250, 240, 650, 240, 200, 700]);
    const width = (await box(page, frame)).width;
    const e = await box(page, `${frame} .qvu-gh-e`);
    const at = { x: e.x + e.width / 2, y: e.y + e.height / 2 };
    await drag(page, at, { x: at.x + 60, y: at.y + 10 });
    await expect.poll(() => groupOf(page)).toMatchObject({ pad: { t: 0, r: 60, b: 0, l: 0 } });
    await expect.poll(async () => (await box(page, frame)).width).toBe(width + 60);
    expect(await undoAll(page)).toBe(2);
    const s = await state(page);
    expect([s.nodes.a.x, s.nodes.a.y]).toEqual([200, 200]);
    expect((await groupOf(page)).pad).toBeUndefined();
    await context.close();
  });
});

describe('Escape in the middle of a gesture', () => {
  // Each case presses at `from` and moves by `by`; `probe` reads what the gesture changes on the
  // way, which must reach `during` before Escape and come back to its value before the press.
  type Case = {
    name: string;
    button?: 'left' | 'middle';
    /** Held at the press. */
    key?: string;
    from(page: Page): Promise<{ x: number; y: number }>;
    by: { x: number; y: number };
    probe(page: Page): Promise<number>;
    during(before: number): number;
  };
  const centre = async (page: Page, sel: string) => {
    const b = await box(page, sel);
    return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
  };
  const frame = `.qvu-group[data-group-id="G"]`;
  const cases: Case[] = [
    {
      name: 'a card resize',
      from: (page) => centre(page, `${node('a')} .qvu-resize`),
      by: { x: -100, y: -60 },
      probe: async (page) => (await state(page)).nodes.a.w!,
      during: (w) => w - 100,
    },
    {
      name: 'a frame resize',
      from: (page) => centre(page, `${frame} .qvu-gh-e`),
      by: { x: 80, y: 0 },
      probe: async (page) => (await box(page, frame)).width,
      during: (w) => w + 80,
    },
    {
      name: 'a frame drag',
      from: (page) => centre(page, `${frame} .qvu-group-name`),
      by: { x: 60, y: 40 },
      probe: async (page) => (await box(page, node('a'))).x,
      during: (x) => x + 60,
    },
    {
      name: 'a toggling marquee',
      key: 'Alt',
      from: async () => ({ x: 1200, y: 120 }),
      by: { x: -1100, y: 680 },
      // c leaves the selection on its card at once; a and b join it on the marquee layer.
      probe: async (page) => (await selectedCards(page)).length,
      during: () => 0,
    },
    {
      name: 'drawing an edge',
      from: (page) => centre(page, `${node('a')} .qvu-port-out`),
      by: { x: 400, y: 0 },
      probe: (page) => page.locator('.qvu-conn-ok, .qvu-conn-bad').count(),
      during: () => 1,
    },
    {
      name: 'a middle-button pan',
      button: 'middle',
      from: async () => ({ x: 1200, y: 120 }),
      by: { x: -100, y: -50 },
      probe: async (page) => (await box(page, node('a'))).x,
      during: (x) => x - 100,
    },
  ];
  it.each(cases)('$name puts the board, view and history back', async (c) => {
    const { page, context } = await openBoard({
      nodes: [{ ...prompt('a', 200, 200), w: 320, h: 260 }, prompt('b', 800, 200), prompt('c', 200, 700)],
      groups: [{ id: 'G', name: 'Pair', memberIds: ['a', 'b'] }],
    });
    await page.evaluate(() => (globalThis as any).QVUCanvasView.select(['c']));
    const before = await page.evaluate(() => (globalThis as any).QVUCanvasView.facade().snapshot());
    const v0 = await c.probe(page);
    const from = await c.from(page);
    const button = c.button ?? 'left';
    await page.mouse.move(from.x, from.y);
    if (c.key) await page.keyboard.down(c.key);
    await page.mouse.down({ button });
    // The marquee takes its mode at the press; Escape with a modifier held is no cancel.
    if (c.key) await page.keyboard.up(c.key);
    await page.mouse.move(from.x + c.by.x, from.y + c.by.y, { steps: 6 });
    await expect.poll(() => c.probe(page)).toBe(c.during(v0));
    await page.keyboard.press('Escape');
    await expect.poll(() => c.probe(page)).toBe(v0);
    // The release after the cancel commits nothing.
    await page.mouse.up({ button });
    await frames(page);
    expect(await c.probe(page)).toBe(v0);
    const after = await page.evaluate(() => (globalThis as any).QVUCanvasView.facade().snapshot());
    expect([after.nodes, after.edges, after.groups]).toEqual([before.nodes, before.edges, before.groups]);
    expect(await page.locator('.qvu-boxsel').getAttribute('data-shown')).toBe('0');
    expect(await page.locator('.qvu-connect-menu').count()).toBe(0);
    expect(await page.evaluate(() => (globalThis as any).QVUCanvasView.viewport())).toEqual({ x: 0, y: 0, scale: 1 });
    expect((await state(page)).canUndo).toBe(false);
    await context.close();
  });
});

describe('history through the pointer and keys', () => {
  it('typing for 3 s then pausing is one undo step', async () => {
    const { page, context } = await openBoard({ nodes: [prompt('a', 200, 200, { text: 'old' })] });
    const b = await box(page, node('a'));
    await page.mouse.dblclick(b.x + 80, b.y + 120);
    const field = page.locator(`${node('a')} textarea`);
    await field.waitFor();
    await page.keyboard.press('End');
    await page.keyboard.type(' and a little more text!', { delay: 125 });
    await expect.poll(async () => (await state(page)).nodes.a.data.text).toBe('old and a little more text!');
    await page.mouse.click(1000, 700);
    // Leaving the field ends edit mode: it stays, read-only.
    await page.locator(`${node('a')} textarea.qvu-field-idle`).waitFor();
    await expect.poll(async () => (await state(page)).canUndo, { timeout: 5000 }).toBe(true);
    expect(await undoAll(page)).toBe(1);
    expect((await state(page)).nodes.a.data.text).toBe('old');
    await context.close();
  });

  it("Ctrl+Z while typing in a node's field is the field's, not the canvas's", async () => {
    const { page, context } = await openBoard({
      nodes: [prompt('a', 200, 200, { text: 'old' }), prompt('b', 700, 200)],
    });
    const h = await box(page, head('b'));
    await drag(page, { x: h.x + 30, y: h.y + 10 }, { x: h.x + 130, y: h.y + 10 });
    await expect.poll(async () => (await state(page)).nodes.b.x).toBe(800);
    const b = await box(page, node('a'));
    await page.mouse.dblclick(b.x + 80, b.y + 120);
    await page.locator(`${node('a')} textarea`).waitFor();
    await page.keyboard.type('x');
    await page.keyboard.press('Control+z');
    await expect.poll(() => page.locator(`${node('a')} textarea`).inputValue()).toBe('old');
    expect((await state(page)).nodes.b.x).toBe(800);
    await context.close();
  });

  it('25 moves leave exactly 20 undo steps', async () => {
    const { page, context } = await openBoard({ nodes: [prompt('a', 100, 200)] });
    for (let i = 0; i < 25; i++) {
      const h = await box(page, head('a'));
      await drag(page, { x: h.x + 30, y: h.y + 10 }, { x: h.x + 40, y: h.y + 10 }, 2);
      await expect.poll(async () => (await state(page)).nodes.a.x).toBe(100 + (i + 1) * 10);
    }
    expect(await undoAll(page)).toBe(20);
    expect((await state(page)).nodes.a.x).toBe(100 + 5 * 10);
    await context.close();
  });

  it('undo on one board never touches another', async () => {
    const { page, context } = await openBoard({ nodes: [prompt('a', 100, 200)] }, 'boardA');
    let h = await box(page, head('a'));
    await drag(page, { x: h.x + 30, y: h.y + 10 }, { x: h.x + 130, y: h.y + 10 });
    await expect.poll(async () => (await state(page)).nodes.a.x).toBe(200);
    const boardA = await page.evaluate(() => (globalThis as any).QVUCanvasView.facade().snapshot().nodes);
    await page.evaluate(() =>
      (globalThis as any).QVUCanvasView.openBoard({
        id: 'boardB',
        nodes: [{ id: 'a', type: 'prompt', x: 100, y: 500, data: { text: '' } }],
      }),
    );
    await page.waitForFunction(() => document.querySelector('.qvu-canvas')?.getAttribute('data-board-id') === 'boardB');
    h = await box(page, head('a'));
    await drag(page, { x: h.x + 30, y: h.y + 10 }, { x: h.x + 30, y: h.y + 110 });
    await expect.poll(async () => (await state(page)).nodes.a.y).toBe(600);
    await page.keyboard.press('Control+z');
    await expect.poll(async () => (await state(page)).nodes.a.y).toBe(500);
    await page.keyboard.press('Control+z');
    let s = await state(page);
    expect([s.nodes.a.x, s.nodes.a.y]).toEqual([100, 500]);
    await page.evaluate((nodes) => (globalThis as any).QVUCanvasView.openBoard({ id: 'boardA', nodes }), boardA);
    await page.waitForFunction(() => document.querySelector('.qvu-canvas')?.getAttribute('data-board-id') === 'boardA');
    s = await state(page);
    expect([s.nodes.a.x, s.nodes.a.y]).toEqual([200, 200]);
    await page.keyboard.press('Control+z');
    await expect.poll(async () => (await state(page)).nodes.a.x).toBe(100);
    await context.close();
  });
});

describe('keys, menus and toolbar', () => {
  it('"?" opens the help and "+" zooms in, with Shift held as layouts need', async () => {
    const { page, context } = await openBoard({ nodes: [prompt('a', 100, 200)] });
    await page.mouse.click(1000, 700);
    await page.keyboard.down('Shift');
    await page.keyboard.press('?');
    await page.keyboard.up('Shift');
    await expect.poll(() => page.locator('.qvu-help').count()).toBe(1);
    expect(await page.locator('.qvu-help-row[data-action="undo"] kbd').textContent()).toBe('Ctrl+Z');
    await page.keyboard.press('Escape');
    await expect.poll(() => page.locator('.qvu-help').count()).toBe(0);
    await page.keyboard.down('Shift');
    await page.keyboard.press('+');
    await page.keyboard.up('Shift');
    await expect
      .poll(() => page.evaluate(() => (globalThis as any).QVUCanvasView.viewport().scale))
      .toBeCloseTo(1.15, 6);
    await page.keyboard.press('-');
    await expect.poll(() => page.evaluate(() => (globalThis as any).QVUCanvasView.viewport().scale)).toBeCloseTo(1, 6);
    await context.close();
  });

  it('the context menu selects the node under it and deletes it as one undo step', async () => {
    const { page, context } = await openBoard({ nodes: [prompt('a', 200, 200), prompt('b', 700, 200)] });
    const b = await box(page, node('b'));
    await page.mouse.click(b.x + 60, b.y + 80, { button: 'right' });
    await expect.poll(async () => (await state(page)).sel).toEqual(['b']);
    const labels = await page.locator('.qvu-ctx-menu .qvu-menu-item').allTextContents();
    expect(labels.slice(0, 8)).toEqual(['提示词', '图片', '文本', '组合', '连接', '中继', '配置', '输出']);
    expect(await page.locator('.qvu-ctx-menu .qvu-menu-title').allTextContents()).toEqual([
      '添加节点',
      '选中操作',
      '该节点',
    ]);
    await page.locator('.qvu-ctx-menu .qvu-menu-item', { hasText: '删除该节点' }).click();
    await expect.poll(async () => Object.keys((await state(page)).nodes)).toEqual(['a']);
    await page.keyboard.press('Control+z');
    await expect.poll(async () => Object.keys((await state(page)).nodes)).toEqual(['a', 'b']);
    await context.close();
  });

  it('the hand tool pans with the primary button; Escape returns to select; Delete removes the selection', async () => {
    const { page, context } = await openBoard({ nodes: [prompt('a', 200, 200)] });
    await page.locator('.qvu-toolbar-bottom [aria-label="抓手"]').click();
    await drag(page, { x: 900, y: 600 }, { x: 800, y: 550 });
    await expect
      .poll(() => page.evaluate(() => (globalThis as any).QVUCanvasView.viewport()))
      .toEqual({ x: -100, y: -50, scale: 1 });
    await page.keyboard.press('Escape');
    await expect.poll(() => page.locator('.qvu-canvas').getAttribute('data-tool')).toBe('select');
    const b = await box(page, node('a'));
    await page.mouse.click(b.x + 60, b.y + 80);
    await page.keyboard.press('Delete');
    await expect.poll(async () => Object.keys((await state(page)).nodes)).toEqual([]);
    await context.close();
  });
});

describe('far out, where cards are painted instead of mounted', () => {
  // 400 × 300 cards at scale 0.1 are 40 × 30 px on screen: a, b on the top row, c below a, a → c linked.
  const board: Board = {
    nodes: [
      { id: 'a', type: 'prompt', x: 0, y: 0, w: 400, h: 300, data: { text: 'a' } },
      { id: 'b', type: 'prompt', x: 3000, y: 0, w: 400, h: 300, data: { text: 'b' } },
      { id: 'c', type: 'gen', x: 1200, y: 1500, w: 400, h: 300, data: {} },
    ],
    edges: [{ id: 'ac', from: 'a', to: 'c' }],
  };
  const far = async (b: Board = board) => {
    const opened = await openBoard(b, 'far', { x: 0, y: 0, scale: 0.3 });
    const { page } = opened;
    await page.evaluate(() => (globalThis as any).QVUCanvasView.setViewport({ x: 100, y: 100, scale: 0.1 }));
    await expect.poll(() => page.evaluate(() => (globalThis as any).QVUCanvasView.paintedCards())).toBe(3);
    expect(await page.locator('.qvu-node').count()).toBe(0);
    const origin = await page.evaluate(() => {
      const r = (globalThis as any).QVUCanvasView.canvasElement().getBoundingClientRect();
      return { x: r.left, y: r.top };
    });
    /** A world point on the screen. */
    const at = (x: number, y: number) => ({ x: origin.x + 100 + x * 0.1, y: origin.y + 100 + y * 0.1 });
    return { ...opened, at };
  };
  /** The painted surface's alpha at a screen point. */
  const alphaAt = (page: Page, p: { x: number; y: number }) =>
    page.evaluate((p) => {
      const c = document.querySelector<HTMLCanvasElement>('.qvu-edge-canvas')!;
      const r = c.getBoundingClientRect();
      const k = c.width / r.width;
      return c.getContext('2d')!.getImageData(Math.round((p.x - r.left) * k), Math.round((p.y - r.top) * k), 1, 1)
        .data[3];
    }, p);

  it('a click selects the card under the pointer and a click beside it clears; a marquee selects what it covers', async () => {
    const { page, context, at } = await far();
    const b = at(3200, 150);
    await page.mouse.click(b.x, b.y);
    await expect.poll(async () => (await state(page)).sel).toEqual(['b']);
    const beside = at(2500, 150);
    await page.mouse.click(beside.x, beside.y);
    await expect.poll(async () => (await state(page)).sel).toEqual([]);
    // From empty space above and left of a, over a and c but short of b.
    const from = at(-200, -200);
    const to = at(2000, 2000);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    for (let i = 1; i <= 8; i++)
      await page.mouse.move(from.x + ((to.x - from.x) * i) / 8, from.y + ((to.y - from.y) * i) / 8);
    await page.mouse.up();
    await expect.poll(async () => [...(await state(page)).sel].sort()).toEqual(['a', 'c']);
    expect(await page.locator('.qvu-node').count()).toBe(0);
    await context.close();
  });

  it('after a drag the painted picture is the one a full repaint gives (the kept base leaves no trace)', async () => {
    // a and c framed together, b selected (ringed) and left where it is.
    const { page, context, at } = await far({ ...board, groups: [{ id: 'g', name: 'G', memberIds: ['a', 'c'] }] });
    await page.evaluate(() => (globalThis as any).QVUCanvasView.select(['a', 'b']));
    /** The painted surface's pixels, hashed to a short text. */
    const picture = () =>
      page.evaluate(() => {
        const c = document.querySelector<HTMLCanvasElement>('.qvu-edge-canvas')!;
        const d = c.getContext('2d')!.getImageData(0, 0, c.width, c.height).data;
        let h = 0;
        for (let i = 0; i < d.length; i += 1) h = (h * 31 + d[i]) | 0;
        return h;
      });
    const start = at(200, 150);
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) await page.mouse.move(start.x + i * 6, start.y + i * 4);
    await page.mouse.up();
    await expect.poll(async () => (await state(page)).nodes.a.x).toBe(600);
    await frames(page, 4);
    const kept = await picture();
    // A theme change invalidates every kept picture; a move away and back paints the view whole.
    await page.evaluate(() => {
      const V = (globalThis as any).QVUCanvasView;
      window.dispatchEvent(new Event('qvu:theme-change'));
      V.setViewport({ x: 150, y: 100, scale: 0.1 });
    });
    await frames(page, 2);
    await page.evaluate(() => (globalThis as any).QVUCanvasView.setViewport({ x: 100, y: 100, scale: 0.1 }));
    await frames(page, 2);
    expect(await picture()).toBe(kept);
    await context.close();
  });

  it('a click on a painted edge selects it and Delete removes it; a double click removes it at once', async () => {
    const { page, context, at } = await far();
    const view = () => (globalThis as any).QVUCanvasView.selectedEdge();
    // The curve from a's right side (400, 150) to c's left side (1200, 1650) is symmetric about its middle.
    const mid = at(800, 900);
    await page.mouse.click(mid.x + 3, mid.y);
    await expect.poll(() => page.evaluate(view)).toBe('ac');
    await page.keyboard.press('Delete');
    await expect.poll(async () => (await state(page)).edges).toEqual([]);
    expect(await undoAll(page)).toBe(1);
    await expect.poll(async () => (await state(page)).edges).toEqual(['a>c']);
    // Far from it nothing is taken; a double click on it disconnects.
    await page.mouse.click(mid.x + 40, mid.y);
    expect(await page.evaluate(view)).toBeNull();
    await page.mouse.dblclick(mid.x, mid.y);
    await expect.poll(async () => (await state(page)).edges).toEqual([]);
    await context.close();
  });

  it('a drag moves the card under the pointer: painted where it goes, its edge kept, one undo step', async () => {
    const { page, context, at } = await far();
    const start = at(200, 150);
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) await page.mouse.move(start.x + i * 5, start.y + i * 5);
    await frames(page);
    // Mid-drag the card is painted at its new place and gone from the old one.
    await expect.poll(() => alphaAt(page, at(700, 650))).toBeGreaterThan(200);
    expect(await alphaAt(page, at(100, 50))).toBe(0);
    await page.mouse.up();
    await expect.poll(async () => (await state(page)).nodes.a.x).toBe(500);
    const s = await state(page);
    expect(s.nodes.a.y).toBe(500);
    expect(s.sel).toEqual(['a']);
    expect(s.edges).toEqual(['a>c']);
    expect(await undoAll(page)).toBe(1);
    expect((await state(page)).nodes.a.x).toBe(0);
    await context.close();
  });
});
