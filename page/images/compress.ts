/**
 * The page's image re-encoder: one worker per page does the work off the
 * page thread; where the engine cannot (or the worker fails) the page thread
 * does it in small steps. Compression of data URLs by size, scaling to a
 * longest edge, and thumbnails of Blobs are built on it.
 */
import { blobToDataUrl, dataUrlToBlob } from './blobStore';
import { clampQuality, THUMB_QUALITY, type ThumbAnswer, type ThumbJob } from './encode';
import { thumbOnMainThread } from './mainThread';
import { parseDataUrl } from './value';

export const JOB_TIMEOUT_MS = 8000;
export const DEFAULT_EDGE = 2048;
export const DEFAULT_QUALITY = 0.9;
export const WORKER_FILE = 'thumb-worker.js';
export const MAX_WORKER_DEATHS = 3;

export interface WorkerLike {
  postMessage(msg: unknown): void;
  terminate(): void;
  onmessage: ((e: MessageEvent) => void) | null;
  onerror: ((e: Event) => void) | null;
}

export interface WorkerManager {
  readonly available: boolean;
  run(job: ThumbJob): Promise<ThumbAnswer & { ok: true }>;
  dispose(): void;
}

export function platformCanWork(): boolean {
  return (
    typeof Worker === 'function' && typeof OffscreenCanvas === 'function' && typeof createImageBitmap === 'function'
  );
}

/**
 * Jobs matched by id, each with its own time-out; a worker error drops the
 * worker and every job waiting on it, and the next job starts a new one.
 */
export function createWorkerManager(opts: {
  create: () => WorkerLike;
  available?: boolean;
  timeoutMs?: number;
}): WorkerManager {
  const timeoutMs = opts.timeoutMs ?? JOB_TIMEOUT_MS;
  let worker: WorkerLike | null = null;
  let nextId = 1;
  // A worker that dies again and again (a file that will not load) stops being offered.
  let deaths = 0;
  const pending = new Map<number, { resolve: (a: ThumbAnswer & { ok: true }) => void; reject: (e: Error) => void }>();

  function clear(died = false): void {
    if (died) deaths += 1;
    const w = worker;
    worker = null;
    try {
      w?.terminate();
    } catch {
      /* already gone */
    }
    const jobs = [...pending.values()];
    pending.clear();
    for (const j of jobs) j.reject(new Error('compress worker cleared'));
  }

  function ensure(): WorkerLike {
    if (worker) return worker;
    const w = opts.create();
    w.onmessage = (e: MessageEvent) => {
      const { id, answer } = (e.data ?? {}) as { id?: number; answer?: ThumbAnswer };
      const job = id === undefined ? undefined : pending.get(id);
      if (!job || id === undefined) return;
      pending.delete(id);
      deaths = 0;
      if (answer && answer.ok) job.resolve(answer);
      else job.reject(new Error('compress worker refused'));
    };
    w.onerror = () => clear(true);
    worker = w;
    return w;
  }

  return {
    get available() {
      return (opts.available ?? true) && deaths < MAX_WORKER_DEATHS;
    },
    run(job) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        const timer = setTimeout(() => {
          if (pending.delete(id)) reject(new Error('compress timeout'));
        }, timeoutMs);
        const done =
          <T>(fn: (v: T) => void) =>
          (v: T) => {
            clearTimeout(timer);
            fn(v);
          };
        pending.set(id, { resolve: done(resolve), reject: done(reject) });
        try {
          ensure().postMessage({ id, job });
        } catch (e) {
          pending.delete(id);
          clearTimeout(timer);
          reject(e instanceof Error ? e : new Error(String(e)));
        }
      });
    },
    dispose: () => clear(),
  };
}

/** The page's worker, from the module file next to the bundle. */
export function pageWorkerManager(): WorkerManager {
  const base = typeof document !== 'undefined' ? document.baseURI : '';
  return createWorkerManager({
    available: platformCanWork() && !!base,
    create: () => new Worker(new URL(WORKER_FILE, base), { type: 'module' }) as unknown as WorkerLike,
  });
}

export interface CompressOptions {
  enabled?: boolean;
  maxMB?: number;
  force?: boolean;
  maxEdge?: number;
  quality?: number;
  format?: string;
}

export const estimateBytes = (dataUrl: string): number => Math.floor(String(dataUrl).length * 0.75);

export interface ImageCompressDeps {
  getCompressWorker: () => WorkerManager | null;
  /** The page-thread path (replaceable in tests). */
  mainThread?: (job: ThumbJob) => Promise<ThumbAnswer>;
  canDecode?: () => boolean;
}

