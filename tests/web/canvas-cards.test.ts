// Node cards and the text bodies in real Chromium: editing, inheritance, guards and redraw counts.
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
type Edge = { id: string; from: string; to: string };
type Board = { nodes: Node[]; edges?: Edge[]; groups?: unknown[] };

const PIXEL =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

async function openBoard(
  board: Board,
  opts: {
    theme?: 'light' | 'dark';
    hooks?: Record<string, unknown>;
    viewport?: { width: number; height: number };
  } = {},
): Promise<{ page: Page; context: BrowserContext }> {
  const context = await newContext(browser, { viewport: opts.viewport ?? { width: 1400, height: 900 } });
  if (opts.theme) await context.addInitScript((t) => localStorage.setItem('qvu_theme', t), opts.theme);
  if (opts.hooks) await context.addInitScript((h) => ((globalThis as any).__qvuCardTest = h), opts.hooks);
  const page = await openApp(context, served.url);
  await page.waitForFunction(
    () => (globalThis as any).QVUCanvasView?.isMounted() && document.documentElement.dataset.qvuBoot === 'loaded',
  );
  await page.evaluate((board) => {
    const V = (globalThis as any).QVUCanvasView;
    V.openBoard({ id: 'cards', ...(board as object) });
    V.setViewport({ x: 0, y: 0, scale: 1 });
  }, board);
  await page.waitForFunction(
    (ids) => ids.every((n) => document.querySelector(`.qvu-node[data-node-id="${n}"]`)),
    board.nodes.map((n) => n.id),
  );
  return { page, context };
}

const nodeData = (page: Page, id: string) =>
  page.evaluate(
    (id) =>
      (globalThis as any).QVUCanvasView.facade()
        .snapshot()
        .nodes.find((n: Node) => n.id === id)?.data as Record<string, unknown>,
    id,
  );

const card = (id: string) => `.qvu-node[data-node-id="${id}"]`;

async function center(page: Page, selector: string) {
  await page.waitForSelector(selector);
  const b = await page.locator(selector).first().boundingBox();
  if (!b) throw new Error('no box for ' + selector);
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
}

const ALL_KINDS: Board = {
  nodes: [
    { id: 'p1', type: 'prompt', x: 40, y: 60, data: { text: '一只橘猫坐在窗台上，午后阳光，胶片质感' } },
    { id: 'r1', type: 'ref', x: 40, y: 330, data: { url: '', data: PIXEL, name: 'cat.png', localName: null } },
    { id: 'r2', type: 'ref', x: 40, y: 620, data: { url: '', data: null, name: '', localName: null } },
    { id: 'p2', type: 'prompt', x: 380, y: 60, data: { text: '' } },
    { id: 'p3', type: 'prompt', x: 380, y: 330, data: { text: '改成夜景' } },
    { id: 'l1', type: 'llm', x: 720, y: 60, data: { instruction: '', result: { text: '润色后的文案示例' } } },
    { id: 't1', type: 'textout', x: 1060, y: 60, data: { text: '' } },
    { id: 'c1', type: 'combine', x: 720, y: 400, data: { extra: '', sep: ', ', combined: '' } },
    { id: 'b1', type: 'batch', x: 1060, y: 400, data: { extra: '，高细节', sep: '', outs: {} } },
    { id: 'y1', type: 'relay', x: 380, y: 640, data: { text: '' } },
    { id: 'g1', type: 'plugin', x: 720, y: 720, data: { variant: 'nope', text: '插件内容' } },
    { id: 'u1', type: 'mystery', x: 1060, y: 720, data: {} },
  ],
  edges: [
    { id: 'e1', from: 'p1', to: 'p2' },
    { id: 'e2', from: 'r1', to: 'p2' },
    { id: 'e3', from: 'r2', to: 'p2' },
    { id: 'e4', from: 'p1', to: 'p3' },
    { id: 'e5', from: 'p1', to: 'l1' },
    { id: 'e6', from: 'l1', to: 't1' },
    { id: 'e7', from: 'p1', to: 'c1' },
    { id: 'e8', from: 'p3', to: 'c1' },
    { id: 'e9', from: 'p1', to: 'b1' },
    { id: 'e10', from: 'p3', to: 'b1' },
  ],
};

