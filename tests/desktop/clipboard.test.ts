// The system clipboard in the desktop build: pictures other programs put on the X clipboard paste
// onto the canvas, and a picture copied out of the app can be read by another program.
import { spawn, spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { crc32, deflateSync } from 'node:zlib';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { evaluate, startApp, startDesktop, waitFor, type Desktop, type WebDriverSession } from './fixture';

let desk: Desktop;
let app: WebDriverSession;

const poll = { timeout: 30_000, interval: 100 };

beforeAll(async () => {
  desk = await startDesktop();
  app = await startApp(desk);
  await waitFor(
    () => app.get<string>('/url'),
    (u) => u.startsWith('qvu://app/'),
  );
  const up = await waitFor(
    () =>
      evaluate(
        app,
        () =>
          document.documentElement.dataset.qvuBoot === 'loaded' &&
          (globalThis as any).QVUCanvasView?.isMounted() === true,
      ),
    (v) => v,
    30_000,
  );
  if (!up) throw new Error('the page did not boot');
});

afterAll(async () => {
  await app?.close();
  await desk?.stop();
});

/** A small RGBA PNG of the given size. */
function png(w: number, h: number): Buffer {
  const chunk = (type: string, data: Buffer) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const rows = Buffer.alloc((w * 4 + 1) * h);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) rows.set([200, 40 * x, 90 * y, 255], y * (w * 4 + 1) + 1 + x * 4);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** Width and height of PNG bytes. */
const sizeOf = (b: Buffer) => (b.subarray(1, 4).toString() === 'PNG' ? [b.readUInt32BE(16), b.readUInt32BE(20)] : null);

/** Puts bytes on the X clipboard with xclip, which keeps serving them until another owner takes over. */
function xclipIn(target: string, bytes: Buffer | string): void {
  const p = spawn('xclip', ['-selection', 'clipboard', '-t', target, '-i'], {
    env: desk.env,
    stdio: ['pipe', 'ignore', 'ignore'],
    detached: true,
  });
  p.stdin!.end(bytes);
  p.unref();
}

function xclipOut(target: string): Buffer {
  return spawnSync('xclip', ['-selection', 'clipboard', '-o', '-t', target], { env: desk.env }).stdout;
}

async function emptyBoard(): Promise<void> {
  await evaluate(app, async () => {
    const g = globalThis as any;
    const V = g.QVUCanvasView;
    V.openBoard({ id: V.activeBoardId(), nodes: [], edges: [], groups: [] });
    await g.QVUCanvasSave.saveNow();
    (document.activeElement as HTMLElement | null)?.blur?.();
  });
}

/** Real Ctrl+key through WebDriver's key actions. */
async function pressCtrl(key: string): Promise<void> {
  await app.post('/actions', {
    actions: [
      {
        type: 'key',
        id: 'keyboard',
        actions: [
          { type: 'keyDown', value: '\uE009' },
          { type: 'keyDown', value: key },
          { type: 'keyUp', value: key },
          { type: 'keyUp', value: '\uE009' },
        ],
      },
    ],
  });
}
const pressPaste = () => pressCtrl('v');

const refNodes = () =>
  evaluate(app, () =>
    (globalThis as any).QVUCanvasView.facade()
      .snapshot()
      .nodes.filter((n: any) => n.type === 'ref')
      .map((n: any) => ({ name: n.data.name as string, data: String(n.data.data ?? '') })),
  );

/** A host command called straight through the bridge. */
const host = (cmd: string, args: Record<string, unknown> = {}) =>
  evaluate(
    app,
    (cmd, args) =>
      (globalThis as any).__QVU_BRIDGE__.invoke(cmd, args).then(
        (v: unknown) => ({ ok: true, v }),
        (e: unknown) => ({ ok: false, e: String((e as Error)?.message ?? e) }),
      ),
    cmd,
    args,
  ) as Promise<{ ok: boolean; v?: any; e?: string }>;

/** A route the host answered, read from the page: its status and bytes. */
const readRoute = async (route: string) => {
  const r = (await evaluate(
    app,
    async (u: string) => {
      const res = await fetch(u);
      const bytes = new Uint8Array(await res.arrayBuffer());
      let bin = '';
      for (const b of bytes) bin += String.fromCharCode(b);
      return { status: res.status, base64: btoa(bin) };
    },
    route,
  )) as { status: number; base64: string };
  return { status: r.status, bytes: Buffer.from(r.base64, 'base64') };
};

const decodeDataUrl = (d: string) => Buffer.from(d.slice(d.indexOf(',') + 1), 'base64');

describe('native clipboard in the desktop build', () => {
  it('pastes an image another program put on the X clipboard as a reference node with that picture', async () => {
    await emptyBoard();
    xclipIn('image/png', png(7, 5));
    await waitFor(
      () => xclipOut('TARGETS').toString(),
      (t) => t.includes('image/png'),
    );
    // The host reads it as the image shape: a PNG of the same size, behind a one-time route.
    const answer = await host('clipboard_read_image');
    expect(answer.v).toMatchObject({ width: 7, height: 5, mime: 'image/png' });
    expect(answer.v.pngBase64).toBeUndefined();
    const read = await readRoute(answer.v.route);
    expect(read.status).toBe(200);
    expect(read.bytes.length).toBe(answer.v.size);
    expect(sizeOf(read.bytes)).toEqual([7, 5]);
    expect((await readRoute(answer.v.route)).status).toBe(404);
    await pressPaste();
    await expect.poll(refNodes, poll).toHaveLength(1);
    const [ref] = await refNodes();
    expect(ref.data).toMatch(/^data:image\/png;base64,/);
    expect(sizeOf(decodeDataUrl(ref.data))).toEqual([7, 5]);
  });

  it('pastes a picture file copied as a URI list as that picture, under its name', async () => {
    await emptyBoard();
    const file = join(desk.home, '海边 photo.png');
    const bytes = png(4, 9);
    writeFileSync(file, bytes);
    xclipIn('text/uri-list', 'file://' + encodeURI(file) + '\r\n');
    await waitFor(
      () => xclipOut('TARGETS').toString(),
      (t) => t.includes('text/uri-list'),
    );
    const answer = await host('clipboard_read_image');
    expect(answer.v).toMatchObject({ name: '海边 photo.png', mime: 'image/png', size: bytes.length });
    expect((await readRoute(answer.v.route)).bytes.equals(bytes)).toBe(true);
    expect((await readRoute(answer.v.route)).status).toBe(404);
    await pressPaste();
    await expect.poll(refNodes, poll).toHaveLength(1);
    const [ref] = await refNodes();
    expect(ref.name).toBe('海边 photo.png');
    expect(decodeDataUrl(ref.data).equals(bytes)).toBe(true);
  });

  it('copies a picture out of the app so that another program reads it back as PNG', async () => {
    const b64 = png(6, 3).toString('base64');
    const r = await evaluate(
      app,
      async (b64) => {
        const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
        return (globalThis as any).QVUClipboardCopy.copyImage(new Blob([bytes], { type: 'image/png' }));
      },
      b64,
    );
    expect(r).toBe(true);
    const back = await waitFor(
      () => xclipOut('image/png'),
      (b) => sizeOf(b) !== null,
    );
    expect(sizeOf(back)).toEqual([6, 3]);
    // The host's own write, as the page falls back to it when the web view refuses.
    expect((await host('clipboard_write_image', { pngBase64: png(3, 8).toString('base64') })).ok).toBe(true);
    const again = await waitFor(
      () => xclipOut('image/png'),
      (b) => sizeOf(b)?.[0] === 3,
    );
    expect(sizeOf(again)).toEqual([3, 8]);
  });

  it('reads the text another program copied, and answers "" when the clipboard holds only an image', async () => {
    xclipIn('UTF8_STRING', '剪贴板里的字');
    await waitFor(
      () => xclipOut('UTF8_STRING').toString(),
      (t) => t === '剪贴板里的字',
    );
    const text = async () => (await host('clipboard_read_text')).v;
    expect(await text()).toBe('剪贴板里的字');
    xclipIn('image/png', png(2, 2));
    await waitFor(
      () => xclipOut('TARGETS').toString(),
      (t) => t.includes('image/png') && !t.includes('UTF8_STRING'),
    );
    expect(await text()).toBe('');
    const bad = await host('clipboard_write_image', { pngBase64: 'not base64!' });
    expect(bad).toEqual({ ok: false, e: expect.stringMatching(/base64/) });
    // The refused write left the clipboard as it was.
    expect(sizeOf(xclipOut('image/png'))).toEqual([2, 2]);
  });

  it('copies nodes to the system clipboard with real keys and pastes them back as new nodes', async () => {
    await evaluate(app, async () => {
      const g = globalThis as any;
      const V = g.QVUCanvasView;
      V.openBoard({
        id: V.activeBoardId(),
        nodes: [
          { id: 'a', type: 'prompt', x: 100, y: 100, data: { text: '桌面端复制' } },
          { id: 'b', type: 'prompt', x: 500, y: 100, data: { text: '' } },
        ],
        edges: [{ id: 'e', from: 'a', to: 'b' }],
        groups: [],
      });
      await g.QVUCanvasSave.saveNow();
      V.select(['a', 'b']);
      (document.activeElement as HTMLElement | null)?.blur?.();
    });
    await pressCtrl('c');
    const html = await waitFor(
      () => xclipOut('text/html').toString(),
      (t) => t.includes('data-qvu-graph='),
    );
    // WebKit drops comments from copied HTML: the attribute carries the graph.
    expect(html).toMatch(/data-qvu-graph="[A-Za-z0-9+/=]{40,}"/);
    expect(xclipOut('UTF8_STRING').toString()).toBe('桌面端复制');
    await pressPaste();
    const nodes = () =>
      evaluate(app, () => (globalThis as any).QVUCanvasView.facade().snapshot().nodes.length as number);
    await expect.poll(nodes, poll).toBe(4);
    const g = await evaluate(app, () => (globalThis as any).QVUCanvasView.facade().snapshot());
    expect(new Set(g.nodes.map((n: { id: string }) => n.id)).size).toBe(4);
    expect(g.edges).toHaveLength(2);
  });
});
