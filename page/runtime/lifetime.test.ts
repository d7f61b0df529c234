import { describe, expect, it, vi } from 'vitest';
import { QVURuntimeBoundary } from './boundary';
import { QVURuntimeChannel } from './channel';
import { createLifecycle } from './lifecycle';
import { QVURuntimeExecutionContext, QVURuntimeRunContext } from './runContext';

describe('lifecycle', () => {
  it('releases last-added first, each disposer once, URLs revoked, then onDispose; late additions run at once', () => {
    const order: string[] = [];
    const revoke = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    const life = createLifecycle({ onDispose: () => order.push('onDispose') });
    life.addDisposer(() => order.push('first'));
    const remove = life.addDisposer(() => order.push('removed early'));
    life.addDisposer(() => {
      throw new Error('broken');
    });
    life.addDisposer(() => order.push('last'));
    remove();
    remove();
    life.addObjectUrl('blob:a');
    life.addObjectUrl('blob:b');
    life.revokeObjectUrl('blob:a');
    life.dispose();
    life.dispose();
    life.addDisposer(() => order.push('late'));
    expect(order).toEqual(['removed early', 'last', 'first', 'onDispose', 'late']);
    expect(revoke.mock.calls.map((c) => c[0])).toEqual(['blob:a', 'blob:b']);
    expect(life.snapshot()).toEqual({ disposed: true, disposers: 0, objectUrls: 0, added: 5, removed: 5, errors: 1 });
    revoke.mockRestore();
  });

  it('removes listeners and clears timers it was given', () => {
    vi.useFakeTimers();
    const life = createLifecycle();
    const target = new EventTarget();
    const heard = vi.fn();
    life.addEvent(target, 'ping', heard);
    const ticks = vi.fn();
    life.interval(ticks, 10);
    const once = vi.fn();
    life.timeout(once, 15);
    vi.advanceTimersByTime(20);
    target.dispatchEvent(new Event('ping'));
    life.dispose();
    vi.advanceTimersByTime(50);
    target.dispatchEvent(new Event('ping'));
    expect([heard.mock.calls.length, ticks.mock.calls.length, once.mock.calls.length]).toEqual([1, 2, 1]);
    vi.useRealTimers();
  });
});

describe('execution context', () => {
  it('aborts its own controller last, records disposer failures, and sets finishedAt once', () => {
    const records: [string, string][] = [];
    let t = 100;
    const ctx = QVURuntimeExecutionContext.create(
      { nodeId: 'n'.repeat(200) },
      { now: () => t, record: (kind, f) => records.push([kind, f.message]) },
    );
    expect(ctx.runId).toMatch(/^run-[0-9a-z]+-[0-9a-z]{6}$/);
    expect(ctx.nodeId).toHaveLength(120);
    const abortedWhenRun: boolean[] = [];
    ctx.addDisposer(() => abortedWhenRun.push(ctx.signal.aborted));
    ctx.addDisposer(() => {
      throw new Error('boom');
    });
    ctx.transition('failed');
    t = 200;
    ctx.transition('completed');
    expect(ctx.finishedAt).toBe(100);
    ctx.dispose();
    expect(abortedWhenRun).toEqual([false]);
    expect(ctx.signal.aborted).toBe(true);
    ctx.addDisposer(() => {
      throw new Error('late');
    });
    expect(records).toEqual([
      ['disposer-error', '批量释放 disposer 失败：boom'],
      ['disposer-error', '已释放后补调 disposer：late'],
    ]);
  });

  it('keeps jobs, retries and the cancel reason', () => {
    const ctx = QVURuntimeExecutionContext.create({ runId: 'r1', retryCount: 1 }, { now: () => 5, record: () => {} });
    ctx.addJob('j1', { state: 'queued' });
    expect(ctx.updateJob('j1', { state: 'running' })).toEqual({ id: 'j1', state: 'running' });
    expect(ctx.updateJob('nope', {})).toBeNull();
    expect(ctx.retry()).toBe(2);
    ctx.cancel('x'.repeat(300));
    expect(ctx.signal.aborted).toBe(true);
    expect(ctx.snapshot()).toMatchObject({
      state: 'cancelled',
      finishedAt: 5,
      retryCount: 2,
      jobs: [{ id: 'j1', state: 'running' }],
    });
    expect(ctx.snapshot().cancelReason).toHaveLength(160);
    expect(ctx.diagnostic({ message: 'm' })).toEqual({
      message: 'm',
      runId: 'r1',
      nodeId: '',
      taskId: '',
      state: 'cancelled',
      retryCount: 2,
    });
  });

  it('run context defaults and helpers', () => {
    const c = QVURuntimeRunContext.create({ nodeId: 'n1' }, 1000);
    expect(c).toMatchObject({
      nodeId: 'n1',
      state: 'queued',
      startedAt: 1000,
      finishedAt: null,
      retryCount: 0,
      cancelled: false,
    });
    expect(QVURuntimeRunContext.addRetry(c, 2).retryCount).toBe(2);
    expect(QVURuntimeRunContext.finish(c, 'cancelled', 2000)).toMatchObject({
      state: 'cancelled',
      finishedAt: 2000,
      cancelled: true,
    });
    expect(QVURuntimeRunContext.finish(c, undefined, 2000).state).toBe('succeeded');
    expect(QVURuntimeRunContext.diagnostic(c, { a: 1 })).toEqual({ a: 1, runId: c.runId, retryCount: 0 });
  });
});

describe('channel and boundary', () => {
  it('a channel without engine support, or closed, posts nothing and never throws', () => {
    const none = QVURuntimeChannel.create('qvu_test', null);
    expect([none.supported, none.post({})]).toEqual([false, false]);
    const ch = QVURuntimeChannel.create('qvu_test');
    ch.add(() => {});
    expect(ch.post({ a: 1 })).toBe(true);
    ch.close();
    expect(ch.post({})).toBe(false);
    expect(ch.snapshot()).toEqual({
      name: 'qvu_test',
      supported: true,
      closed: true,
      handlers: 0,
      messages: 1,
      errors: 0,
    });
  });

  it('answers the fallback after reporting a throw or rejection; a throwing reporter changes nothing', async () => {
    const seen: unknown[] = [];
    const b = QVURuntimeBoundary.create({ report: (e) => seen.push((e as Error).message) });
    expect(
      b.invoke(() => {
        throw new Error('sync');
      }, 'fb'),
    ).toBe('fb');
    expect(await b.async(() => Promise.reject(new Error('async')), 'fb')).toBe('fb');
    expect(await b.async(async () => 7, 'fb')).toBe(7);
    expect(
      QVURuntimeBoundary.safeInvoke(
        () => {
          throw new Error('x');
        },
        0,
        () => {
          throw new Error('reporter');
        },
      ),
    ).toBe(0);
    expect(seen).toEqual(['sync', 'async']);
  });
});