describe('node cards', () => {
  it('draws every kind, light and dark', async () => {
    for (const scheme of ['light', 'dark'] as const) {
      const { page, context } = await openBoard(ALL_KINDS, { theme: scheme });
      try {
        await page.waitForSelector(card('u1') + ' .qvu-body-hint');
        expect(await page.textContent(card('u1'))).toContain('未知节点类型');
        expect(await page.textContent(card('g1'))).toContain('插件节点（变体未注册）');
        if (scheme === 'light') {
          // A plugin node's text field takes edit mode like the text kinds'.
          const f = await center(page, card('g1') + ' textarea');
          await page.mouse.dblclick(f.x, f.y);
          await page.waitForFunction(() => document.activeElement?.matches('.qvu-node[data-node-id="g1"] textarea'));
          await page.keyboard.press('Escape');
        }
        await page.evaluate(() => {
          const V = (globalThis as any).QVUCanvasView;
          V.setViewport({ x: 30, y: 70, scale: 0.8 });
          V.select(['p3']);
        });
        await page.waitForSelector(card('p3') + '.qvu-node-selected');
        await page.screenshot({ path: `/tmp/cards-${scheme}.png` });
      } finally {
        await context.close();
      }
    }
  });
});

/** Types into a body's field as one burst of input events (one task), then optionally blurs it. */
const typeBurst = (page: Page, id: string, values: string[], blur = false) =>
  page.evaluate(
    ([id, values, blur]) => {
      const el = document.querySelector(`.qvu-node[data-node-id="${id}"] textarea`) as HTMLTextAreaElement;
      const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!;
      for (const v of values) {
        set.call(el, v);
        el.dispatchEvent(new Event('input', { bubbles: true }));
      }
      if (blur) el.blur();
    },
    [id, values, blur] as const,
  );

/** Records every change of one node's field in the store. */
const watchField = (page: Page, id: string, field: string) =>
  page.evaluate(
    ([id, field]) => {
      const V = (globalThis as any).QVUCanvasView;
      const read = () =>
        V.facade()
          .snapshot()
          .nodes.find((n: any) => n.id === id)?.data?.[field];
      const seen: unknown[] = [];
      let last = read();
      V.facade().subscribe(() => {
        const now = read();
        if (now !== last) seen.push((last = now));
      });
      (globalThis as any).__seen = seen;
    },
    [id, field] as const,
  );
const seen = (page: Page) => page.evaluate(() => (globalThis as any).__seen as unknown[]);

const focusedIn = (page: Page, id: string) =>
  page.evaluate((id) => !!document.activeElement?.closest(`.qvu-node[data-node-id="${id}"]`), id);