export function createImageCompress(deps: ImageCompressDeps) {
  if (!deps || typeof deps.getCompressWorker !== 'function')
    throw new Error('QVUImageCompress 缺少注入依赖: getCompressWorker');
  const mainThread = deps.mainThread ?? thumbOnMainThread;
  const canDecode = deps.canDecode ?? (() => typeof createImageBitmap === 'function' || typeof Image === 'function');
  const worker = (): WorkerManager | null => {
    const w = deps.getCompressWorker();
    if (w && (typeof w.run !== 'function' || typeof w.available !== 'boolean'))
      throw new Error('QVUImageCompress 注入的 CompressWorker 无效');
    return w && w.available ? w : null;
  };
  worker();
  const counts = { worker: 0, pageThread: 0 };

  /** Worker first; the page thread when there is none or it failed. */
  async function thumb(job: ThumbJob): Promise<ThumbAnswer> {
    const w = worker();
    if (w) {
      try {
        const a = await w.run(job);
        counts.worker += 1;
        return a;
      } catch {
        /* the page thread below */
      }
    }
    counts.pageThread += 1;
    return mainThread(job);
  }

  async function mainThreadCompress(dataUrl: string, o: CompressOptions): Promise<string> {
    try {
      const a = await mainThread(jobOf(dataUrl, o));
      return a.ok && !a.fits ? await blobToDataUrl(a.blob) : dataUrl;
    } catch {
      return dataUrl;
    }
  }

  const jobOf = (dataUrl: string, o: CompressOptions): ThumbJob => ({
    src: dataUrl,
    edge: o.maxEdge && o.maxEdge > 0 ? o.maxEdge : DEFAULT_EDGE,
    format: o.format,
    quality: clampQuality(o.quality, DEFAULT_QUALITY),
    force: true,
  });

  async function compress(dataUrl: string, o: CompressOptions = {}): Promise<string> {
    const limit = o.enabled === false ? 0 : Number(o.maxMB) || 0;
    const w = worker();
    if (!o.force && (limit <= 0 || estimateBytes(dataUrl) <= limit * 1024 * 1024)) return dataUrl;
    if (!w && !canDecode()) return dataUrl;
    if (w) {
      try {
        const a = await w.run(jobOf(dataUrl, o));
        if (a.fits) return dataUrl;
        const out = await blobToDataUrl(a.blob);
        return out && out !== dataUrl && out.length < dataUrl.length ? out : dataUrl;
      } catch {
        /* the page thread below */
      }
    }
    return mainThreadCompress(dataUrl, o);
  }

  return {
    estimateBytes,
    wBlobFromDataUrl: dataUrlToBlob,
    wImgBlobToDataUrl: blobToDataUrl,
    mainThreadCompress,
    thumb,
    /** Jobs done by the worker and by the page thread since the page loaded (for diagnostics). */
    stats: () => ({ ...counts }),
    compress,
    compressDataUrl(dataUrl: string, o: CompressOptions, cb?: (out: string) => void): Promise<string> {
      const p = compress(dataUrl, o).catch(() => dataUrl);
      if (cb) void p.then(cb);
      return p;
    },
    toMaxEdge(dataUrl: unknown, edge = DEFAULT_EDGE, quality = DEFAULT_QUALITY): Promise<unknown> {
      if (!parseDataUrl(dataUrl)) return Promise.resolve(dataUrl);
      const url = dataUrl as string;
      return Promise.race([
        compress(url, { force: true, maxEdge: edge, quality }).catch(() => url),
        new Promise<string>((r) => setTimeout(() => r(url), JOB_TIMEOUT_MS)),
      ]);
    },
    /** A JPEG (by default) of the picture at most `maxSide` on its longer side; always re-encoded. */
    async makeThumb(blob: Blob, maxSide: number, opts: { type?: string; quality?: number } = {}): Promise<Blob> {
      const a = await thumb({
        src: blob,
        edge: maxSide,
        type: opts.type ?? 'image/jpeg',
        quality: clampQuality(opts.quality, THUMB_QUALITY),
        force: true,
      });
      if (!a.ok) throw new Error(a.error);
      if (a.fits) return blob;
      return a.blob;
    },
  };
}

export type ImageCompress = ReturnType<typeof createImageCompress>;

let pageCompress: ImageCompress | null = null;
let pageWorker: WorkerManager | null = null;

/** The page's one re-encoder, made on first use. */
export function imageCompress(): ImageCompress {
  pageCompress ??= createImageCompress({ getCompressWorker: () => (pageWorker ??= pageWorkerManager()) });
  return pageCompress;
}

/**
 * A thumbnail of a picture's bytes: JPEG at 0.72, at most `maxSide` pixels on
 * its longer side, made off the page thread where the engine allows.
 */
export const makeThumb = (blob: Blob, maxSide: number): Promise<Blob> => imageCompress().makeThumb(blob, maxSide);

export const QVUImageCompress = Object.freeze({
  WORKER_FILE,
  createWorkerManager,
  create: createImageCompress,
  makeThumb,
  stats: () => imageCompress().stats(),
});
