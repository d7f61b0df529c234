/**
 * The worker pool a run's jobs go through, FIFO limiters, and the
 * application-wide generation slots every run shares.
 */
import { GEN_CONCURRENCY_DEFAULT, GEN_CONCURRENCY_MAX } from './results';

export type Release = () => void;

export interface Scheduler {
  acquire(): Promise<Release>;
  close(): void;
  stats(): { active: number; queued: number; limit: number };
}

export const SCHEDULER_CLOSED = '调度器已关闭';

/** A FIFO limiter; `limit` is read on every grant so a changed setting takes effect for the next one. */
export function createScheduler(opts: { concurrency?: number | (() => number) } = {}): Scheduler {
  const limitNow = (): number => {
    const c = typeof opts.concurrency === 'function' ? opts.concurrency() : opts.concurrency;
    return typeof c === 'number' && Number.isFinite(c) ? Math.max(1, Math.floor(c)) : 1;
  };
  let active = 0;
  let closed = false;
  const waiters: { grant: (r: Release) => void; fail: (e: Error) => void }[] = [];
  const makeRelease = (): Release => {
    let done = false;
    return () => {
      if (done) return;
      done = true;
      active--;
      pump();
    };
  };
  function pump(): void {
    while (waiters.length && active < limitNow()) {
      active++;
      waiters.shift()!.grant(makeRelease());
    }
  }
  return {
    acquire() {
      if (closed) return Promise.reject(new Error(SCHEDULER_CLOSED));
      if (!waiters.length && active < limitNow()) {
        active++;
        return Promise.resolve(makeRelease());
      }
      return new Promise<Release>((grant, fail) => waiters.push({ grant, fail }));
    },
    close() {
      closed = true;
      for (const w of waiters.splice(0)) w.fail(new Error(SCHEDULER_CLOSED));
    },
    stats: () => ({ active, queued: waiters.length, limit: limitNow() }),
  };
}

let slotLimit: () => number = () => GEN_CONCURRENCY_DEFAULT;
const appWide = createScheduler({ concurrency: GEN_CONCURRENCY_MAX });
const slots = createScheduler({ concurrency: () => slotLimit() });

/** The configured concurrency; plugged in by the page's configuration. */
export function setGenSlotLimit(fn: () => number): void {
  slotLimit = fn;
}

/** One application-wide generation slot (and a place behind the cap of 16); the release frees both. */
export async function acquireGenSlot(): Promise<Release> {
  const a = await slots.acquire();
  let b: Release;
  try {
    b = await appWide.acquire();
  } catch (e) {
    a();
    throw e;
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    b();
    a();
  };
}

export const genSlotStats = () => slots.stats();

export interface PoolResult<J, V> {
  ok: boolean;
  value?: V;
  error?: unknown;
  job: J;
}

export interface PoolSummary<J, V> {
  results: PoolResult<J, V>[];
  completed: number;
  total: number;
  cancelled: boolean;
  error?: unknown;
}

export interface PoolOptions<J, V> {
  concurrency?: number;
  signal?: AbortSignal | null;
  executeJob: (job: J, index: number) => Promise<V> | V;
  onStart?: (job: J, index: number) => void;
  onItemDone?: (value: V, job: J, index: number, completed: number, total: number) => void;
  onItemError?: (error: unknown, job: J, index: number, completed: number, total: number) => void;
  onComplete?: (summary: PoolSummary<J, V>) => void;
  stopOnError?: boolean;
  jobTimeoutMs?: number;
}

export const JOB_TIMEOUT_TEXT = '任务超时未返回（结果未知）';
export const POOL_CANCELLED = '任务已取消';

const abortError = (): Error => Object.assign(new Error(POOL_CANCELLED), { name: 'AbortError' });

function limited<V>(p: Promise<V>, ms: number | undefined): Promise<V> {
  if (!(typeof ms === 'number' && ms > 0)) return p;
  let timer: ReturnType<typeof setTimeout> | undefined;
  return Promise.race([
    p,
    new Promise<never>((_r, reject) => {
      timer = setTimeout(() => reject(Object.assign(new Error(JOB_TIMEOUT_TEXT), { qvuUnknown: true })), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

/** Runs jobs strictly in list order with at most `concurrency` in flight. */
export function runJobs<J, V>(jobs: readonly J[], o: PoolOptions<J, V>): Promise<PoolSummary<J, V>> {
  const total = jobs.length;
  const results: PoolResult<J, V>[] = new Array(total);
  let next = 0;
  let completed = 0;
  let cancelled = false;
  let failure: unknown = null;
  const workers = Math.min(Math.max(1, Math.floor(o.concurrency ?? 1) || 1), Math.max(1, total));
  const summary = (): PoolSummary<J, V> => ({ results, completed, total, cancelled });
  const complete = (s: PoolSummary<J, V>) => {
    try {
      o.onComplete?.(s);
    } catch {
      /* a listener's fault does not change the run's outcome */
    }
  };

  async function worker(): Promise<void> {
    for (;;) {
      if (o.signal?.aborted) {
        cancelled = true;
        throw abortError();
      }
      if (failure !== null || next >= total) return;
      const index = next++;
      const job = jobs[index];
      o.onStart?.(job, index);
      try {
        const value = await limited(
          Promise.resolve().then(() => o.executeJob(job, index)),
          o.jobTimeoutMs,
        );
        results[index] = { ok: true, value, job };
        completed++;
        o.onItemDone?.(value, job, index, completed, total);
      } catch (error) {
        results[index] = { ok: false, error, job };
        completed++;
        o.onItemError?.(error, job, index, completed, total);
        if (o.stopOnError) {
          failure ??= error;
          throw error;
        }
      }
    }
  }

  return Promise.all(Array.from({ length: workers }, () => worker())).then(
    () => {
      const s = summary();
      complete(s);
      return s;
    },
    (error: unknown) => {
      const s = { ...summary(), error };
      complete(s);
      throw Object.assign(error instanceof Error ? error : new Error(String(error)), { summary: s });
    },
  );
}

export const QVUGenerationScheduler = Object.freeze({ run: runJobs, createScheduler });