describe('text fields in bodies', () => {
  it('drag on an idle field, edit on double click, commit after a pause and once on blur', async () => {
    const { page, context } = await openBoard({
      nodes: [
        { id: 'p', type: 'prompt', x: 200, y: 160, data: { text: '' } },
        { id: 'q', type: 'prompt', x: 700, y: 160, data: { text: '另一张卡' } },
      ],
    });
    try {
      await watchField(page, 'p', 'text');
      const before =
        (await nodeData(page, 'p')) &&
        (await page.evaluate(() => (globalThis as any).QVUCanvasView.facade().snapshot().nodes[0].x));
      // A press on the field outside edit mode drags the card and leaves the field unfocused.
      const f = await center(page, card('p') + ' textarea');
      await page.mouse.move(f.x, f.y);
      await page.mouse.down();
      for (let i = 1; i <= 6; i++) await page.mouse.move(f.x + i * 20, f.y + i * 5);
      await page.mouse.up();
      await page.waitForFunction(
        (x0) => (globalThis as any).QVUCanvasView.facade().snapshot().nodes[0].x > x0 + 60,
        before,
      );
      expect(await focusedIn(page, 'p')).toBe(false);

      // A double click on the body enters edit mode and focuses the field.
      const g = await center(page, card('p') + ' textarea');
      await page.mouse.dblclick(g.x, g.y);
      await page.waitForFunction(() => document.activeElement?.matches('.qvu-node[data-node-id="p"] textarea'));
      await page.keyboard.type('猫');
      await page.waitForFunction(() => (globalThis as any).__seen.length === 1);
      expect(await seen(page)).toEqual(['猫']);

      // A burst of keystrokes is one commit, made after the pause, not during the burst.
      const during = await page.evaluate(() => {
        const el = document.querySelector('.qvu-node[data-node-id="p"] textarea') as HTMLTextAreaElement;
        const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!;
        for (const v of ['猫a', '猫ab', '猫abc']) {
          set.call(el, v);
          el.dispatchEvent(new Event('input', { bubbles: true }));
        }
        return (globalThis as any).__seen.length;
      });
      expect(during).toBe(1);
      await page.waitForFunction(() => (globalThis as any).__seen.length === 2);
      expect(await seen(page)).toEqual(['猫', '猫abc']);

      // Leaving the field commits what is pending at once and ends edit mode; an unchanged field commits nothing.
      await typeBurst(page, 'p', ['猫abcd'], true);
      expect(await seen(page)).toEqual(['猫', '猫abc', '猫abcd']);
      await page.waitForSelector(card('p') + ' textarea.qvu-field-idle');
      const g2 = await center(page, card('p') + ' textarea');
      await page.mouse.dblclick(g2.x, g2.y);
      await page.waitForFunction(() => document.activeElement?.matches('.qvu-node[data-node-id="p"] textarea'));
      await page.keyboard.press('Escape');
      await page.waitForSelector(card('p') + ' textarea.qvu-field-idle');
      expect(await seen(page)).toEqual(['猫', '猫abc', '猫abcd']);
      expect(await page.inputValue(card('p') + ' textarea')).toBe('猫abcd');
    } finally {
      await context.close();
    }
  });

  it('shows where a prompt text comes from, and follows again on request', async () => {
    const { page, context } = await openBoard({
      nodes: [
        { id: 'a', type: 'prompt', x: 100, y: 120, data: { text: '上游的文案', title: '上游' } },
        { id: 'a2', type: 'prompt', x: 100, y: 420, data: { text: '第二路' } },
        { id: 'b', type: 'prompt', x: 560, y: 120, data: { text: '' } },
        { id: 'c', type: 'prompt', x: 560, y: 420, data: { text: '独立' } },
      ],
      edges: [
        { id: 'e1', from: 'a', to: 'b' },
        { id: 'e2', from: 'a2', to: 'b' },
      ],
    });
    try {
      // No upstream: no bar.
      expect(await page.locator(card('c') + ' .qvu-inherit').count()).toBe(0);
      // Following: the inherited text dimmed, its source, and the unused second way.
      const bar = card('b') + ' .qvu-inherit';
      await page.waitForSelector(bar);
      expect(await page.textContent(bar)).toBe('继承来自 上游另有 1 路未用');
      expect(await page.getAttribute(card('b') + ' .qvu-tag', 'title')).toBe(
        '来自 上游。直接改字就会固定成本节点自己的文案',
      );
      expect(await page.inputValue(card('b') + ' textarea')).toBe('上游的文案');
      expect(await page.locator(card('b') + ' textarea.qvu-field-dim').count()).toBe(1);
      // Typing over it makes it the node's own: fixed.
      const f = await center(page, card('b') + ' textarea');
      await page.mouse.dblclick(f.x, f.y);
      await page.waitForFunction(() => document.activeElement?.matches('.qvu-node[data-node-id="b"] textarea'));
      await page.keyboard.type('，夜晚');
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => document.querySelector('.qvu-node[data-node-id="b"] .qvu-tag-own'));
      expect((await nodeData(page, 'b')).text).toBe('上游的文案，夜晚');
      expect(await page.textContent(bar)).toBe('已固定当前用你改的文案恢复跟随');
      // "恢复跟随" empties the node's text: it follows upstream again.
      await page.click(card('b') + ' .qvu-inherit-follow');
      await page.waitForFunction(() => !document.querySelector('.qvu-node[data-node-id="b"] .qvu-tag-own'));
      expect((await nodeData(page, 'b')).text).toBe('');
      expect(await page.inputValue(card('b') + ' textarea')).toBe('上游的文案');
    } finally {
      await context.close();
    }
  });
});

