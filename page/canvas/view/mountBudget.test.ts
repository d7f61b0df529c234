import { describe, expect, it } from 'vitest';
import { createMountBudget, MIN_PER_FRAME } from './mountBudget';

const full = () => 'full' as const;
const lite = () => 'lite' as const;
const ids = (n: number) => Array.from({ length: n }, (_, i) => i);

describe('mount budget', () => {
  it('takes many reduced cards, few full ones, and never fewer than the floor', () => {
    const b = createMountBudget(5);
    const liteTaken = b.take(ids(500), lite).length;
    const fullTaken = b.take(ids(500), full).length;
    expect(liteTaken).toBeGreaterThan(50);
    expect(fullTaken).toBeLessThan(10);
    expect(fullTaken).toBeGreaterThanOrEqual(MIN_PER_FRAME);
    expect(b.take(ids(1), full)).toEqual([0]);
  });

  it('learns from slow and fast renders, within bounds', () => {
    const b = createMountBudget(5);
    const before = b.take(ids(100), full).length;
    b.measured(40); // the batch took far longer than predicted
    const slower = b.take(ids(100), full).length;
    expect(slower).toBeLessThan(before);
    expect(slower).toBeGreaterThanOrEqual(MIN_PER_FRAME);
    for (let i = 0; i < 20; i++) {
      b.take(ids(100), full);
      b.measured(0.01);
    }
    expect(b.take(ids(100), full).length).toBeGreaterThan(before);
    // Nothing predicted or a nonsense reading changes nothing.
    const c = b.cost('full');
    b.measured(NaN);
    b.measured(-1);
    expect(b.cost('full')).toBe(c);
  });
});
