import { describe, expect, it } from 'vitest';
import { bucketOutputs, queryOutputs, rangeMilliseconds } from './query';

const DAY = 86_400_000;
const rec = (name: string, mtime: number, label = '', w = 0, h = 0) => ({ name, mtime, label, w, h });

describe('gallery query', () => {
  it('width 300 and tile 130 make two columns of 146; each record goes to the shortest, the first on ties', () => {
    const { buckets, colW } = bucketOutputs([rec('a', 3, '', 100, 200), rec('b', 2), rec('c', 1), rec('d', 0)], {
      width: 300,
      tile: 130,
    });
    expect(colW).toBe(146);
    // a is twice as tall as wide: b and c go right until that column is as tall.
    expect(buckets.map((c) => c.map((r) => r.name))).toEqual([
      ['a', 'd'],
      ['b', 'c'],
    ]);
    expect(bucketOutputs([], { width: 100, tile: 130 }).buckets).toHaveLength(1);
  });

  it('filters by text and range, sorts newest first and pages', () => {
    const now = 40 * DAY;
    const all = [
      rec('gen_1.png', now - 2 * DAY, '猫 Cat'),
      rec('gen_2.png', now - 10 * DAY, '狗'),
      rec('gen_3.png', now - 1000, 'cat'),
    ];
    const cases: [Record<string, unknown>, string[]][] = [
      [{}, ['gen_3.png', 'gen_1.png', 'gen_2.png']],
      [{ query: '  CAT ' }, ['gen_3.png', 'gen_1.png']],
      [{ range: 'today' }, ['gen_3.png']],
      [{ range: '7d' }, ['gen_3.png', 'gen_1.png']],
      [{ range: '30d' }, ['gen_3.png', 'gen_1.png', 'gen_2.png']],
      [{ range: 'all', limit: 2 }, ['gen_3.png', 'gen_1.png']],
      [{ limit: 0 }, ['gen_3.png', 'gen_1.png', 'gen_2.png']],
      [{ query: 'gen_2' }, ['gen_2.png']],
    ];
    for (const [opts, names] of cases) {
      const q = queryOutputs(all, { ...opts, now });
      expect(
        q.visible.map((r) => r.name),
        JSON.stringify(opts),
      ).toEqual(names);
    }
    expect(queryOutputs(all, { limit: 1, now }).total).toBe(3);
    expect(rangeMilliseconds('x')).toBe(0);
  });
});