describe('card safety', () => {
  it('shows markup in user texts as text', async () => {
    const evil = '<img src=x onerror="window.__pwned=1"><b>粗</b>';
    const { page, context } = await openBoard({
      nodes: [
        { id: 'p', type: 'prompt', x: 100, y: 120, data: { text: evil, title: evil } },
        { id: 'c', type: 'combine', x: 500, y: 120, data: { sep: ', ' } },
        { id: 'l', type: 'llm', x: 500, y: 420, data: { instruction: evil } },
        { id: 'b', type: 'batch', x: 900, y: 120, data: { extra: evil } },
      ],
      edges: [
        { id: 'e1', from: 'p', to: 'c' },
        { id: 'e2', from: 'p', to: 'l' },
        { id: 'e3', from: 'p', to: 'b' },
      ],
    });
    try {
      await page.waitForSelector(card('c') + ' .qvu-src-list li');
      expect(await page.textContent(card('p') + ' .qvu-node-title')).toBe(evil);
      expect(await page.inputValue(card('p') + ' textarea')).toBe(evil);
      expect(await page.textContent(card('c') + ' .qvu-src-list li')).toBe('▸ ' + evil.slice(0, 24) + '…');
      expect(await page.textContent(card('l') + ' .qvu-body-line span')).toContain('<img src=x');
      expect(await page.locator('.qvu-world img[src="x"], .qvu-world b').count()).toBe(0);
      expect(await page.evaluate(() => (globalThis as any).__pwned)).toBeUndefined();
    } finally {
      await context.close();
    }
  });

  it('keeps a failing body inside its card and records it', async () => {
    const { page, context } = await openBoard(
      {
        nodes: [
          { id: 't', type: 'textout', x: 100, y: 120, data: { text: '坏掉的卡' } },
          { id: 'p', type: 'prompt', x: 500, y: 120, data: { text: '' } },
        ],
      },
      { hooks: { bodyFault: 'textout' } },
    );
    try {
      await page.waitForSelector(card('t') + ' .qvu-body-error');
      expect(await page.textContent(card('t') + ' .qvu-body-error')).toBe('渲染错误：测试注入的渲染故障');
      const rec = await page.evaluate(() =>
        (globalThis as any).QVUCrashLog.entries().find((e: any) => e.kind === 'render-sync'),
      );
      expect(rec).toMatchObject({ scope: 'renderBody:textout', nodeId: 't' });
      // The rest of the canvas goes on: another card edits and commits, the broken one can be dragged.
      const f = await center(page, card('p') + ' textarea');
      await page.mouse.dblclick(f.x, f.y);
      await page.waitForFunction(() => document.activeElement?.matches('.qvu-node[data-node-id="p"] textarea'));
      await page.keyboard.type('还能用');
      await page.keyboard.press('Escape');
      await page.waitForFunction(() =>
        (globalThis as any).QVUCanvasView.facade()
          .snapshot()
          .nodes.some((n: any) => n.id === 'p' && n.data.text === '还能用'),
      );
      const h = await center(page, card('t') + ' .qvu-node-head .qvu-node-title');
      await page.mouse.move(h.x, h.y);
      await page.mouse.down();
      for (let i = 1; i <= 5; i++) await page.mouse.move(h.x + i * 20, h.y + i * 20);
      await page.mouse.up();
      await page.waitForFunction(() =>
        (globalThis as any).QVUCanvasView.facade()
          .snapshot()
          .nodes.some((n: any) => n.id === 't' && n.x > 150),
      );
    } finally {
      await context.close();
    }
  });
});

