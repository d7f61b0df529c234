/**
 * The re-encoding worker: decodes a picture, scales it to a longest edge on
 * an off-screen canvas and encodes it, so none of that blocks the page.
 * Built as its own module file (thumb-worker.js) served from the app's origin.
 */
import { encodeChecked, fitSize, outputType, type ThumbAnswer, type ThumbJob } from './encode';
import { sniffBlobType } from './sniff';
import { readAnswerBlob, type PictureJob } from './pictureAnswer';

interface WorkerScope {
  onmessage: ((e: MessageEvent<{ id: number; job: ThumbJob } | PictureJob>) => void) | null;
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
  const msg = e.data;
  // A service answer carrying its picture: parsed and decoded here, never on the page thread.
  if (msg && 'pictureAnswer' in msg) {
    readAnswerBlob(msg.pictureAnswer).then(
      (read) => scope.postMessage({ id: msg.id, read }),
      () => scope.postMessage({ id: msg.id, read: { body: null, picture: null } }),
    );
    return;
  }
  const { id, job } = (msg ?? {}) as { id: number; job: ThumbJob };
  run(job).then(
    (answer) => scope.postMessage({ id, answer }),
    (err: unknown) => scope.postMessage({ id, answer: { ok: false, error: String(err) } }),
  );
};
