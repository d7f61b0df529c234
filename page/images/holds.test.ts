import { describe, expect, it } from 'vitest';
import {
  HOLDS_KEY,
  HOLD_TTL_MS,
  HOLD_WRITE_MS,
  WINDOW_LOCK_PREFIX,
  createImageHolds,
  type LocksPort,
  type TimersPort,
} from './holds';
import { SWEEP_CONFIRM_MS, createImageSweep } from './sweep';

const K = 'imgblob_k_1';

/** One profile: a shared small-value table with slow answers, the lock manager and a clock. */
function profile() {
  const table = new Map<string, unknown>();
  const tick = () => new Promise<void>((r) => setImmediate(r));
  let failReads = false;
  const kv = {
    kvGet: async (k: string) => {
      await tick();
      return failReads ? null : structuredClone(table.get(k) ?? null);
    },
    kvPut: async (k: string, v: unknown) => {
      await tick();
      table.set(k, structuredClone(v));
      return true;
    },
  };
  const held = new Set<string>();
  const chains = new Map<string, Promise<unknown>>();
  const locks: LocksPort = {
    request<T>(name: string, fn: () => Promise<T>): Promise<T> {
      const run = (chains.get(name) ?? Promise.resolve()).then(() => fn());
      chains.set(
        name,
        run.catch(() => {}),
      );
      return run;
    },
    async hold(name) {
      held.add(name);
      return () => held.delete(name);
    },
    held: async () => [...held],
  };
  const timers: TimersPort = { every: () => () => {}, after: () => () => {} };
  const env = {
    t: 1_000_000,
    table,
    held,
    failReads: (on: boolean) => {
      failReads = on;
    },
    /** A window of this profile holding `keys`; `locks: false` for an engine without them. */
    window(keys: string[], opts: { locks?: boolean } = {}) {
      return createImageHolds({
        kv,
        collect: () => keys,
        locks: opts.locks === false ? null : locks,
        now: () => env.t,
        timers,
      });
    },
  };
  return env;
}

/** This window's sweep over one image store, counting what the other windows hold. */
function sweepOver(stored: Set<string>, holds: ReturnType<ReturnType<typeof profile>['window']>) {
  const del = async (k: unknown) => stored.delete(k as string);
  return createImageSweep({
    store: { keys: async () => [...stored], del },
    blobStore: { del },
    sources: async () => {
      const h = await holds.shared();
      if (!h.ok) throw new Error(h.error);
      return { boards: [{ id: 'b', nodes: [] }], others: [], held: h.keys };
    },
  });
}

describe('image keys held by every window', () => {
  it.each([
    ['a hidden window whose beats stall keeps holding while its lock is held', { locks: true, crash: false }, true],
    ['a crashed window stops holding once its beat is stale', { locks: true, crash: true }, false],
    ['without locks a window holds while its beat is fresh', { locks: false, crash: false }, false],
  ])('%s', async (_name, opts, keptAtEnd) => {
    const p = profile();
    const stored = new Set([K]);
    const here = p.window([], { locks: opts.locks });
    const other = p.window([K], { locks: opts.locks });
    // Started windows hold their window lock (an engine without locks has none to hold).
    if (opts.locks) {
      here.start();
      other.start();
    }
    await other.publish();
    const sweep = sweepOver(stored, here);
    // Only the other window's undo history names the key: two sweeps apart keep it.
    expect(await sweep.sweepNow(0)).toMatchObject({ ok: true, marked: 0 });
    p.t += HOLD_TTL_MS;
    expect(await sweep.sweepNow(SWEEP_CONFIRM_MS)).toMatchObject({ ok: true, deleted: 0, marked: 0 });
    // The other window beats no more; past the expiry of its last beat:
    if (opts.crash) p.held.delete(WINDOW_LOCK_PREFIX + other.id);
    p.t += 1;
    // A picture nobody holds goes meanwhile: the sweep keeps working around a hidden window.
    stored.add('imgblob_gone_1');
    expect(await sweep.sweepNow(2 * SWEEP_CONFIRM_MS)).toMatchObject({ ok: true });
    expect(await sweep.sweepNow(3 * SWEEP_CONFIRM_MS)).toMatchObject({ ok: true });
    expect([...stored]).toEqual(keptAtEnd ? [K] : []);
  });

  it('windows beating at once never drop each other', async () => {
    const p = profile();
    const ws = Array.from({ length: 6 }, (_, i) => p.window([`imgblob_${i}_1`]));
    await Promise.all(ws.map((w) => w.publish()));
    const rec = p.table.get(HOLDS_KEY) as { windows: Record<string, { keys: string[] }> };
    expect(Object.keys(rec.windows).sort()).toEqual(ws.map((w) => w.id).sort());
    const r = await ws[0].shared();
    expect(r.ok && [...r.keys].sort()).toEqual([
      'imgblob_1_1',
      'imgblob_2_1',
      'imgblob_3_1',
      'imgblob_4_1',
      'imgblob_5_1',
    ]);
  });

  it('a key written here is held for a while before anything refers to it', async () => {
    const p = profile();
    const writer = p.window([]);
    const sweeper = p.window([]);
    writer.noteWritten([K]);
    await writer.publish();
    expect(await sweeper.shared()).toEqual({ ok: true, keys: new Set([K]) });
    p.t += HOLD_WRITE_MS + 1;
    await writer.publish();
    expect(await sweeper.shared()).toEqual({ ok: true, keys: new Set() });
  });

  it('what cannot be known stops the sweep: an unreadable or damaged record, a live window without an entry', async () => {
    const p = profile();
    const here = p.window([]);
    const other = p.window([K]);
    other.start();
    await other.publish();
    expect((await here.shared()).ok).toBe(true);
    // The read fails (the store answers null): nothing is written over the others' entries.
    p.failReads(true);
    expect((await here.shared()).ok).toBe(false);
    p.failReads(false);
    expect(await here.shared()).toEqual({ ok: true, keys: new Set([K]) });
    // A damaged record is replaced; a live window's holdings stay unknown until it beats again.
    p.table.set(HOLDS_KEY, { v: 1, windows: 'x' });
    expect((await here.shared()).ok).toBe(false);
    expect((await here.shared()).ok).toBe(false);
    await other.publish();
    expect(await here.shared()).toEqual({ ok: true, keys: new Set([K]) });
  });

  it('a window that stops takes its entry out and lets go of its lock', async () => {
    const p = profile();
    const w = p.window([K]);
    w.start();
    await w.publish();
    expect(p.held.has(WINDOW_LOCK_PREFIX + w.id)).toBe(true);
    await w.stop();
    expect(p.held.size).toBe(0);
    expect(await p.window([]).shared()).toEqual({ ok: true, keys: new Set() });
  });
});
