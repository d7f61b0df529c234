import { describe, expect, it } from 'vitest';
import { createUid, uid } from './uid';

const FORMAT = /^n\d{13}_\d{1,6}$/;

describe('uid', () => {
  it('10,000 ids made in a tight loop are all distinct and keep the format', () => {
    const ids = Array.from({ length: 10_000 }, () => uid('n'));
    expect(new Set(ids).size).toBe(10_000);
    for (const id of ids) expect(id).toMatch(FORMAT);
  });

  it('stays distinct with a frozen clock and a random source that repeats itself', () => {
    const make = createUid(
      () => 1_700_000_000_000,
      () => 0.5,
    );
    const ids = Array.from({ length: 2_000 }, () => make('e'));
    expect(new Set(ids).size).toBe(2_000);
    expect(ids.every((id) => id.startsWith('e1700000000000_'))).toBe(true);
  });

  it('skips ids already used on the board', () => {
    const make = createUid(
      () => 1_700_000_000_000,
      () => 0.25,
    );
    const taken = new Set(['g1700000000000_250000', 'g1700000000000_250001']);
    const id = make('g', taken);
    expect(taken.has(id)).toBe(false);
    expect(id).toMatch(/^g1700000000000_\d+$/);
  });

  it('a clock stepping back a little does not reissue an id', () => {
    let t = 1_700_000_000_005;
    const make = createUid(
      () => t,
      () => 0.1,
    );
    const first = make('n');
    t -= 3;
    expect(make('n')).not.toBe(first);
    // The timestamp is read back by board sync: it never runs ahead of the last one seen.
    expect(make('n').slice(1, 14)).toBe('1700000000005');
  });
});
