/**
 * The re-encoding worker: decodes a picture, scales it to a longest edge on
 * an off-screen canvas and encodes it, so none of that blocks the page.
 * Built as its own module file (thumb-worker.js) served from the app's origin.
 */
import { encodeChecked, fitSize, outputType, type ThumbAnswer, type ThumbJob } from './encode';
import { sniffBlobType } from './sniff';

interface WorkerScope {
  onmessage: ((e: MessageEvent<{ id: number; job: ThumbJob }>) => void) | null;
  postMessage(msg: unknown): void;
}

async function run(job: ThumbJob): Promise<ThumbAnswer> {
  const blob = typeof job.src === 'string' ? await (await fetch(job.src)).blob() : job.src;
  const bmp = await createImageBitmap(blob);
  try {
    const size = fitSize(bmp.width, bmp.height, job.edge);
    if (!size.scaled && !job.force) return { ok: true, fits: true, w: bmp.width, h: bmp.height };
    const canvas = new OffscreenCanvas(size.w, size.h);
    const ctx = canvas.getContext('2d');
    if (!ctx) return { ok: false, error: 'no 2d context' };
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(bmp, 0, 0, size.w, size.h);
    const type = job.type || outputType(job.format, blob.type || (await sniffBlobType(blob)));
    const out = await encodeChecked((t, q) => canvas.convertToBlob({ type: t, quality: q }), type, job.quality);
    return { ok: true, fits: false, blob: out, w: size.w, h: size.h };
  } finally {
    bmp.close();
  }
}

const scope = self as unknown as WorkerScope;
scope.onmessage = (e) => {
  const { id, job } = e.data ?? {};
  run(job).then(
    (answer) => scope.postMessage({ id, answer }),
    (err: unknown) => scope.postMessage({ id, answer: { ok: false, error: String(err) } }),
  );
};
