import { afterEach, describe, expect, it, vi } from 'vitest';
import { createImageCompress, createWorkerManager, JOB_TIMEOUT_MS, type WorkerLike } from './compress';
import type { ThumbAnswer, ThumbJob } from './encode';

/** A worker stand-in: the test decides each answer. */
function fakeWorker() {
  const made: (WorkerLike & { posted: { id: number; job: ThumbJob }[]; terminated: boolean })[] = [];
  const create = () => {
    const w = {
      posted: [] as { id: number; job: ThumbJob }[],
      terminated: false,
      onmessage: null as WorkerLike['onmessage'],
      onerror: null as WorkerLike['onerror'],
      postMessage(m: unknown) {
        w.posted.push(m as { id: number; job: ThumbJob });
      },
      terminate() {
        w.terminated = true;
      },
    };
    made.push(w);
    return w;
  };
  const answer = (i: number, answer: ThumbAnswer, w = made[made.length - 1]) =>
    w.onmessage?.({ data: { id: w.posted[i].id, answer } } as MessageEvent);
  return { made, create, answer };
}

const PNG = 'data:image/png;base64,' + 'A'.repeat(4000);
const blobOf = (text: string, type = 'image/png') => new Blob([text], { type });

afterEach(() => {
  vi.useRealTimers();
});

describe('the compression worker', () => {
  it('matches answers by id; a refused job rejects; a time-out rejects after 8 s', async () => {
    vi.useFakeTimers();
    const f = fakeWorker();
    const m = createWorkerManager({ create: f.create });
    const a = m.run({ src: 'x', edge: 10, quality: 0.9 });
    const b = m.run({ src: 'y', edge: 10, quality: 0.9 });
    const c = m.run({ src: 'z', edge: 10, quality: 0.9 });
    f.answer(1, { ok: true, fits: true, w: 1, h: 1 });
    f.answer(0, { ok: false, error: 'bad' });
    await expect(b).resolves.toMatchObject({ ok: true, fits: true });
    await expect(a).rejects.toThrow('compress worker refused');
    vi.advanceTimersByTime(JOB_TIMEOUT_MS);
    await expect(c).rejects.toThrow('compress timeout');
    expect(f.made).toHaveLength(1);
  });

  it('a worker error clears every waiting job; the next job starts a new worker; one that keeps dying is given up', async () => {
    const f = fakeWorker();
    const m = createWorkerManager({ create: f.create });
    const a = m.run({ src: 'x', edge: 10, quality: 0.9 });
    f.made[0].onerror?.(new Event('error'));
    await expect(a).rejects.toThrow('compress worker cleared');
    expect(f.made[0].terminated).toBe(true);
    const b = m.run({ src: 'y', edge: 10, quality: 0.9 });
    expect(f.made).toHaveLength(2);
    f.made[1].onerror?.(new Event('error'));
    await expect(b).rejects.toThrow();
    expect(m.available).toBe(true);
    const c = m.run({ src: 'z', edge: 10, quality: 0.9 });
    f.made[2].onerror?.(new Event('error'));
    await expect(c).rejects.toThrow();
    expect(m.available).toBe(false);
  });
});

describe('compressing data URLs', () => {
  function rig(workerAnswer: (job: ThumbJob) => Promise<ThumbAnswer & { ok: true }> | null) {
    const main: ThumbJob[] = [];
    const worker = workerAnswer
      ? { available: true, run: workerAnswer as (j: ThumbJob) => Promise<ThumbAnswer & { ok: true }>, dispose() {} }
      : null;
    const c = createImageCompress({
      getCompressWorker: () => worker,
      mainThread: async (job) => {
        main.push(job);
        return { ok: true, fits: false, blob: blobOf('m'.repeat(9000)), w: 1, h: 1 };
      },
      canDecode: () => true,
    });
    return { c, main };
  }

  it('skips by size unless forced; uses a worker answer only when it is shorter', async () => {
    const short = rig(async () => ({ ok: true, fits: false, blob: blobOf('s'), w: 1, h: 1 }));
    expect(await short.c.compress(PNG, { enabled: true, maxMB: 8 })).toBe(PNG);
    expect(await short.c.compress(PNG, { enabled: false, maxMB: 0.001 })).toBe(PNG);
    expect(await short.c.compress(PNG, { maxMB: 0.001 })).toBe('data:image/png;base64,cw==');
    const long = rig(async () => ({ ok: true, fits: false, blob: blobOf('l'.repeat(5000)), w: 1, h: 1 }));
    expect(await long.c.compress(PNG, { force: true })).toBe(PNG);
    expect(long.main).toHaveLength(0);
  });

  it('a failing worker falls back to the page thread, whose answer is used even when longer', async () => {
    const r = rig(() => Promise.reject(new Error('compress timeout')));
    const out = await r.c.compress(PNG, { force: true, maxEdge: 1600, quality: 0.85, format: 'jpeg' });
    expect(r.main).toEqual([{ src: PNG, edge: 1600, quality: 0.85, format: 'jpeg', force: true }]);
    expect(out.length).toBeGreaterThan(PNG.length);
  });

  it('makeThumb asks for JPEG 0.72 at the given side and answers the Blob', async () => {
    const jobs: ThumbJob[] = [];
    const r = rig(async (job) => {
      jobs.push(job);
      return { ok: true, fits: false, blob: blobOf('t', 'image/jpeg'), w: 1, h: 1 };
    });
    const out = await r.c.makeThumb(blobOf('picture'), 320);
    expect(out.type).toBe('image/jpeg');
    expect(jobs[0]).toMatchObject({ edge: 320, type: 'image/jpeg', quality: 0.72, force: true });
  });

  it('refuses a missing or broken worker source', () => {
    expect(() => createImageCompress({} as never)).toThrow('QVUImageCompress 缺少注入依赖: getCompressWorker');
    expect(() => createImageCompress({ getCompressWorker: () => ({}) as never })).toThrow(
      'QVUImageCompress 注入的 CompressWorker 无效',
    );
  });
});
