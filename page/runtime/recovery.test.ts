import { describe, expect, it } from 'vitest';
import { QVURuntimeRecovery, planResume } from './recovery';

const H = 3600 * 1000;
const NOW = 1_000 * H;
const nodes = [
  { id: 'gen1', data: { tasks: [{ id: 'task-a' }] } },
  { id: 'p1', data: {} },
];

describe('recovery candidates', () => {
  it.each([
    [
      { state: 'succeeded', nodeId: 'gen1' },
      { ok: false, reason: 'terminal' },
    ],
    [
      { state: 'cancelled', nodeId: 'gone' },
      { ok: false, reason: 'terminal' },
    ],
    [
      { state: 'queued', nodeId: 'gone' },
      { ok: false, reason: 'node-missing' },
    ],
    [
      { state: 'queued', nodeId: 'gen1', taskId: 'nowhere' },
      { ok: false, reason: 'task-missing' },
    ],
    [
      { state: 'recoverable', nodeId: 'gen1', taskId: 'task-a' },
      { ok: true, value: { state: 'recoverable', errorClass: '' } },
    ],
    [
      { state: 'failed', nodeId: 'gen1', promptId: 'p1' },
      { ok: true, value: { state: 'recoverable', errorClass: 'lifecycle', taskId: 'p1' } },
    ],
    [
      { state: 'awaiting-result', nodeId: 'gen1' },
      { ok: false, reason: 'invalid-state' },
    ],
  ])('%j', (record, want) => {
    expect(QVURuntimeRecovery.candidate(record, { nodes }, NOW)).toMatchObject(want);
  });

  it('collect marks running records interrupted before judging them', () => {
    const r = QVURuntimeRecovery.collect(
      [
        { state: 'running', nodeId: 'gen1' },
        { state: 'running', nodeId: 'gone' },
      ],
      { nodes },
      NOW,
    );
    expect(r.accepted.map((x) => [x.state, x.errorClass])).toEqual([['recoverable', 'lifecycle']]);
    expect(r.rejected.map((x) => x.reason)).toEqual(['node-missing']);
  });

  it('parseStored gives the jobs of all runs while the record is young enough', () => {
    const rec = {
      at: NOW - 2 * H,
      runs: [
        { runId: 'r1', nodeId: 'gen1', jobs: [{ promptId: 'p1', state: 'queued' }] },
        { runId: 'r2', nodeId: 'gen1' },
      ],
    };
    expect(QVURuntimeRecovery.parseStored(JSON.stringify(rec), 24 * H, NOW)).toEqual([
      { promptId: 'p1', state: 'queued', nodeId: 'gen1', runId: 'r1' },
      { runId: 'r2', nodeId: 'gen1' },
    ]);
    expect(QVURuntimeRecovery.parseStored(rec, H, NOW)).toEqual([]);
    expect(QVURuntimeRecovery.parseStored({ runs: rec.runs }, H, NOW)).toEqual([]);
    expect(QVURuntimeRecovery.parseStored('{broken', undefined, NOW)).toEqual([]);
  });
});

describe('interrupted runs at start', () => {
  const run = (over: object) => ({ runId: 'r1', nodeId: 'gen1', ...over });

  it.each([
    ['25 hours old', { at: NOW - 25 * H, runs: [run({ jobs: [{ state: 'queued', promptId: 'p1' }] })] }],
    ['node deleted', { at: NOW - H, runs: [run({ nodeId: 'gone', jobs: [{ state: 'queued' }] })] }],
    ['only finished jobs', { at: NOW - H, runs: [run({ jobs: [{ state: 'succeeded' }, { state: 'cancelled' }] })] }],
    ['no candidate survives', { at: NOW - H, runs: [run({ jobs: [{ state: 'failed', promptId: 'missing-task' }] })] }],
    ['no time', { runs: [run({ jobs: [{ state: 'queued' }] })] }],
  ])('%s: nothing offered, the record is dropped', (_name, stored) => {
    expect(planResume(stored, nodes, NOW)).toMatchObject({ offers: [], discard: true });
  });

  it('offers each run with its status, pending and awaiting jobs', () => {
    const stored = {
      at: NOW - H,
      runs: [
        run({
          runId: 'a',
          jobs: [{ state: 'running', promptId: 'p1' }, { state: 'failed', promptId: 'p1' }, { state: 'succeeded' }],
        }),
        run({
          runId: 'b',
          jobs: [
            { state: 'queued', promptId: 'p1' },
            { state: 'unknown', promptId: 'p1', variantIndex: 2 },
          ],
        }),
        run({ runId: 'c', jobs: [{ state: 'awaiting-result', promptId: 'p1', variantIndex: 1 }] }),
        run({ runId: 'd' }),
      ],
    };
    const plan = planResume(stored, nodes, NOW);
    expect(plan.discard).toBe(false);
    expect(plan.candidateRuns).toBe(2);
    expect(
      plan.offers.map(({ runId, status, pending, awaitingN, awaiting }) => ({
        runId,
        status,
        pending,
        awaitingN,
        awaiting,
      })),
    ).toEqual([
      // a job running when the page went away may have been billed: its outcome is unknown
      {
        runId: 'a',
        status: 'awaiting-result',
        pending: 2,
        awaitingN: 1,
        awaiting: [{ promptId: 'p1', variantIndex: 0 }],
      },
      {
        runId: 'b',
        status: 'awaiting-result',
        pending: 2,
        awaitingN: 1,
        awaiting: [{ promptId: 'p1', variantIndex: 2 }],
      },
      {
        runId: 'c',
        status: 'awaiting-result',
        pending: 1,
        awaitingN: 1,
        awaiting: [{ promptId: 'p1', variantIndex: 1 }],
      },
      { runId: 'd', status: 'awaiting-result', pending: 1, awaitingN: 0, awaiting: [] },
    ]);
  });
});
