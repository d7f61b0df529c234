import { describe, expect, it } from 'vitest';
import { create as createBlobStore } from './blobStore';
import { LOAD_RETRIES, RETRY_STEP_MS, createImageDisplay } from './display';

function rig() {
  const map = new Map<string, unknown>();
  let reads = 0;
  const idb = {
    put: async (k: string, v: unknown) => {
      map.set(k, v);
      return true as const;
    },
    get: async (k: string) => {
      reads += 1;
      return map.get(k) ?? null;
    },
    del: async (k: string) => map.delete(k),
  };
  const timers: { fn: () => void; ms: number }[] = [];
  const store = createBlobStore({ idb, blobCacheMax: 0 });
  const display = createImageDisplay({
    blobStore: store,
    setTimer: (fn, ms) => {
      timers.push({ fn, ms });
      return timers.length;
    },
  });
  const flush = () => new Promise((r) => setImmediate(r));
  /** Runs the next waiting retry (not the redraw timer). */
  const nextRetry = async () => {
    await flush();
    const i = timers.findIndex((t) => t.ms >= RETRY_STEP_MS);
    const [t] = timers.splice(i, 1);
    t.fn();
    await flush();
    return t.ms;
  };
  return { map, display, store, timers, flush, nextRetry, reads: () => reads };
}

describe('display table', () => {
  it('missing bytes are read again after 0.7, 1.4 and 2.1 s, then the key shows failed until released', async () => {
    const r = rig();
    const ref = { __blob: 'imgblob_x_1' };
    const done = r.display.resolveAsync(ref);
    expect(r.display.resolve(ref)).toBe('');
    const delays = [];
    for (let i = 0; i < LOAD_RETRIES; i++) {
      expect(r.display.status(ref)).toBe('loading');
      delays.push(await r.nextRetry());
    }
    expect(await done).toBe('');
    expect(delays).toEqual([700, 1400, 2100]);
    expect(r.reads()).toBe(4);
    expect(r.display.status(ref)).toBe('failed');
    // Failed for good: asking again reads nothing.
    r.display.ensure(ref);
    await r.flush();
    expect(r.reads()).toBe(4);
    r.display.release(['b:imgblob_x_1']);
    expect(r.display.status(ref)).toBe('none');
  });

  it('bytes that arrive during the retries are shown', async () => {
    const r = rig();
    const ref = { __blob: 'imgblob_y_1' };
    const done = r.display.resolveAsync(ref);
    await r.nextRetry();
    r.map.set('imgblob_y_1', new Blob([new Uint8Array([1])], { type: 'image/png' }));
    await r.nextRetry();
    const url = await done;
    expect(url).toMatch(/^blob:/);
    expect(r.display.resolve(ref)).toBe(url);
    expect(r.display.status(ref)).toBe('ready');
    expect(await r.display.blobOf(url)).toBeInstanceOf(Blob);
  });

  it('concurrent requests of one key share one load; legacy and plain values pass', async () => {
    const r = rig();
    r.map.set('imgblob_z_1', new Blob([new Uint8Array([1, 2])], { type: 'image/png' }));
    const ref = { __blob: 'imgblob_z_1' };
    const [a, b] = await Promise.all([r.display.resolveAsync(ref), r.display.resolveAsync({ __blob: 'imgblob_z_1' })]);
    expect(a).toBe(b);
    expect(r.reads()).toBe(1);
    expect(r.display.resolve({ __idb: 'ref_1' })).toBeNull();
    expect(r.display.resolve('https://x/a.png')).toBe('https://x/a.png');
  });

  it('a file reference without the host fails at once, without retries', async () => {
    const r = rig();
    expect(await r.display.resolveAsync({ __file: '/a.png' })).toBe('');
    expect(r.display.status({ __file: '/a.png' })).toBe('failed');
    expect(r.timers.filter((t) => t.ms >= RETRY_STEP_MS)).toEqual([]);
  });
});
