import { describe, expect, it } from 'vitest';
import { createBootProgress } from './bootProgress';

describe('boot progress', () => {
  it('moves only forward through the phases', () => {
    const p = createBootProgress();
    const steps: [string, number, number, string | undefined, Partial<ReturnType<typeof p.snapshot>>][] = [
      ['canvases', 5, 10, undefined, { pct: 43, label: '读取画布', detail: '5 / 10', indeterminate: false }],
      ['canvases', 1, 10, undefined, { pct: 43, detail: '1 / 10' }],
      ['library', 0, 0, undefined, { pct: 70, indeterminate: true, detail: '' }],
      ['prepare', 0, 0, undefined, { pct: 70, label: '准备资料目录' }],
      ['finalize', 9, 3, '恢复中', { pct: 96, detail: '恢复中' }],
      ['nope', 1, 1, '别的', { pct: 96, label: '恢复会话', detail: '别的' }],
    ];
    for (const [phase, done, total, detail, want] of steps) {
      p.report(phase, done, total, detail);
      expect(p.snapshot()).toMatchObject(want);
    }
  });

  it('a total of 0 makes the bar indeterminate but keeps the percentage', () => {
    const p = createBootProgress();
    p.report('data', 1, 2);
    p.report('data', 0, 0);
    expect(p.snapshot()).toMatchObject({ pct: 13, indeterminate: true });
  });

  it('tells every listener at once and on each change; finish happens once', () => {
    const p = createBootProgress();
    const seen: number[] = [];
    p.subscribe(() => {
      throw new Error('broken listener');
    });
    const off = p.subscribe((s) => seen.push(s.pct));
    p.report('prepare', 1, 2);
    p.finish();
    expect(p.snapshot()).toEqual({ pct: 100, label: '加载完成', detail: '', indeterminate: false, done: true });
    p.report('prepare', 2, 2);
    p.finish();
    off();
    p.note('after');
    expect(seen).toEqual([0, 5, 100]);
  });
});