describe('card redraws', () => {
  it('redraws only the card a gesture touches, and the cards that read it', async () => {
    const ids = ['p1', 'p2', 'p3', 'p4', 'p5', 'p6'];
    const { page, context } = await openBoard(
      {
        nodes: [
          ...ids.map((id, i) => ({
            id,
            type: 'prompt',
            x: 100 + (i % 3) * 380,
            y: 120 + Math.floor(i / 3) * 330,
            data: { text: i === 3 ? '' : '文案 ' + id },
          })),
          { id: 'g1', type: 'gen', x: 1240, y: 100, data: { model: 'gpt-image-2' } },
          { id: 'o1', type: 'out', x: 1240, y: 470, w: 420, data: {} },
        ],
        // p4 follows p3: a change of p3's text is p4's input too; p6 makes g1's task, which o1 counts.
        edges: [
          { id: 'e', from: 'p3', to: 'p4' },
          { id: 'e6', from: 'p6', to: 'g1' },
          { id: 'eo', from: 'g1', to: 'o1' },
        ],
      },
      { hooks: { cardRenders: {}, bodyRenders: {} }, viewport: { width: 1900, height: 1000 } },
    );
    const reset = () =>
      page.evaluate(() => {
        const t = (globalThis as any).__qvuCardTest;
        t.cardRenders = {};
        t.bodyRenders = {};
      });
    const counts = () =>
      page.evaluate(() => {
        const t = (globalThis as any).__qvuCardTest;
        return { cards: Object.keys(t.cardRenders).sort(), bodies: Object.keys(t.bodyRenders).sort() };
      });
    const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const drag = async (id: string, dx: number) => {
      const h = await center(page, card(id) + ' .qvu-node-title');
      await page.mouse.move(h.x, h.y);
      await page.mouse.down();
      for (let i = 1; i <= 8; i++) await page.mouse.move(h.x + (i * dx) / 8, h.y + i * 6);
      await page.mouse.up();
    };
    const x = (id: string) =>
      page.evaluate(
        (id) =>
          (globalThis as any).QVUCanvasView.facade()
            .snapshot()
            .nodes.find((n: any) => n.id === id).x,
        id,
      );
    try {
      await page.waitForSelector(card('g1') + ' .qvu-task');
      await page.waitForSelector(card('o1') + ' .qvu-out-run');
      await reset();
      await drag('p1', 80);
      await expect.poll(() => x('p1')).toBeGreaterThan(150);
      await settle();
      expect(await counts()).toEqual({ cards: ['p1'], bodies: [] });

      // Typing: the keystrokes stay in the field; the commit redraws that card alone.
      const f = await center(page, card('p2') + ' textarea');
      await page.mouse.dblclick(f.x, f.y);
      await page.waitForFunction(() => document.activeElement?.matches('.qvu-node[data-node-id="p2"] textarea'));
      await reset();
      await typeBurst(page, 'p2', ['文案 p2！', '文案 p2！！']);
      await page.waitForFunction(() =>
        (globalThis as any).QVUCanvasView.facade()
          .snapshot()
          .nodes.some((n: any) => n.id === 'p2' && n.data.text === '文案 p2！！'),
      );
      await settle();
      expect(await counts()).toEqual({ cards: ['p2'], bodies: [] });

      // Upstream text is an input of the card that follows it.
      await page.keyboard.press('Escape');
      await page.waitForSelector(card('p2') + ' textarea.qvu-field-idle');
      const g = await center(page, card('p3') + ' textarea');
      await page.mouse.dblclick(g.x, g.y);
      await page.waitForFunction(() => document.activeElement?.matches('.qvu-node[data-node-id="p3"] textarea'));
      await reset();
      await typeBurst(page, 'p3', ['新的上游']);
      await page.waitForFunction(
        () =>
          document.querySelector<HTMLTextAreaElement>('.qvu-node[data-node-id="p4"] textarea')?.value === '新的上游',
      );
      await settle();
      expect((await counts()).cards).toEqual(['p3', 'p4']);

      // A task's text is an input of its configuration card and of the output card that counts its tasks.
      await page.keyboard.press('Escape');
      await page.waitForSelector(card('p3') + ' textarea.qvu-field-idle');
      const t6 = await center(page, card('p6') + ' textarea');
      await page.mouse.dblclick(t6.x, t6.y);
      await page.waitForFunction(() => document.activeElement?.matches('.qvu-node[data-node-id="p6"] textarea'));
      await reset();
      await typeBurst(page, 'p6', ['山间小屋']);
      await page.waitForFunction(
        () => document.querySelector('.qvu-node[data-node-id="g1"] .qvu-task-label')?.textContent === '山间小屋',
      );
      await settle();
      expect(await counts()).toEqual({ cards: ['g1', 'o1', 'p6'], bodies: ['g1', 'o1'] });

      // Moving the configuration card: its output card (one producer, the same order) stays still.
      await page.keyboard.press('Escape');
      await page.waitForSelector(card('p6') + ' textarea.qvu-field-idle');
      // p6 leaves the selection first: that is a change of its own.
      await page.mouse.click(1700, 900);
      await page.waitForFunction(() => (globalThis as any).QVUCanvasView.selection().length === 0);
      await settle();
      await reset();
      await drag('g1', -60);
      await expect.poll(() => x('g1')).toBeLessThan(1200);
      await settle();
      expect(await counts()).toEqual({ cards: ['g1'], bodies: ['g1'] });
    } finally {
      await context.close();
    }
  });
});

