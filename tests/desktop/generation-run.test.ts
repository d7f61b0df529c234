// A configuration node's run in the desktop build: WebKitGTK's fetch against the fake image service,
// the picture's address in the node and in the board as saved, and no run record left behind; a
// service that answers with the picture itself gets it decoded, stored and shown.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startFakeService } from '../fake-service';
import { evaluate, startApp, startDesktop, waitFor, type Desktop, type WebDriverSession } from './fixture';

const KEY = 'sk-desk-run-0123456789';
let svc: Awaited<ReturnType<typeof startFakeService>>;
let desk: Desktop;
let app: WebDriverSession;

beforeAll(async () => {
  svc = await startFakeService();
  desk = await startDesktop({ secrets: 'none' });
  app = await startApp(desk);
  const up = await waitFor(
    () => evaluate(app, () => document.documentElement.dataset.qvuBoot === 'loaded').catch(() => false),
    (v) => v === true,
    30_000,
  );
  if (!up) throw new Error('the page did not finish booting');
});
afterAll(async () => {
  await app?.close();
  await desk?.stop();
  await svc?.stop();
});

/** Service "s" (with `extra` on its record) and a prompt `p<n>` joined to a configuration node `g<n>` on it. */
const setUpRun = (base: string, extra: Record<string, unknown>, text: string, n: number) =>
  evaluate(
    app,
    async (base: string, key: string, extra: Record<string, unknown>, text: string, n: number) => {
      const g = globalThis as any;
      const r = await g.QVUServiceConfig.api('config', {
        providers: [{ id: 's', name: 'S', baseUrl: base, keys: [{ id: 'g', value: key }], ...extra }],
      });
      g.QVUCanvasView.facade().replace(
        [
          { id: 'p' + n, type: 'prompt', x: 100, y: 200, data: { text } },
          {
            id: 'g' + n,
            type: 'gen',
            x: 600,
            y: 200,
            data: { model: 'gpt-image-2', providerId: 's', keyGroupId: 'g', ratio: '1:1', res: '1K' },
          },
        ],
        [{ id: 'e' + n, from: 'p' + n, to: 'g' + n }],
        [],
      );
      g.QVUCanvasView.setViewport({ x: 0, y: 0, scale: 1 });
      return r;
    },
    base,
    KEY,
    extra,
    text,
    n,
  );

describe('a node run in the desktop build', () => {
  it('puts the picture into the node and the saved board', async () => {
    const saved = await setUpRun(svc.at(''), {}, '一只猫', 1);
    expect(saved).toMatchObject({ ok: true });
    const entries = await evaluate(app, () => (globalThis as any).QVUWorkbenchLogic.runNode('g1'));
    expect(entries).toBe(1);
    const out = await evaluate(app, () => {
      const g = globalThis as any;
      const live = g.QVUCanvasView.facade()
        .snapshot()
        .nodes.find((n: any) => n.id === 'g1');
      const v = g.QVUBoot.workspace();
      const stored = v.list.workspaces.find((b: any) => b.id === v.activeId).nodes.find((n: any) => n.id === 'g1');
      return {
        live: live.data.result[0].items,
        stored: stored.data.result[0].items,
        running: localStorage.getItem('qvu_web_running'),
      };
    });
    expect(out.live).toEqual([
      { ok: true, url: expect.stringMatching(/^http:\/\/127\.0\.0\.1:\d+\/img\/\d+\.png$/), width: 1024, height: 1024 },
    ]);
    expect(out.stored).toEqual(out.live);
    expect(out.running).toBeNull();
    expect(svc.requests.filter((r) => r.path.endsWith('/images/generations'))).toHaveLength(1);
  });

  it('a service answering base64 gets its picture stored once and shown in the card', async () => {
    await setUpRun(svc.at('b64'), { responseFormat: 'b64_json' }, '一只狗', 2);
    expect(await evaluate(app, () => (globalThis as any).QVUWorkbenchLogic.runNode('g2'))).toBe(1);
    const item = await evaluate(
      app,
      () =>
        (globalThis as any).QVUCanvasView.facade()
          .snapshot()
          .nodes.find((n: any) => n.id === 'g2').data.result[0].items[0],
    );
    expect(item).toEqual({ ok: true, url: '', idb: expect.stringMatching(/^imgblob_/), width: 1024, height: 1024 });
    const picture = await evaluate(
      app,
      async (k: string) => {
        const blob = await (globalThis as any).QVUImageRefs.blobStore().getBlob(k);
        if (!blob) return null;
        const bmp = await createImageBitmap(blob);
        return { type: blob.type, w: bmp.width, h: bmp.height };
      },
      item.idb,
    );
    expect(picture).toEqual({ type: 'image/png', w: 1024, h: 1024 });
    const shown = await waitFor(
      () =>
        evaluate(app, () =>
          [...document.querySelectorAll('.qvu-node[data-node-id="g2"] .qvu-gen-shot img')]
            .filter((i) => (i as HTMLImageElement).complete && (i as HTMLImageElement).naturalWidth > 0)
            .map((i) => (i as HTMLImageElement).naturalWidth),
        ),
      (v) => Array.isArray(v) && v.length === 1,
      20_000,
    );
    expect(shown).toEqual([1024]);
    const stored = await waitFor(
      () =>
        evaluate(app, () => {
          const v = (globalThis as any).QVUBoot.workspace();
          const n = v.list.workspaces.find((b: any) => b.id === v.activeId).nodes.find((x: any) => x.id === 'g2');
          return JSON.stringify(n?.data?.result ?? null);
        }),
      (v) => typeof v === 'string' && v.includes('imgblob_'),
      20_000,
    );
    expect(stored).not.toContain('iVBORw0KGgo');
  });
});
