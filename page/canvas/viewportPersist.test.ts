import { describe, expect, it } from 'vitest';
import { createViewportPersist } from './viewportPersist';

function rig(ready: { v: boolean }) {
  const store = new Map<string, unknown>();
  const timers: { fn: () => void; at: number }[] = [];
  let now = 0;
  const flushes: number[] = [];
  const p = createViewportPersist({
    keys: () => ({
      get: (k, d) => (store.has(k) ? store.get(k) : d) as never,
      set: (k, v) => {
        store.set(k, v);
        return true;
      },
    }),
    flush: () => flushes.push(now),
    ready: () => ready.v,
    setTimer: (fn, ms) => {
      const t = { fn, at: now + ms };
      timers.push(t);
      return t;
    },
    clearTimer: (t) => {
      const i = timers.indexOf(t as never);
      if (i >= 0) timers.splice(i, 1);
    },
  });
  const advance = (ms: number) => {
    now += ms;
    for (let t = timers.find((x) => x.at <= now); t; t = timers.find((x) => x.at <= now)) {
      timers.splice(timers.indexOf(t), 1);
      t.fn();
    }
  };
  return { p, store, advance, flushes };
}

describe('viewport persistence', () => {
  it('writes 300 ms after the last change, page-wide and per board', () => {
    const { p, store, advance, flushes } = rig({ v: true });
    p.changed('b1', { x: 1, y: 2, scale: 1 });
    advance(200);
    p.changed('b1', { x: 5, y: 6, scale: 0.5 });
    advance(299);
    expect(store.size).toBe(0);
    advance(1);
    expect(store.get('qvu_viewport')).toEqual({ x: 5, y: 6, scale: 0.5 });
    expect(store.get('qvu_viewport_b1')).toEqual({ x: 5, y: 6, scale: 0.5 });
    expect(flushes).toHaveLength(1);
    expect(p.ofBoard('b1')).toEqual({ x: 5, y: 6, scale: 0.5 });
  });

  it('waits for the dock, retrying each second; a flush writes at once', () => {
    const ready = { v: false };
    const { p, store, advance } = rig(ready);
    p.changed('b1', { x: 1, y: 2, scale: 1 });
    advance(2300);
    expect(store.size).toBe(0);
    ready.v = true;
    advance(1000);
    expect(store.get('qvu_viewport_b1')).toEqual({ x: 1, y: 2, scale: 1 });
    ready.v = false;
    p.changed('b2', { x: 3, y: 3, scale: 2 });
    p.flush();
    expect(store.get('qvu_viewport_b2')).toEqual({ x: 3, y: 3, scale: 2 });
  });

  it('switching boards writes the pending viewport to the board it belongs to', () => {
    const { p, store } = rig({ v: true });
    p.changed('b1', { x: 1, y: 1, scale: 1 });
    p.changed('b2', { x: 2, y: 2, scale: 1 });
    expect(store.get('qvu_viewport_b1')).toEqual({ x: 1, y: 1, scale: 1 });
    expect(store.has('qvu_viewport_b2')).toBe(false);
  });

  it('ignores stored viewports that are not whole or out of range', () => {
    const { p, store } = rig({ v: true });
    store.set('qvu_viewport_b1', { x: 0, y: 0, scale: 9 });
    store.set('qvu_viewport', { x: null, y: 0, scale: 1 });
    expect(p.ofBoard('b1')).toBeNull();
    expect(p.initial()).toBeNull();
  });
});
