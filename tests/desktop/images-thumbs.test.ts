// Thumbnails in the desktop build: the worker loads from the app's own scheme, and WebKitGTK, which
// cannot encode WebP, gives JPEG display thumbnails instead of the PNG it silently returns.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startFakeService } from '../fake-service';
import { evaluate, ready, startApp, startDesktop, type Desktop, type WebDriverSession } from './fixture';

let svc: Awaited<ReturnType<typeof startFakeService>>;
let desk: Desktop;
let app: WebDriverSession;

beforeAll(async () => {
  svc = await startFakeService();
  desk = await startDesktop({ secrets: 'none' });
  app = await startApp(desk);
  await ready(app);
});
afterAll(async () => {
  await app?.close();
  await desk?.stop();
  await svc?.stop();
});

describe('thumbnails in the desktop build', () => {
  it('a 12-megapixel JPEG is shrunk by the worker; the display thumbnail asked as WebP comes back as JPEG', async () => {
    const out = await evaluate(
      app,
      async (src: string) => {
        const g = globalThis as any;
        const head = async (b: Blob) => Array.from(new Uint8Array(await b.slice(0, 3).arrayBuffer()));
        const size = async (b: Blob) => {
          const bmp = await createImageBitmap(b);
          return [bmp.width, bmp.height];
        };
        const jpeg = await (await fetch(src)).blob();
        const thumb = await g.QVUImageCompress.makeThumb(jpeg, 512);
        const ref = { __blob: (await g.QVUImageRefs.blobStore().put(jpeg)).key };
        let url = '';
        while (!url) {
          url = g.QVUImageRefs.wImgSrcForNode(ref, 300, 1);
          if (!url) await new Promise((r) => setTimeout(r, 50));
        }
        const shown = await (await fetch(url)).blob();
        return {
          scheme: location.protocol,
          thumb: { type: thumb.type, head: await head(thumb), size: await size(thumb) },
          display: { type: shown.type, head: await head(shown), size: await size(shown) },
          jobs: g.QVUImageCompress.stats(),
        };
      },
      svc.base + '/pic/4000x3000.jpg?seed=5',
    );
    const jpegHead = [0xff, 0xd8, 0xff];
    expect(out).toEqual({
      scheme: 'qvu:',
      thumb: { type: 'image/jpeg', head: jpegHead, size: [512, 384] },
      display: { type: 'image/jpeg', head: jpegHead, size: [512, 384] },
      jobs: { worker: 2, pageThread: 0 },
    });
  });
});
