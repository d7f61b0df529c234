import { describe, expect, it, vi } from 'vitest';
import {
  SWEEP_CONFIRM_MS,
  SWEEP_NO_BOARDS,
  SWEEP_THROTTLE_MS,
  createImageSweep,
  scanTextKeys,
  type SweepSources,
} from './sweep';

const MIN = 60_000;

function rig(keys: string[], sources: () => SweepSources) {
  const stored = new Set(keys);
  let t = 0;
  const deleted: string[] = [];
  const del = async (k: string) => {
    deleted.push(k);
    return stored.delete(k);
  };
  const sweep = createImageSweep({
    store: { keys: async () => [...stored], del },
    blobStore: { del },
    sources,
    now: () => t,
  });
  return {
    stored,
    deleted,
    sweep,
    at: (ms: number) => {
      t = ms;
    },
  };
}

const board = (data: unknown) => ({ id: 'b', nodes: [{ id: 'n', type: 'ref', x: 0, y: 0, data }] });

describe('image-store sweep', () => {
  it('deletes a key only when two sweeps some minutes apart found it unreferenced', async () => {
    const r = rig(['imgblob_a_1', 'imgblob_b_1', 'ref_n_data_1', 'out_x.png', 'log:1'], () => ({
      boards: [board({ __blob: 'imgblob_a_1' })],
      others: [],
    }));
    const first = await r.sweep.sweepNow();
    expect(first).toMatchObject({ ok: true, marked: 3, deleted: 0 });
    r.at(SWEEP_CONFIRM_MS - 1);
    expect(await r.sweep.sweepNow()).toMatchObject({ ok: true, deleted: 0 });
    r.at(SWEEP_CONFIRM_MS);
    expect(await r.sweep.sweepNow()).toMatchObject({ ok: true, deleted: 3 });
    expect([...r.stored].sort()).toEqual(['imgblob_a_1', 'log:1']);
  });

  it('a key referenced or written between the sweeps starts over', async () => {
    let refd = false;
    const r = rig(['imgblob_a_1', 'imgblob_b_1'], () => ({
      boards: [board(refd ? { __blob: 'imgblob_a_1' } : null)],
      others: [],
    }));
    await r.sweep.sweepNow();
    r.at(2 * MIN);
    refd = true;
    await r.sweep.sweepNow();
    r.sweep.touch(['imgblob_b_1']);
    refd = false;
    r.at(SWEEP_CONFIRM_MS + MIN);
    expect(await r.sweep.sweepNow()).toMatchObject({ deleted: 0, marked: 2 });
    r.at(2 * SWEEP_CONFIRM_MS + MIN);
    expect(await r.sweep.sweepNow()).toMatchObject({ deleted: 2 });
  });

  it.each([
    [
      'undo history',
      {
        boards: [board(null)],
        others: [{ stack: [{ nodes: [{ data: { data: { __blob: 'imgblob_a_1' } } }] }], idx: 1 }],
      },
    ],
    ['gallery record', { boards: [board(null)], others: [[{ idb: 'imgblob_a_1', origIdb: 'out_orig_x' }]] }],
    ['plugin data text', { boards: [board(null)], others: [], texts: ['cover=imgblob_a_1;other'] }],
    ['legacy result value', { boards: [board({ result: [{ url: { __idb: 'imgblob_a_1' } }] })], others: [] }],
  ])('a key referenced only by %s survives', async (_name, src) => {
    const r = rig(['imgblob_a_1'], () => src as SweepSources);
    await r.sweep.sweepNow();
    r.at(SWEEP_CONFIRM_MS * 3);
    expect(await r.sweep.sweepNow()).toMatchObject({ ok: true, deleted: 0 });
    expect(r.stored.has('imgblob_a_1')).toBe(true);
  });

  it('stops without deleting when the boards or any source cannot be read', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    let mode: 'empty' | 'throw' | 'ok' = 'ok';
    const r = rig(['imgblob_a_1'], () => {
      if (mode === 'throw') throw new Error('坏了');
      return { boards: mode === 'empty' ? [] : [board(null)], others: [] };
    });
    await r.sweep.sweepNow();
    r.at(SWEEP_CONFIRM_MS);
    mode = 'empty';
    expect(await r.sweep.sweepNow()).toEqual({ ok: false, error: SWEEP_NO_BOARDS });
    mode = 'throw';
    expect(await r.sweep.sweepNow()).toEqual({ ok: false, error: SWEEP_NO_BOARDS });
    expect(r.deleted).toEqual([]);
  });

  it('the automatic form runs at most once per 30 s; the on-demand form always', async () => {
    const r = rig([], () => ({ boards: [board(null)], others: [] }));
    expect(await r.sweep.sweep()).toMatchObject({ ok: true, keys: 0 });
    r.at(SWEEP_THROTTLE_MS - 1);
    expect(await r.sweep.sweep()).toEqual({ ok: true, skipped: 'throttled' });
    expect(await r.sweep.sweepNow()).toMatchObject({ ok: true, keys: 0 });
    r.at(2 * SWEEP_THROTTLE_MS - 2);
    expect(await r.sweep.sweep()).toEqual({ ok: true, skipped: 'throttled' });
  });

  it('finds keys in JSON and in plain text', () => {
    expect([...scanTextKeys('{"a":{"__idb":"ref_n1_result.0_x"},"b":"out_orig_a b.png"}')].sort()).toEqual([
      'out_orig_a',
      'out_orig_a b.png',
      'ref_n1_result.0_x',
    ]);
    expect([...scanTextKeys('x imgblob_1a_2b, y')]).toEqual(['imgblob_1a_2b']);
  });
});
