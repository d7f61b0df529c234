/**
 * Reading an answer that carries its picture, off the page thread: the
 * answer's bytes go to the image worker, which parses, decodes and checks
 * them and hands back the body without the base64 text and the picture as a
 * Blob. Where no worker can run, the same reading happens here.
 */
import { readAnswerBlob, type AnswerBlobRead, type PictureJob, type PictureReply } from './pictureAnswer';
import { WORKER_FILE } from './compress';

let nextId = 1;

function inWorker(answer: Blob): Promise<AnswerBlobRead> | null {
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
    w.onmessage = (e: MessageEvent<PictureReply>) => {
      if (e.data?.id !== id) return;
      w.terminate();
      resolve(e.data.read);
    };
    w.onerror = (e) => {
      w.terminate();
      reject(new Error(e.message || 'picture worker failed'));
    };
    w.postMessage({ id, pictureAnswer: answer } satisfies PictureJob);
  });
}

/** An answer's bytes read off the page thread where the engine allows it. */
export async function readAnswerOffThread(answer: Blob): Promise<AnswerBlobRead> {
  const job = inWorker(answer);
  if (job) {
    try {
      return await job;
    } catch {
      // a worker that cannot load: the page thread reads it instead
    }
  }
  return readAnswerBlob(answer);
}
