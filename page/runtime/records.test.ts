import { describe, expect, it } from 'vitest';
import { QVURuntimeDiagnosticRecord as D } from './diagnosticRecord';
import { QVURuntimeRecord as R, RUN_STATES, type RunState } from './record';

describe('diagnostic classification', () => {
  it.each([
    [{ status: 404 }, 'http_4xx'],
    [{ status: 503 }, 'http_5xx'],
    [{ status: 503, errorClass: 'timeout' }, 'http_5xx'],
    [{ errorClass: 'Timeout' }, 'timeout'],
    [{ category: 'storage' }, 'storage'],
    [{ code: 'CANCELLED' }, 'cancelled'],
    [{ code: 'upstream-404' }, 'http_4xx'],
    [{ message: 'permission denied' }, 'http_4xx'],
    [{ message: 'HTTP 502 bad gateway' }, 'http_5xx'],
    [{ message: 'took 4000ms' }, 'unknown'],
    [{}, 'unknown'],
  ])('%j is %s', (r, cls) => expect(D.classify(r)).toBe(cls));

  it('create cuts texts and keeps numbers non-negative', () => {
    const d = D.create({
      runId: 'r'.repeat(200),
      source: 'gen',
      state: 'failed',
      error: 'e'.repeat(300),
      attempt: -1,
      durationMs: 5,
    });
    expect(d.runId).toHaveLength(120);
    expect(d).toMatchObject({ scope: 'gen', status: 'failed', attempt: 0, durationMs: 5 });
    expect(d.message).toHaveLength(240);
    expect(
      D.list(
        [1, 2, 3].map((i) => ({ runId: String(i) })),
        2,
      ).map((x) => x.runId),
    ).toEqual(['2', '3']);
  });
});

describe('run record state machine', () => {
  // Every pair of states against the table: nothing allowed outside it.
  const allowed: Record<RunState, RunState[]> = {
    queued: ['running', 'cancelled', 'interrupted', 'recoverable'],
    running: ['queued', 'awaiting-result', 'succeeded', 'failed', 'cancelled', 'interrupted'],
    'awaiting-result': ['succeeded', 'failed', 'cancelled', 'interrupted'],
    interrupted: ['recoverable', 'failed', 'cancelled'],
    recoverable: ['queued', 'failed', 'cancelled'],
    failed: ['queued', 'cancelled', 'recoverable'],
    succeeded: [],
    cancelled: [],
  };
  const pairs = RUN_STATES.flatMap((from) => RUN_STATES.map((to) => [from, to, allowed[from].includes(to)] as const));

  it.each(pairs)('%s -> %s allowed: %s', (from, to, ok) => {
    expect(R.canTransition(from, to)).toBe(ok);
    const r = R.transition(R.create({ state: from }, 0), to, {}, 10);
    expect(r.ok).toBe(ok);
    if (!r.ok) expect(r).toMatchObject({ error: 'invalid-transition', from, to });
  });

  it('counts attempts, retries and duration along a retried run', () => {
    let rec = R.create({ id: 'a' }, 0);
    const step = (to: string, at: number) => {
      const r = R.transition(rec, to, {}, at);
      if (!r.ok) throw new Error(`${rec.state} -> ${to}`);
      rec = r.value;
    };
    step('running', 100);
    expect(rec).toMatchObject({ attempt: 1, startedAt: 100 });
    step('queued', 150);
    expect(rec.retryCount).toBe(1);
    step('running', 200);
    expect(rec).toMatchObject({ attempt: 2, startedAt: 100 });
    step('succeeded', 450);
    expect(rec).toMatchObject({ finishedAt: 450, durationMs: 350 });
    expect(R.transition(rec, 'queued').ok).toBe(false);
  });

  it('marks a running record interrupted; leaves others alone', () => {
    const running = (R.transition(R.create({}, 0), 'running', {}, 10) as { value: ReturnType<typeof R.create> }).value;
    expect(R.markInterrupted(running, 30)).toMatchObject({
      state: 'interrupted',
      errorClass: 'lifecycle',
      error: '页面或运行上下文中断',
      finishedAt: 30,
      durationMs: 20,
    });
    const queued = R.create({}, 0);
    expect(R.markInterrupted(queued)).toBe(queued);
  });

  it.each([
    [{ state: 'completed', promptId: 'p1' }, 'succeeded', 'p1'],
    [{ status: 'partial-failed' }, 'failed', ''],
    [{ state: 'zzz' }, 'queued', ''],
  ])('fromLegacy %j', (old, state, taskId) => {
    expect(R.fromLegacy(old)).toMatchObject({ state, taskId });
  });

  it("error text comes from an object's message or code, cut to 240", () => {
    expect(R.create({ error: { code: 'E1' } }).error).toBe('E1');
    expect(R.create({ error: {} }).error).toBe('任务失败');
    expect(R.create({ error: 'x'.repeat(500) }).error).toHaveLength(240);
  });

  it('summary counts per state', () => {
    const s = R.summary([R.create({ state: 'failed' }), R.create({ state: 'failed' }), R.create({})]);
    expect(s).toMatchObject({ failed: 2, queued: 1, total: 3, succeeded: 0 });
  });
});