describe('title bar buttons', () => {
  it('replaces an image node picture (inline, or through the import when plugged), keeps it on failure, duplicates and deletes', async () => {
    const { page, context } = await openBoard({
      nodes: [
        {
          id: 'r',
          type: 'ref',
          x: 200,
          y: 160,
          data: { url: 'https://example.invalid/a.png', data: null, name: 'a.png', localName: 'x' },
        },
      ],
    });
    try {
      await page.evaluate(() => {
        const toasts: string[] = [];
        (globalThis as any).__toasts = toasts;
        window.addEventListener('qvu:toast', (e: any) => toasts.push(e.detail.type + ':' + e.detail.text));
      });
      const input = card('r') + ' input[type=file]';
      const png = Buffer.from(PIXEL.split(',')[1], 'base64');
      const pick = (name: string) => page.setInputFiles(input, { name, mimeType: 'image/png', buffer: png });
      const toasts = () => page.evaluate(() => (globalThis as any).__toasts as string[]);

      const named = (name: string) =>
        page.waitForFunction(
          (n) =>
            (globalThis as any).QVUCanvasView.facade()
              .snapshot()
              .nodes.some((x: any) => x.id === 'r' && x.data.name === n),
          name,
        );
      // No import plugged in: the picture comes inline (saving moves it into the image store).
      await pick('new.png');
      await named('new.png');
      expect(await nodeData(page, 'r')).toMatchObject({ url: '', localName: null, data: PIXEL });

      // The import's own refusal text; the picture stays.
      await page.evaluate(() =>
        (globalThis as any).QVUWorkbenchLogic.plug({
          admission: {
            isImage: () => true,
            importDataUrl: async (d: string, name: string) =>
              name === 'bad.png' ? { ok: false, reason: '格式不对' } : { ok: true, value: { __blob: 'k-' + d.length } },
          },
        }),
      );
      await pick('bad.png');
      await page.waitForFunction(() => (globalThis as any).__toasts.length === 1);
      expect(await toasts()).toEqual(['err:格式不对']);
      expect((await nodeData(page, 'r')).name).toBe('new.png');

      await pick('good.png');
      await named('good.png');
      const d = await nodeData(page, 'r');
      expect(d).toMatchObject({ url: '', localName: null, name: 'good.png' });
      expect((d.data as { __blob: string }).__blob).toMatch(/^k-\d+$/);

      const count = () => page.evaluate(() => (globalThis as any).QVUCanvasView.facade().snapshot().nodes.length);
      await page.hover(card('r'));
      expect(await page.getAttribute(card('r') + ' .qvu-head-btn:text("复制")', 'title')).toBe(
        '复制节点（Ctrl/Cmd+D）',
      );
      await page.click(card('r') + ' .qvu-head-btn:text("复制")');
      await page.waitForFunction(() => (globalThis as any).QVUCanvasView.facade().snapshot().nodes.length === 2);
      await page.hover(card('r'));
      await page.click(card('r') + ' .qvu-head-btn:text("删除")');
      await page.waitForFunction(
        () =>
          !(globalThis as any).QVUCanvasView.facade()
            .snapshot()
            .nodes.some((n: any) => n.id === 'r'),
      );
      expect(await count()).toBe(1);
    } finally {
      await context.close();
    }
  });
});
