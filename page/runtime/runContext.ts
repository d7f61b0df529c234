/**
 * Run and execution contexts: the identity of one generation run, and the
 * resources (abort controller, timers, jobs, disposers) that live as long as it.
 */
import { QVUCrashLog } from './crashLog';

const cut = (v: unknown, n: number): string => (typeof v === 'string' ? v : v == null ? '' : String(v)).slice(0, n);
const num = (v: unknown, d: number): number => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const whole = (v: unknown): number => Math.max(0, Math.floor(num(v, 0)));

export function newRunId(now: number = Date.now(), random: () => number = Math.random): string {
  let tail = '';
  while (tail.length < 6) tail += Math.floor(random() * 36).toString(36);
  return 'run-' + now.toString(36) + '-' + tail;
}

export interface RunContext {
  readonly runId: string;
  readonly nodeId: string;
  readonly taskId: string;
  readonly state: string;
  readonly startedAt: number;
  readonly finishedAt: number | null;
  readonly retryCount: number;
  readonly cancelled: boolean;
  readonly diagnostics: readonly unknown[];
}

function createRun(fields: Partial<Record<keyof RunContext, unknown>> = {}, now: number = Date.now()): RunContext {
  return {
    runId: cut(fields.runId, 120) || newRunId(now),
    nodeId: cut(fields.nodeId, 120),
    taskId: cut(fields.taskId, 120),
    state: cut(fields.state, 40) || 'queued',
    startedAt: num(fields.startedAt, now),
    finishedAt: typeof fields.finishedAt === 'number' ? fields.finishedAt : null,
    retryCount: whole(fields.retryCount),
    cancelled: fields.cancelled === true,
    diagnostics: Array.isArray(fields.diagnostics) ? fields.diagnostics : [],
  };
}

export const QVURuntimeRunContext = Object.freeze({
  create: createRun,
  addRetry: (ctx: RunContext, n = 1): RunContext => ({ ...ctx, retryCount: whole(ctx.retryCount + num(n, 1)) }),
  finish: (ctx: RunContext, state = 'succeeded', now: number = Date.now()): RunContext => ({
    ...ctx,
    state: cut(state, 40),
    finishedAt: ctx.finishedAt ?? now,
    cancelled: ctx.cancelled || state === 'cancelled',
  }),
  diagnostic: <R extends object>(ctx: RunContext, record: R): R & { runId: string; retryCount: number } => ({
    ...record,
    runId: ctx.runId,
    retryCount: ctx.retryCount,
  }),
});

const FINAL = new Set(['completed', 'failed', 'cancelled', 'interrupted']);

export interface ExecutionFields {
  runId?: string;
  nodeId?: string;
  taskId?: string;
  state?: string;
  retryCount?: number;
  startedAt?: number;
  controller?: AbortController;
}

export interface ExecutionDeps {
  now?: () => number;
  record?: (kind: string, fields: { scope: string; message: string; nodeId?: string }) => unknown;
}

function createExecution(fields: ExecutionFields = {}, deps: ExecutionDeps = {}) {
  const now = deps.now ?? Date.now;
  const record = deps.record ?? ((kind, f) => QVUCrashLog.record(kind, f));
  const controller = fields.controller ?? new AbortController();
  const runId = cut(fields.runId, 120) || newRunId(now());
  const nodeId = cut(fields.nodeId, 120);
  const taskId = cut(fields.taskId, 120);
  const startedAt = num(fields.startedAt, now());
  let state = cut(fields.state, 40) || 'queued';
  let retryCount = whole(fields.retryCount);
  let finishedAt: number | null = null;
  let disposed = false;
  let error = '';
  let cancelReason = '';
  let disposers: (() => void)[] = [];
  const jobs = new Map<string, Record<string, unknown>>();

  const fail = (message: string, e: unknown) => {
    try {
      record('disposer-error', {
        scope: 'runtime-execution-context',
        message: message + '：' + cut(e instanceof Error ? e.message : e, 240),
        nodeId,
      });
    } catch {
      /* best effort */
    }
  };

  function addDisposer(fn: () => void): () => void {
    if (typeof fn !== 'function') return () => {};
    if (disposed) {
      try {
        fn();
      } catch (e) {
        fail('已释放后补调 disposer', e);
      }
      return () => {};
    }
    disposers.push(fn);
    return () => {
      if (!disposers.includes(fn)) return;
      disposers = disposers.filter((d) => d !== fn);
      try {
        fn();
      } catch (e) {
        fail('disposer 执行失败', e);
      }
    };
  }

  function transition(next: string): void {
    state = cut(next, 40);
    if (FINAL.has(state) && finishedAt === null) finishedAt = now();
  }

  // The context's own controller goes first, so it is aborted last.
  addDisposer(() => controller.abort());

  const ctx = {
    runId,
    nodeId,
    taskId,
    startedAt,
    get state() {
      return state;
    },
    get retryCount() {
      return retryCount;
    },
    get finishedAt() {
      return finishedAt;
    },
    get disposed() {
      return disposed;
    },
    signal: controller.signal,
    controller,
    addDisposer,
    addAbortController: (c: AbortController) => addDisposer(() => c.abort()),
    addTimer: (id: unknown, clear: (id: never) => void = clearTimeout as (id: never) => void) =>
      addDisposer(() => clear(id as never)),
    addJob(id: string, rec: Record<string, unknown> = {}) {
      const key = cut(id, 160);
      jobs.set(key, { ...rec, id: key });
      return jobs.get(key)!;
    },
    updateJob(id: string, patch: Record<string, unknown> = {}) {
      const key = cut(id, 160);
      const prev = jobs.get(key);
      if (!prev) return null;
      const next = { ...prev, ...patch, id: key };
      jobs.set(key, next);
      return next;
    },
    getJob: (id: string) => jobs.get(cut(id, 160)) ?? null,
    jobs: () => [...jobs.values()],
    retry(n = 1) {
      retryCount = whole(retryCount + num(n, 1));
      return retryCount;
    },
    transition,
    complete: () => transition('completed'),
    cancel(reason?: unknown) {
      cancelReason = cut(reason, 160);
      try {
        controller.abort(cancelReason || undefined);
      } catch {
        /* already aborted */
      }
      transition('cancelled');
    },
    fail(e?: unknown) {
      error = cut(e instanceof Error ? e.message : e, 240);
      transition('failed');
    },
    diagnostic: <R extends object>(rec: R) => ({ ...rec, runId, nodeId, taskId, state, retryCount }),
    dispose() {
      if (disposed) return;
      disposed = true;
      const list = disposers;
      disposers = [];
      const failures: string[] = [];
      for (let i = list.length - 1; i >= 0; i--) {
        try {
          list[i]();
        } catch (e) {
          failures.push(e instanceof Error ? e.message : String(e));
        }
      }
      if (failures.length) fail('批量释放 disposer 失败', failures.join('; '));
      if (FINAL.has(state) && finishedAt === null) finishedAt = now();
    },
    snapshot: () => ({
      runId,
      nodeId,
      taskId,
      state,
      startedAt,
      finishedAt,
      retryCount,
      disposed,
      error,
      cancelReason,
      jobs: [...jobs.values()],
      disposers: disposers.length,
    }),
  };
  return ctx;
}

export type ExecutionContext = ReturnType<typeof createExecution>;

export const QVURuntimeExecutionContext = Object.freeze({ create: createExecution });
