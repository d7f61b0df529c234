/**
 * Reading an answer that carries its picture, off the page thread: the
 * answer's bytes go to the image worker, which parses, decodes and checks
 * them and hands back the body without the base64 text and the picture as a
 * Blob. Where no worker can run, the same reading happens here.
 */
import {
  MAX_ANSWER_BYTES,
  PICTURE_TEXTS,
  readAnswerBlob,
  type AnswerBlobRead,
  type PictureJob,
  type PictureReply,
} from './pictureAnswer';
import { WORKER_FILE } from './compress';

let nextId = 1;

function inWorker(answer: Blob, signal?: AbortSignal | null): Promise<AnswerBlobRead> | null {
  const base = typeof document !== 'undefined' ? document.baseURI : '';
  if (typeof Worker !== 'function' || !base) return null;
  let w: Worker;
  try {
    w = new Worker(new URL(WORKER_FILE, base), { type: 'module' });
  } catch {
    return null;
  }
  const id = nextId++;
  return new Promise<AnswerBlobRead>((resolve, reject) => {
    // A job ended while its picture decodes: the worker goes with it.
    const stop = () => {
      w.terminate();
      reject(new DOMException('aborted', 'AbortError'));
    };
    if (signal?.aborted) return stop();
    signal?.addEventListener('abort', stop, { once: true });
    const done = () => {
      w.terminate();
      signal?.removeEventListener('abort', stop);
    };
    w.onmessage = (e: MessageEvent<PictureReply>) => {
      if (e.data?.id !== id) return;
      done();
      resolve(e.data.read);
    };
    w.onerror = (e) => {
      done();
      reject(new Error(e.message || 'picture worker failed'));
    };
    w.postMessage({ id, pictureAnswer: answer } satisfies PictureJob);
  });
}

/** An answer's bytes read off the page thread where the engine allows it. */
export async function readAnswerOffThread(answer: Blob, signal?: AbortSignal | null): Promise<AnswerBlobRead> {
  const job = inWorker(answer, signal);
  if (job) {
    try {
      return await job;
    } catch (e) {
      if (signal?.aborted) throw e;
      // a worker that cannot load: the page thread reads it instead
    }
  }
  return readAnswerBlob(answer);
}

/** An answer over the cap, read no further. */
const TOO_BIG: AnswerBlobRead = {
  body: null,
  picture: { ok: false, error: PICTURE_TEXTS.tooBig, errorType: 'too-big' },
};

/**
 * A response's body as a Blob, read no further than the cap (a service
 * announcing or sending more gets the over-the-cap failure, nothing buffered
 * beyond it); then read off the page thread.
 */
export async function readResponseOffThread(res: Response, signal?: AbortSignal | null): Promise<AnswerBlobRead> {
  const announced = Number(res.headers.get('content-length'));
  if (announced > MAX_ANSWER_BYTES) {
    void res.body?.cancel().catch(() => undefined);
    return TOO_BIG;
  }
  if (!res.body) return readAnswerOffThread(await res.blob(), signal);
  const reader = res.body.getReader();
  const parts: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > MAX_ANSWER_BYTES) {
      void reader.cancel().catch(() => undefined);
      return TOO_BIG;
    }
    parts.push(value);
  }
  return readAnswerOffThread(new Blob(parts as BlobPart[]), signal);
}
