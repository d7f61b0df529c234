/**
 * Re-encoding on the page thread, for engines without a worker that can draw:
 * every step is its own task (fetch, decode, a slice of rows per draw, encode),
 * so the page keeps answering while a large picture shrinks.
 */
import { dataUrlToBlob } from './blobStore';
import { encodeChecked, fitSize, outputType, rowsPerSlice, type ThumbAnswer, type ThumbJob } from './encode';
import { sniffBlobType } from './sniff';

export const yieldTask = (): Promise<void> => new Promise((r) => setTimeout(r, 0));

type Drawable = ImageBitmap | HTMLImageElement;

async function decode(blob: Blob): Promise<{ img: Drawable; w: number; h: number; done(): void }> {
  if (typeof createImageBitmap === 'function') {
    const bmp = await createImageBitmap(blob);
    return { img: bmp, w: bmp.width, h: bmp.height, done: () => bmp.close() };
  }
  const url = URL.createObjectURL(blob);
  const img = new Image();
  img.decoding = 'async';
  img.src = url;
  try {
    await img.decode();
  } catch (e) {
    URL.revokeObjectURL(url);
    throw e;
  }
  return { img, w: img.naturalWidth, h: img.naturalHeight, done: () => URL.revokeObjectURL(url) };
}

async function sourceBlob(src: Blob | string): Promise<Blob> {
  if (typeof src !== 'string') return src;
  const b = src.startsWith('data:') ? dataUrlToBlob(src) : await (await fetch(src, { credentials: 'omit' })).blob();
  if (!b) throw new Error('unreadable source');
  return b;
}

export async function thumbOnMainThread(job: ThumbJob): Promise<ThumbAnswer> {
  const blob = await sourceBlob(job.src);
  await yieldTask();
  const pic = await decode(blob);
  try {
    await yieldTask();
    const size = fitSize(pic.w, pic.h, job.edge);
    if (!size.scaled && !job.force) return { ok: true, fits: true, w: pic.w, h: pic.h };
    const canvas = document.createElement('canvas');
    canvas.width = size.w;
    canvas.height = size.h;
    const ctx = canvas.getContext('2d');
    if (!ctx) return { ok: false, error: 'no 2d context' };
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    // Bands of whole destination rows: each draw reads only its share of the source.
    const band = rowsPerSlice(pic.w, pic.h, size.h);
    const sy = pic.h / size.h;
    for (let y = 0; y < size.h; y += band) {
      const rows = Math.min(band, size.h - y);
      ctx.drawImage(pic.img, 0, y * sy, pic.w, rows * sy, 0, y, size.w, rows);
      await yieldTask();
    }
    const type = job.type || outputType(job.format, blob.type || (await sniffBlobType(blob)));
    const out = await encodeChecked(
      (t, q) =>
        new Promise<Blob>((resolve, reject) =>
          canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('encode failed'))), t, q),
        ),
      type,
      job.quality,
    );
    return { ok: true, fits: false, blob: out, w: size.w, h: size.h };
  } finally {
    pic.done();
  }
}
