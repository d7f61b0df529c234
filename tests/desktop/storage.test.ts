// The page's own storage in WebKitGTK: a saved board back after a reload, another window's save
// taken over, and a picture in the image store read back with its bytes intact.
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

/** Waits until the page has booted with the canvas up; answers how the boards were loaded. */
async function ready(): Promise<string | null> {
  const state = () =>
    evaluate(app, () => {
      const g = globalThis as any;
      const up = document.documentElement.dataset.qvuBoot === 'loaded' && g.QVUCanvasView?.isMounted() === true;
      return up ? (g.QVUBoot.workspace().loadedVia as string | null) : 'starting';
    });
  await expect.poll(state, poll).not.toBe('starting');
  return state();
}

async function reload(): Promise<void> {
  await evaluate(app, () => {
    (globalThis as any).__beforeReload = true;
  });
  await app.post('/refresh');
  await expect.poll(() => evaluate(app, () => (globalThis as any).__beforeReload ?? null), poll).toBeNull();
}

const textOf = (id: string) =>
  evaluate(
    app,
    (id) =>
      ((globalThis as any).QVUCanvasView.facade()
        .snapshot()
        .nodes.find((n: any) => n.id === id)?.data?.text ?? null) as string | null,
    id,
  );

/** A committed text change, as the node editors make it. */
const setText = (id: string, text: string) =>
  evaluate(
    app,
    (id, text) => {
      (globalThis as any).QVUCanvasView.facade().updateNodes((cur: any[]) =>
        cur.map((n) => (n.id === id ? { ...n, data: { ...n.data, text } } : n)),
      );
    },
    id,
    text,
  );

const saveNow = () => evaluate(app, () => (globalThis as any).QVUCanvasSave.saveNow() as Promise<{ ok: boolean }>);

describe('storage in the desktop build', () => {
  it('a board saved by the page is back after a reload', async () => {
    await ready();
    // A known board under the id the boot chose, stored at once, then edited as a user would.
    await evaluate(app, () => {
      const V = (globalThis as any).QVUCanvasView;
      V.openBoard({
        id: V.activeBoardId(),
        nodes: [{ id: 'p1', type: 'prompt', x: 100, y: 100, data: { text: '原文' } }],
        edges: [],
        groups: [],
      });
    });
    expect(await saveNow()).toMatchObject({ ok: true });
    await setText('p1', '桌面端保存的文字');
    expect(await saveNow()).toMatchObject({ ok: true });
    await reload();
    expect(await ready()).toBe('boards');
    expect(await textOf('p1')).toBe('桌面端保存的文字');
  });

  it("another window's save of the open board comes over, and this window announces its own saves", async () => {
    await ready();
    // The desktop build has one app page: the host refuses new windows, and the driver's new window is
    // the same view. So the other window is what it would leave behind in this profile: a second board
    // store (its own writer) over the same key space (the web view's local storage while no file store
    // is attached), and its message on the sync channel.
    await evaluate(app, () => {
      const g = globalThis as any;
      g.__heard = 0;
      g.__listener = new BroadcastChannel('qvu_ws_sync');
      g.__listener.onmessage = () => g.__heard++;
    });
    await setText('p1', '这个窗口');
    expect(await saveNow()).toMatchObject({ ok: true });
    await expect.poll(() => evaluate(app, () => (globalThis as any).__heard as number), poll).toBeGreaterThan(0);
    await evaluate(app, () => (globalThis as any).__listener.close());

    const saved = await evaluate(app, async () => {
      const g = globalThis as any;
      const other = g.QVUWorkspaceStore.create({ keys: g.QVUStorageLocal.create({ storage: localStorage }) });
      const live = g.QVUCanvasView.facade().snapshot();
      const nodes = live.nodes.map((n: any) => (n.id === 'p1' ? { ...n, data: { ...n.data, text: '另一个窗口' } } : n));
      const r = await other.saveBoard(g.QVUCanvasView.activeBoardId(), {
        nodes,
        edges: live.edges,
        groups: live.groups,
      });
      const ch = new BroadcastChannel('qvu_ws_sync');
      ch.postMessage({ at: Date.now() });
      ch.close();
      return r as { ok: boolean };
    });
    expect(saved).toMatchObject({ ok: true });
    await expect.poll(() => textOf('p1'), poll).toBe('另一个窗口');
  });

  it('a picture put into the image store is read back after a reload, bytes intact', async () => {
    await ready();
    const png = await evaluate(app, () => {
      const c = document.createElement('canvas');
      c.width = 64;
      c.height = 48;
      const g = c.getContext('2d')!;
      let x = 7;
      for (let i = 0; i < 64 * 48; i++) {
        x = (x * 1103515245 + 12345) & 0x7fffffff;
        g.fillStyle = `rgb(${x & 255},${(x >> 8) & 255},${(x >> 16) & 255})`;
        g.fillRect(i % 64, Math.floor(i / 64), 1, 1);
      }
      return c.toDataURL('image/png');
    });
    const ref = await evaluate(
      app,
      (d) => (globalThis as any).QVUImageRefs.wImgRefWrite(d) as Promise<{ __blob: string } | null>,
      png,
    );
    expect(ref).toEqual({ __blob: expect.stringMatching(/^imgblob_/) });
    // On the board, so the image store's sweep counts it as used.
    await evaluate(
      app,
      (ref) => {
        (globalThis as any).QVUCanvasView.facade().updateNodes((cur: any[]) => [
          ...cur,
          { id: 'pic', type: 'ref', x: 500, y: 100, data: { data: ref, url: '', name: 'pic.png' } },
        ]);
      },
      ref,
    );
    expect(await saveNow()).toMatchObject({ ok: true });
    await reload();
    expect(await ready()).toBe('boards');
    const back = await evaluate(
      app,
      async (ref, d) => {
        const g = globalThis as any;
        const node = g.QVUCanvasView.facade()
          .snapshot()
          .nodes.find((n: any) => n.id === 'pic');
        const blob: Blob | null = await g.QVUImageRefs.blobStore().getBlob(ref);
        if (!blob) return { ref: node?.data?.data ?? null, blob: null };
        const want = Uint8Array.from(atob(d.slice(d.indexOf(',') + 1)), (c) => c.charCodeAt(0));
        const got = new Uint8Array(await blob.arrayBuffer());
        return {
          ref: node?.data?.data ?? null,
          blob: { type: blob.type, same: got.length === want.length && got.every((b, i) => b === want[i]) },
        };
      },
      ref,
      png,
    );
    expect(back).toEqual({ ref, blob: { type: 'image/png', same: true } });
    // And the canvas can show it: the reference resolves to a blob: address the engine decodes.
    await expect
      .poll(() => evaluate(app, (r) => (globalThis as any).QVUImageRefs.wImgStatus(r) as string, ref), poll)
      .toBe('ready');
    const shown = await evaluate(
      app,
      async (r) => {
        const url: string = (globalThis as any).QVUImageRefs.wResolveImg(r);
        const img = new Image();
        img.src = url;
        await img.decode();
        return { scheme: url.slice(0, 5), w: img.naturalWidth, h: img.naturalHeight };
      },
      ref,
    );
    expect(shown).toEqual({ scheme: 'blob:', w: 64, h: 48 });
  });
});
