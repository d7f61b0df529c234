import { describe, expect, it } from 'vitest';
import { createScheduler, JOB_TIMEOUT_TEXT, runJobs, SCHEDULER_CLOSED } from './scheduler';

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('the FIFO limiter', () => {
  it('grants below the limit, queues the rest in order, a second release does nothing, close rejects', async () => {
    const s = createScheduler({ concurrency: 2 });
    const order: number[] = [];
    const r1 = await s.acquire();
    await s.acquire();
    const waiting = [3, 4].map((n) => s.acquire().then((r) => (order.push(n), r)));
    await tick();
    expect(s.stats()).toEqual({ active: 2, queued: 2, limit: 2 });
    r1();
    r1();
    await tick();
    expect(order).toEqual([3]);
    expect(s.stats().queued).toBe(1);
    s.close();
    await expect(waiting[1]).rejects.toThrow(SCHEDULER_CLOSED);
    await expect(s.acquire()).rejects.toThrow(SCHEDULER_CLOSED);
  });
});

describe('the worker pool', () => {
  it('starts jobs in list order with at most `concurrency` in flight', async () => {
    let inFlight = 0;
    let most = 0;
    const started: number[] = [];
    const r = await runJobs([5, 1, 4, 2, 3], {
      concurrency: 2,
      onStart: (_j, i) => started.push(i),
      executeJob: async (ms) => {
        most = Math.max(most, ++inFlight);
        await new Promise((res) => setTimeout(res, ms));
        inFlight--;
        return ms;
      },
    });
    expect(started).toEqual([0, 1, 2, 3, 4]);
    expect(most).toBe(2);
    expect(r).toMatchObject({ completed: 5, total: 5, cancelled: false });
  });

  it('a job past its time-out fails as unknown while the others finish', async () => {
    const errors: string[] = [];
    const r = await runJobs(['never', 'ok'], {
      concurrency: 2,
      jobTimeoutMs: 30,
      executeJob: (j) => (j === 'never' ? new Promise<string>(() => {}) : j),
      onItemError: (e) => errors.push((e as Error).message),
    });
    expect(errors).toEqual([JOB_TIMEOUT_TEXT]);
    expect(r.results.map((x) => x.ok)).toEqual([false, true]);
  });

  it('a cancelled run stops taking jobs and rejects after telling onComplete', async () => {
    const ctrl = new AbortController();
    const done: boolean[] = [];
    const p = runJobs([1, 2, 3], {
      concurrency: 1,
      signal: ctrl.signal,
      executeJob: async (n) => {
        if (n === 1) ctrl.abort();
        return n;
      },
      onComplete: (s) => done.push(s.cancelled),
    });
    await expect(p).rejects.toThrow('任务已取消');
    expect(done).toEqual([true]);
  });
});
