import { describe, expect, it, vi } from 'vitest';
import { createStepOrder } from './boot';

describe('start order', () => {
  it('runs every slot in the fixed order; a failing step never stops the next', async () => {
    const seen: string[] = [];
    const onFail = vi.fn();
    const order = createStepOrder('t', ['a', 'b', 'c', 'd', 'e'] as const, { awaited: ['b'], onFail });
    // Plugged out of order on purpose: the order is the list's, not the plugging's.
    order.plug('e', () => {
      seen.push('e');
    });
    order.plug('c', () => {
      throw new Error('c broke');
    });
    order.plug('c', () => {
      seen.push('c2');
    });
    order.plug('b', async () => {
      await new Promise((r) => setTimeout(r, 5));
      seen.push('b');
    });
    order.plug('a', () => Promise.reject(new Error('a broke')));
    // A background step that never settles holds nothing up.
    order.plug('e', () => new Promise(() => {}));
    const results = await order.run();
    expect(seen).toEqual(['b', 'c2', 'e']);
    expect(results.map((r) => [r.name, r.status])).toEqual([
      ['a', 'failed'],
      ['b', 'ok'],
      ['c', 'failed'],
      ['c', 'ok'],
      ['d', 'absent'],
      ['e', 'ok'],
      ['e', 'running'],
    ]);
    expect(results[0].error).toBe('a broke');
    expect(onFail.mock.calls.map((c) => c[0])).toEqual(['a', 'c']);
  });

  it('refuses unknown slots and plugging after the start', async () => {
    const order = createStepOrder('t', ['a'] as const);
    expect(order.plug('z' as 'a', () => {})).toBe(false);
    expect(order.plug('a', () => {})).toBe(true);
    await order.run();
    expect(order.plug('a', () => {})).toBe(false);
  });
});
