import { describe, expect, it } from 'vitest';
import { outGroups, repeatMark, sizeCaption, type OutProducer } from './outGroups';

const item = (url: string, ok = true, w: number | null = 1024, h: number | null = 1024) => ({
  ok,
  url,
  width: w,
  height: h,
});
const entry = (promptId: string, vi: number, at: number, items: object[], extra: object = {}) => ({
  promptId,
  vi,
  at,
  label: '任务',
  items,
  ...extra,
});
const producer = (
  id: string,
  x: number,
  y: number,
  tasks: { id: string; title?: string }[],
  result: unknown,
): OutProducer => ({
  id,
  x,
  y,
  tasks,
  result,
});

describe('output groups', () => {
  it('labels: a repeated label is plain first, then ②, ③, ④ and ⑤ for the fifth and later', () => {
    const cases: [number, string[]][] = [
      [1, ['猫']],
      [3, ['猫', '猫 ②', '猫 ③']],
      [6, ['猫', '猫 ②', '猫 ③', '猫 ④', '猫 ⑤', '猫 ⑤']],
    ];
    for (const [n, want] of cases) {
      const tasks = Array.from({ length: n }, (_, i) => ({ id: 't' + i, title: '猫' }));
      const r = outGroups([
        producer(
          'g',
          0,
          0,
          tasks,
          tasks.map((t, i) => entry(t.id, 0, i, [item('u' + i)])),
        ),
      ]);
      expect(r.groups.map((g) => g.label)).toEqual(want);
      expect(r.groups.map((g) => g.title)).toEqual(want.map((l, i) => `▸ 组 ${i + 1}/${n} · ${l}`));
    }
    expect([1, 2, 3, 4, 5, 9].map(repeatMark)).toEqual(['', ' ②', ' ③', ' ④', ' ⑤', ' ⑤']);
  });

  it('label falls back from the task title to the stored title, the entry label without its number, then 结果', () => {
    const cases: [object, { id: string; title?: string }[], string][] = [
      [{ label: 'x · 2', taskTitle: '旧标题' }, [{ id: 't', title: '当前标题' }], '当前标题'],
      [{ label: 'x · 2', taskTitle: '旧标题' }, [{ id: 't' }], '旧标题'],
      [{ label: '一只猫 · 12' }, [{ id: 't' }], '一只猫'],
      [{ label: '' }, [{ id: 't' }], '结果'],
    ];
    for (const [extra, tasks, want] of cases) {
      const r = outGroups([producer('g', 0, 0, tasks, [entry('t', 0, 1, [item('u')], extra)])]);
      expect(r.groups[0].label).toBe(want);
    }
  });

  it('orders producers top to bottom then left to right, tasks in task order, changed tasks last and counted', () => {
    const tasks = [
      { id: 'a', title: 'A' },
      { id: 'b', title: 'B' },
    ];
    const low = producer('low', 0, 500, tasks, [entry('b', 0, 1, [item('low-b')]), entry('a', 0, 2, [item('low-a')])]);
    const right = producer('right', 400, 0, tasks, [entry('a', 0, 1, [item('right-a')])]);
    const left = producer('left', 0, 0, tasks, [
      entry('gone', 0, 9, [item('left-gone-1'), item('left-gone-2')], { taskTitle: '旧' }),
      entry('b', 0, 3, [item('left-b')]),
    ]);
    const r = outGroups([low, right, left]);
    expect(r.groups.map((g) => g.items.map((i) => i.src).join(','))).toEqual([
      'left-b',
      'right-a',
      'low-a',
      'low-b',
      'left-gone-1,left-gone-2',
    ]);
    expect(r.groups.map((g) => g.stale)).toEqual([false, false, false, false, true]);
    expect(r.staleCount).toBe(2);
  });

  it('keeps the newest entry of each variant and only successful pictures, variants in order', () => {
    const r = outGroups([
      producer(
        'g',
        0,
        0,
        [{ id: 't', title: 'T' }],
        [
          entry('t', 1, 5, [item('v1-new'), item('v1-fail', false)]),
          entry('t', 0, 1, [item('v0-old')]),
          entry('t', 1, 2, [item('v1-old')]),
          entry('t', 0, 4, [item('v0-new', true, null, 768)]),
          entry('t', 2, 6, [item('', true)]),
          'junk',
        ],
      ),
    ]);
    expect(r.groups).toHaveLength(1);
    expect(r.groups[0].items.map((i) => [i.src, i.vi])).toEqual([
      ['v0-new', 0],
      ['v1-new', 1],
    ]);
    expect(sizeCaption(r.groups[0].items[0].width, r.groups[0].items[0].height)).toBe('?×768');
    // a group whose pictures all failed is not shown
    expect(outGroups([producer('g', 0, 0, [], [entry('t', 0, 1, [item('x', false)])])]).groups).toEqual([]);
  });
});
