import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { request, run, type FetchError } from './fetch';
import { createMetrics } from './metrics';

/** A fetch that answers when told to and honours its signal, as the browser's does. */
function heldFetch() {
  const calls: { url: string; init?: RequestInit; answer(res: Response): void; fail(e: unknown): void }[] = [];
  const fetch = (url: string, init?: RequestInit) =>
    new Promise<Response>((resolve, reject) => {
      init?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
      calls.push({ url, init, answer: resolve, fail: reject });
    });
  return { fetch, calls };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const typeOf = (p: Promise<unknown>) =>
  p.then(
    () => 'answered',
    (e: FetchError) => `${e.qvuType}:${e.message}`,
  );

describe('time-out wrapper', () => {
  it.each([
    ['a success answers', (c: ReturnType<typeof heldFetch>) => c.calls[0].answer(new Response('ok')), 'answered'],
    [
      'a failure status is an answer',
      (c: ReturnType<typeof heldFetch>) => c.calls[0].answer(new Response('no', { status: 503 })),
      'answered',
    ],
    [
      'a broken connection is a network failure',
      (c: ReturnType<typeof heldFetch>) => c.calls[0].fail(new TypeError('Failed to fetch')),
      'network:网络连接中断',
    ],
    ['the timer aborts it as a time-out', () => vi.advanceTimersByTime(1000), 'timeout:请求超时'],
  ])('%s', async (_n, act, expected) => {
    const metrics = createMetrics();
    const c = heldFetch();
    const soft = vi.fn();
    const p = typeOf(request('https://x/v1/models', { fetch: c.fetch, timeoutMs: 1000, metrics, onSoftTimeout: soft }));
    await vi.waitFor(() => expect(c.calls).toHaveLength(1));
    act(c);
    expect(await p).toBe(expected);
    const snap = metrics.snapshot();
    expect(snap.requestCount).toBe(1);
    expect(snap.requestSuccessCount + snap.requestFailureCount).toBe(1);
    expect(snap.timeoutCount).toBe(expected.startsWith('timeout') ? 1 : 0);
    expect(soft.mock.calls).toEqual(expected.startsWith('timeout') ? [[{ timeoutMs: 1000 }]] : []);
  });

  it("the caller's signal cancels, before or during the request", async () => {
    const metrics = createMetrics();
    const c = heldFetch();
    const ctrl = new AbortController();
    const p = typeOf(request('https://x', { fetch: c.fetch, signal: ctrl.signal, metrics }));
    await vi.waitFor(() => expect(c.calls).toHaveLength(1));
    ctrl.abort();
    expect(await p).toBe('cancelled:操作已取消');
    expect(await typeOf(request('https://x', { fetch: c.fetch, signal: ctrl.signal, metrics }))).toBe(
      'cancelled:操作已取消',
    );
    expect(c.calls).toHaveLength(1);
    expect(metrics.snapshot().cancelCount).toBe(2);
  });

  it('a soft time-out only tells the caller and lets the request finish', async () => {
    const c = heldFetch();
    const soft = vi.fn();
    const p = typeOf(
      request('https://x', {
        fetch: c.fetch,
        timeoutMs: 50,
        abortOnTimeout: false,
        onSoftTimeout: soft,
        metrics: null,
      }),
    );
    await vi.waitFor(() => expect(c.calls).toHaveLength(1));
    vi.advanceTimersByTime(500);
    expect(soft).toHaveBeenCalledTimes(1);
    c.calls[0].answer(new Response('late'));
    expect(await p).toBe('answered');
  });
});

describe('retrying form', () => {
  const answers = (...statuses: (number | 'net')[]) => {
    let i = 0;
    const seen: number[] = [];
    const fetch = async () => {
      const s = statuses[Math.min(i++, statuses.length - 1)];
      seen.push(i);
      if (s === 'net') throw new TypeError('Failed to fetch');
      return new Response('', { status: s });
    };
    return { fetch, seen };
  };
  const sleep = () => Promise.resolve();
  it.each([
    ['network failures are retried', ['net', 200], { retryHttp: false }, 2, 200],
    ['503 is retried with retryHttp', [503, 200], { retryHttp: true }, 2, 200],
    ['503 is returned without retryHttp', [503, 200], { retryHttp: false }, 1, 503],
    ['401 is never retried', [401, 200], { retryHttp: true }, 1, 401],
    ['429 is returned', [429, 200], { retryHttp: true }, 1, 429],
    ['the last attempt is returned', [504, 504, 504], { retryHttp: true }, 3, 504],
  ] as const)('%s', async (_n, statuses, opts, calls, status) => {
    const f = answers(...statuses);
    const res = await run('https://x', { ...opts, attempts: 3, fetch: f.fetch, sleep, metrics: null });
    expect(res.status).toBe(status);
    expect(f.seen).toHaveLength(calls);
  });
});
