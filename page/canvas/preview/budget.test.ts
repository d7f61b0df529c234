import { describe, expect, it } from 'vitest';
import { createUrlBudget, FULL_BUDGET, THUMB_BUDGET } from './budget';

const MiB = 1024 * 1024;

function rig(limits = FULL_BUDGET) {
  const revoked: string[] = [];
  return { b: createUrlBudget(limits, (u) => revoked.push(u)), revoked };
}

describe('preview object URL budgets', () => {
  it('full pictures: at most 4 and 12 MiB, the oldest released first', () => {
    const { b, revoked } = rig();
    for (let i = 1; i <= 5; i++) b.add('k' + i, 'blob:' + i, MiB);
    expect(revoked).toEqual(['blob:1']);
    expect(b.keys()).toEqual(['k2', 'k3', 'k4', 'k5']);
    b.add('big', 'blob:big', 10 * MiB);
    // 4 + 10 MiB passes 12 MiB: the oldest go until it fits
    expect(revoked).toEqual(['blob:1', 'blob:2', 'blob:3']);
    expect(b.bytes()).toBe(12 * MiB);
  });

  it('a use makes an entry the newest, so it is released last', () => {
    const { b, revoked } = rig();
    for (let i = 1; i <= 4; i++) b.add('k' + i, 'blob:' + i, 1);
    expect(b.get('k1')).toBe('blob:1');
    b.add('k5', 'blob:5', 1);
    expect(revoked).toEqual(['blob:2']);
  });

  it('one picture over the byte bound is still kept; replacing a key releases its old URL; clear releases all', () => {
    const { b, revoked } = rig();
    b.add('huge', 'blob:huge', 40 * MiB);
    expect(b.keys()).toEqual(['huge']);
    b.add('huge', 'blob:huge2', 1);
    expect(revoked).toEqual(['blob:huge']);
    b.add('x', 'blob:x', 1);
    b.clear();
    expect(revoked.sort()).toEqual(['blob:huge', 'blob:huge2', 'blob:x']);
    expect(b.bytes()).toBe(0);
  });

  it('thumbnails: at most 300 and 6 MiB', () => {
    const { b } = rig(THUMB_BUDGET);
    for (let i = 0; i < 310; i++) b.add('t' + i, 'blob:t' + i, 1000);
    expect(b.keys()).toHaveLength(300);
    for (let i = 0; i < 10; i++) b.add('m' + i, 'blob:m' + i, MiB);
    expect(b.bytes()).toBeLessThanOrEqual(6 * MiB);
    expect(b.keys().slice(-6)).toEqual(['m4', 'm5', 'm6', 'm7', 'm8', 'm9']);
  });
});
