// Node actions in real Chromium: real drops, real keys, the page's own stores.
import { describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { openApp, type Served, useWebRig, newContext } from './fixture';

let served: Served;
let browser: Browser;

useWebRig((s, b) => {
  served = s;
  browser = b;
});

type N = { id: string; type: string; x: number; y: number; w?: number; data: Record<string, unknown> };
type Board = {
  nodes: N[];
  edges?: { id: string; from: string; to: string }[];
  groups?: { id: string; name: string; memberIds: string[] }[];
};

const T = { timeout: 20_000, polling: 50 } as const;

/** The app with the canvas mounted, collecting every notice and toast. */
async function openCanvas(): Promise<Page> {
  const ctx = await newContext(browser, { viewport: { width: 1200, height: 800 } });
  const page = await openApp(ctx, served.url);
  await page.waitForFunction(
    () => (globalThis as any).QVUCanvasView?.isMounted() && document.documentElement.dataset.qvuBoot === 'loaded',
    null,
    T,
  );
  await page.evaluate(() => {
    const w = globalThis as any;
    w.__notices = [];
    window.addEventListener('qvu:toast', (e) => w.__notices.push((e as CustomEvent).detail));
  });
  return page;
}

/**
 * Opens a board on the canvas under the board id the boot saved, and stores it
 * at once: otherwise the sync poll sees the stored board differ from a live one
 * with no unsaved changes and rightly takes the stored one back.
 */
async function show(page: Page, board: Board, vp = { x: 0, y: 0, scale: 1 }): Promise<void> {
  await page.evaluate(
    async ([board, vp]) => {
      const V = (globalThis as any).QVUCanvasView;
      V.openBoard({ id: V.activeBoardId(), ...board });
      V.setViewport(vp);
      await (globalThis as any).QVUCanvasSave.saveNow();
    },
    [board, vp] as const,
  );
  await page.waitForFunction((n) => document.querySelectorAll('.qvu-node').length >= n, board.nodes.length, T);
}

const nodes = (page: Page): Promise<N[]> =>
  page.evaluate(() => (globalThis as any).QVUCanvasView.facade().snapshot().nodes);
const node = async (page: Page, id: string) => (await nodes(page)).find((n) => n.id === id);
async function waitNotice(page: Page, text: string): Promise<void> {
  try {
    await page.waitForFunction(
      (t) => (globalThis as any).__notices.some((n: { text: string }) => n.text === t),
      text,
      T,
    );
  } catch (e) {
    // Say what did come, and what was selected, so a miss can be told apart from a slow run.
    const seen = await page.evaluate(() => ({
      notices: (globalThis as any).__notices,
      selected: (globalThis as any).QVUCanvasView.selection(),
    }));
    throw new Error(`notice "${text}" not shown; seen ${JSON.stringify(seen)}: ${(e as Error).message}`, { cause: e });
  }
}
const select = (page: Page, ids: string[]) =>
  page.evaluate((ids) => (globalThis as any).QVUCanvasView.select(ids), ids);

/** Clicks empty canvas so keys go to the canvas, not a field. */
async function focusCanvas(page: Page): Promise<void> {
  await page.mouse.click(1150, 750);
}

describe('workbench actions in Chromium', () => {
  it('收藏选中节点 asks for the name, proposing the first node title, and saves under the name given', async () => {
    const page = await openCanvas();
    await show(page, {
      nodes: [
        { id: 'a', type: 'prompt', x: 100, y: 100, data: { text: 'a', title: '猫' } },
        { id: 'b', type: 'prompt', x: 500, y: 100, data: { text: 'b' } },
      ],
    });
    await select(page, ['a', 'b']);
    const box = (await page.locator('[data-node-id="a"]').first().boundingBox())!;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: 'right' });
    await page.getByText('选中操作', { exact: true }).hover();
    await page.getByText('收藏选中节点', { exact: true }).click();
    const dialog = page.getByRole('dialog', { name: '收藏选中节点为节点组' });
    await dialog.waitFor();
    expect(await dialog.locator('input').inputValue()).toBe('猫');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    expect(await page.evaluate(() => (globalThis as any).__notices)).toEqual([]);

    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: 'right' });
    await page.getByText('选中操作', { exact: true }).hover();
    await page.getByText('收藏选中节点', { exact: true }).click();
    await dialog.locator('input').fill('一对猫');
    await page.keyboard.press('Enter');
    await waitNotice(page, '已收藏选中节点为节点组「一对猫」');
    await page.context().close();
  });

  it('three dropped image files land as reference nodes 18 world units apart', async () => {
    const page = await openCanvas();
    await show(page, { nodes: [] }, { x: 100, y: 50, scale: 2 });
    // The image admission arrives with its own subsystem; this stand-in accepts PNGs as they are.
    await page.evaluate(() =>
      (globalThis as any).QVUWorkbenchLogic.plug({
        admission: {
          isImage: (f: File) => f.type === 'image/png',
          importDataUrl: async (d: string) => ({ ok: true, value: d }),
        },
      }),
    );
    await page.evaluate(async () => {
      const canvas = document.querySelector('.qvu-canvas')!;
      const r = canvas.getBoundingClientRect();
      const dt = new DataTransfer();
      const png = Uint8Array.from(
        atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='),
        (c) => c.charCodeAt(0),
      );
      for (const name of ['a.png', 'b.png', 'c.png']) dt.items.add(new File([png], name, { type: 'image/png' }));
      const at = { clientX: r.left + 500, clientY: r.top + 450, bubbles: true, cancelable: true, dataTransfer: dt };
      canvas.dispatchEvent(new DragEvent('dragover', at));
      canvas.dispatchEvent(new DragEvent('drop', at));
    });
    await page.waitForFunction(() => (globalThis as any).QVUCanvasView.facade().snapshot().nodes.length === 3, null, T);
    const made = await nodes(page);
    // Drop point in world units: ((500 − 100) / 2, (450 − 50) / 2) = (200, 200).
    expect(made.map((n) => [n.type, n.x, n.y, n.data.name])).toEqual([
      ['ref', 68, 180, 'a.png'],
      ['ref', 86, 198, 'b.png'],
      ['ref', 104, 216, 'c.png'],
    ]);
    expect(String(made[0].data.data)).toMatch(/^data:image\/png;base64,/);
    expect(await page.evaluate(() => (globalThis as any).QVUCanvasView.selection())).toEqual(made.map((n) => n.id));
    await page.context().close();
  });

  it("a foreign drop of the local-reference type is not taken for the page's own", async () => {
    const page = await openCanvas();
    await show(page, { nodes: [] });
    await page.evaluate(() => {
      const canvas = document.querySelector('.qvu-canvas')!;
      const dt = new DataTransfer();
      dt.setData('application/x-qvu-localref', JSON.stringify({ __file: '/etc/passwd' }));
      dt.setData('application/x-qvu-drag-token', 'guessed');
      dt.setData('application/x-qvu-prompt', JSON.stringify({ name: '', text: '随拖入而来' }));
      const at = { clientX: 400, clientY: 300, bubbles: true, cancelable: true, dataTransfer: dt };
      canvas.dispatchEvent(new DragEvent('dragover', at));
      canvas.dispatchEvent(new DragEvent('drop', at));
    });
    // The drop also carries a prompt, which is looked at only after the local reference was turned
    // down: its node is the sign the drop has settled, and a picture taken for the page's own would
    // have come instead.
    await page.waitForFunction(() => (globalThis as any).QVUCanvasView.facade().snapshot().nodes.length > 0, null, T);
    expect((await nodes(page)).map((n) => [n.type, n.data.text])).toEqual([['prompt', '随拖入而来']]);
    await page.context().close();
  });

  it('Ctrl+D on a node inside a group adds the copy to the group', async () => {
    const page = await openCanvas();
    await show(page, {
      nodes: [
        { id: 'a', type: 'prompt', x: 100, y: 100, data: { text: 'a' } },
        { id: 'b', type: 'prompt', x: 500, y: 100, data: { text: 'b' } },
      ],
      groups: [{ id: 'G', name: 'Pair', memberIds: ['a', 'b'] }],
    });
    await focusCanvas(page);
    await select(page, ['a']);
    await page.keyboard.press('Control+d');
    await page.waitForFunction(() => (globalThis as any).QVUCanvasView.facade().snapshot().nodes.length === 3, null, T);
    const g = await page.evaluate(() => (globalThis as any).QVUCanvasView.facade().snapshot().groups);
    const copy = (await nodes(page))[2];
    expect(g[0].memberIds).toEqual(['a', 'b', copy.id]);
    expect(copy.data.text).toBe('a');
    await page.context().close();
  });

  it('deleting an edge into a text node clears it only when it was the last edge in', async () => {
    const page = await openCanvas();
    const board = (two: boolean): Board => ({
      nodes: [
        { id: 'c1', type: 'combine', x: 0, y: 0, data: { extra: 'one', combined: '' } },
        { id: 'c2', type: 'combine', x: 0, y: 400, data: { extra: 'two', combined: '' } },
        { id: 't', type: 'textout', x: 500, y: 0, data: { text: '' } },
      ],
      edges: [{ id: 'e1', from: 'c1', to: 't' }, ...(two ? [{ id: 'e2', from: 'c2', to: 't' }] : [])],
    });
    for (const [two, want] of [
      [false, ''],
      [true, 'two'],
    ] as const) {
      await show(page, board(two));
      await page.waitForFunction(
        () =>
          (globalThis as any).QVUCanvasView.facade()
            .snapshot()
            .nodes.find((n: N) => n.id === 't').data.text !== '',
        null,
        T,
      );
      // Select the edge by clicking its hit path, then Delete.
      const hit = page.locator('g[data-edge-id="e1"] path.qvu-edge-hit');
      const box = await hit.boundingBox();
      await page.mouse.click(box!.x + box!.width / 2, box!.y + box!.height / 2);
      await page.waitForFunction(() => (globalThis as any).QVUCanvasView.selectedEdge() === 'e1', null, T);
      await page.keyboard.press('Delete');
      await page.waitForFunction(
        () =>
          !(globalThis as any).QVUCanvasView.facade()
            .snapshot()
            .edges.some((e: { id: string }) => e.id === 'e1'),
        null,
        T,
      );
      // The text rule is applied in the commit that removes the edge, and the text flow's pass after
      // that commit runs in a microtask of it: once the edge is seen gone, the text has settled.
      expect((await node(page, 't'))!.data.text).toBe(want);
    }
    await page.context().close();
  });

  it('combine → text node keeps a user edit until the combine text changes', async () => {
    const page = await openCanvas();
    await show(page, {
      nodes: [
        { id: 'p', type: 'prompt', x: 0, y: 0, data: { text: 'cat' } },
        { id: 'c', type: 'combine', x: 400, y: 0, data: { sep: ', ', extra: 'neon', combined: '' } },
        { id: 't', type: 'textout', x: 800, y: 0, data: { text: '' } },
      ],
      edges: [
        { id: 'e1', from: 'p', to: 'c' },
        { id: 'e2', from: 'c', to: 't' },
      ],
    });
    const textOf = (id: string) =>
      page.evaluate(
        (id) =>
          (globalThis as any).QVUCanvasView.facade()
            .snapshot()
            .nodes.find((n: N) => n.id === id).data.text,
        id,
      );
    await page.waitForFunction(
      () =>
        (globalThis as any).QVUCanvasView.facade()
          .snapshot()
          .nodes.find((n: N) => n.id === 't').data.text === 'cat, neon',
      null,
      T,
    );
    const edit = (id: string, text: string) =>
      page.evaluate(([id, text]) => (globalThis as any).QVUWorkbenchLogic.page().updateNode(id, { text }), [
        id,
        text,
      ] as const);
    await edit('t', 'my words');
    // A later text-flow pass, seen by its effect: a second text node fed by the same combine gets
    // the text. That pass also ran over the edited node, which it must have left alone.
    await page.evaluate(() => {
      const f = (globalThis as any).QVUCanvasView.facade();
      const { nodes, edges } = f.snapshot();
      f.commitCanvas(
        [...nodes, { id: 't2', type: 'textout', x: 800, y: 400, data: { text: '' } }],
        [...edges, { id: 'e3', from: 'c', to: 't2' }],
      );
    });
    await expect.poll(() => textOf('t2'), { timeout: T.timeout }).toBe('cat, neon');
    expect(await textOf('t')).toBe('my words');
    await edit('p', 'dog');
    await page.waitForFunction(
      () =>
        (globalThis as any).QVUCanvasView.facade()
          .snapshot()
          .nodes.find((n: N) => n.id === 't').data.text === 'dog, neon',
      null,
      T,
    );
    await page.context().close();
  });

  it('M on a mixed selection switches everything off; Shift+M clears overlaps', async () => {
    const page = await openCanvas();
    await show(page, {
      nodes: [
        { id: 'a', type: 'prompt', x: 0, y: 0, data: { text: 'a', enabled: false } },
        { id: 'b', type: 'prompt', x: 100, y: 60, data: { text: 'b' } },
        { id: 'c', type: 'prompt', x: 150, y: 90, data: { text: 'c' } },
      ],
    });
    await focusCanvas(page);
    await select(page, ['a', 'b', 'c']);
    // Shift+M straight after M, with no selecting in between: M's commit may render the
    // view before the selection made above has rendered, and tidy must still see a, b, c.
    await page.keyboard.press('m');
    await page.keyboard.press('Shift+M');
    await page.waitForFunction(
      () =>
        (globalThis as any).QVUCanvasView.facade()
          .snapshot()
          .nodes.every((n: N) => n.data.enabled === false),
      null,
      T,
    );
    await waitNotice(page, '已停用 3 个节点（不参与执行）');
    await waitNotice(page, '已微调选中节点（保留顺序并消除重叠）');
    const boxes = await page.evaluate(() => {
      const V = (globalThis as any).QVUCanvasView;
      const h = V.measuredHeights();
      return V.facade()
        .snapshot()
        .nodes.map((n: N) => ({ x: n.x, y: n.y, w: n.w ?? 264, h: h[n.id] ?? 216 }));
    });
    for (const p of boxes)
      for (const q of boxes) {
        if (p === q) continue;
        expect(p.x < q.x + q.w && p.x + p.w > q.x && p.y < q.y + q.h && p.y + p.h > q.y).toBe(false);
      }
    await page.context().close();
  });

  it('a failing store makes saveNodeImage restore the old picture with the message', async () => {
    const page = await openCanvas();
    const OLD = 'data:image/png;base64,T0xE';
    await show(page, { nodes: [{ id: 'r', type: 'ref', x: 0, y: 0, data: { url: '', data: OLD, name: 'r' } }] });
    const out = await page.evaluate(async () => {
      const proto = Storage.prototype;
      const set = proto.setItem;
      proto.setItem = function (k: string, v: string) {
        if (k.startsWith('qvu_')) throw new DOMException('full', 'QuotaExceededError');
        return set.call(this, k, v);
      };
      try {
        return await (globalThis as any).QVUWorkbenchLogic.page().bridge.saveNodeImage(
          'r',
          'data:image/png;base64,TkVX',
        );
      } finally {
        proto.setItem = set;
      }
    });
    expect(out).toEqual({ ok: false, error: '保存失败，已恢复原图；请检查磁盘空间或资料目录权限' });
    const back = (await node(page, 'r'))!.data;
    expect(back).toMatchObject({ url: '', data: OLD, name: 'r' });
    expect(back.orig).toBeUndefined();
    // With a working store the same call passes its read-back and keeps the picture.
    const ok = await page.evaluate(() =>
      (globalThis as any).QVUWorkbenchLogic.page().saveNodeImage('r', 'data:image/png;base64,TkVX'),
    );
    expect(ok).toEqual({ ok: true });
    expect((await node(page, 'r'))!.data).toMatchObject({ data: 'data:image/png;base64,TkVX', orig: OLD, url: '' });
    await page.context().close();
  });
});
