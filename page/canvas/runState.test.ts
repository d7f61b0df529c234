import { describe, expect, it } from 'vitest';
import { busy, finishGenerationRun, progress, type RunProgress } from './runs';
import { IDLE_RUN, runStateOf, runStatesOf } from './runState';

// Tasks marked done show a fixed time: a running one's timer moves with the clock, and so would its snapshot.
const prog = (done: number, total: number): RunProgress => ({
  done,
  total,
  groups: 1,
  cur: 1,
  waitMs: 0,
  t0: Date.now(),
  avgMs: 0,
  n: done,
  perTask: { t1: { done, total, t0: Date.now(), lastDoneAt: 0, ms: 0, state: 'done', wallMs: 5000 } },
});
// Any finished run tells the listeners; an unknown key changes nothing else.
const tick = () =>
  finishGenerationRun({ key: 'none::all', boardId: '', record: null, cancelled: false, error: null, stalled: false });

describe('run snapshots', () => {
  it('keep their identity until their own node changes, so other cards skip the tick', () => {
    busy.set('a::all', true);
    busy.set('b::t1', true);
    progress.set('a::all', prog(0, 2));
    progress.set('b::t1', prog(0, 1));
    tick();
    const a = runStateOf('a');
    const b = runStateOf('b');
    expect(a).toMatchObject({ busy: true, all: true, done: 0, total: 2 });
    expect(b).toMatchObject({ busy: true, all: false, tasks: { t1: { done: 0, total: 1, stalled: false } } });
    const both = runStatesOf('out', ['a', 'b']);

    progress.get('a::all')!.done = 1;
    progress.get('a::all')!.perTask.t1.done = 1;
    tick();
    expect(runStateOf('a')).not.toBe(a);
    expect(runStateOf('a').tasks.t1.done).toBe(1);
    expect(runStateOf('b')).toBe(b);
    expect(runStatesOf('out', ['a', 'b'])).not.toBe(both);
    const again = runStatesOf('out', ['a', 'b']);
    tick();
    expect(runStatesOf('out', ['a', 'b'])).toBe(again);

    for (const k of ['a::all', 'b::t1']) {
      busy.delete(k);
      progress.delete(k);
    }
    tick();
    expect(runStateOf('a')).toBe(IDLE_RUN);
    expect(runStatesOf('out', ['a', 'b'])).toEqual([]);
  });
});
