import { describe, expect, it } from 'vitest';
import { QVUGenerationState } from './runRecords';
import {
  classifyErr,
  createGenerationJobs,
  deriveGenerationRunStatus,
  generationConcurrency,
  mergeEntries,
  normalizeGenerationResult,
  resultPictureOf,
  slimNode,
  upsertGenerationEntry,
  type ResultEntry,
} from './results';

const entry = (promptId: string, vi: number, at: number): ResultEntry => ({
  promptId,
  vi,
  label: promptId,
  taskTitle: '',
  at,
  snapshot: null,
  items: [{ ok: true, url: 'https://x/' + at }],
});

describe('result items', () => {
  it.each([
    ['a bare http(s) string', ' https://x/a.png ', { ok: true, url: 'https://x/a.png' }],
    ['a bare string that is no address', 'iVBORw0KGgo=', { ok: false, errorType: 'invalid' }],
    ['a Base64 element', { b64_json: 'AAA' }, { ok: false, errorType: 'url-only' }],
    ['an element with an error', { error: 'x' }, { ok: false, error: 'x', errorType: 'unknown' }],
    ['a failure keeps its type', { ok: false, error: 'y', errorType: 'auth' }, { ok: false, errorType: 'auth' }],
    ['an url that is not http', { url: 'data:image/png;base64,AAA' }, { ok: false, errorType: 'invalid' }],
    ['nothing', [], { ok: false, error: '服务返回空结果', errorType: 'empty' }],
    [
      'a stored picture',
      { ok: true, url: '', idb: 'imgblob_k1_2', width: 3 },
      { ok: true, url: '', idb: 'imgblob_k1_2', width: 3 },
    ],
    ['a key of another store', { ok: true, url: '', idb: 'out_a.png' }, { ok: false, errorType: 'invalid' }],
    ['a key that is a path', { ok: true, url: '', idb: 'imgblob_../x' }, { ok: false, errorType: 'invalid' }],
  ])('%s', (_n, answer, want) => {
    expect(normalizeGenerationResult(answer)[0]).toMatchObject(want);
  });

  it.each([
    [{ ok: true, url: 'https://x/a.png', idb: 'imgblob_k_1' }, 'https://x/a.png'],
    [{ ok: true, url: '', idb: 'imgblob_k_1' }, { __blob: 'imgblob_k_1' }],
    [{ ok: true, url: '', idb: 'ref_k' }, null],
    [{ ok: false, url: '', idb: 'imgblob_k_1' }, null],
  ])('the picture of %j is %j', (it0, want) => {
    expect(resultPictureOf(it0)).toEqual(want);
  });

  it('jobs: one per variant of each task with text or references, variants clamped to 1..10', () => {
    const tasks = [
      { id: 'a', text: 'x' },
      { id: 'b', text: ' ' },
      { id: 'c', text: '', refs: [{ type: 'local', name: 'p.png' }] },
    ];
    const jobs = createGenerationJobs(tasks, { taskVariants: { a: 25, c: 0 }, variants: 2 });
    expect(jobs.map((j) => j.t.id + j.i)).toEqual([...Array.from({ length: 10 }, (_, i) => 'a' + i), 'c0', 'c1']);
  });

  it('the 61st entry drops the oldest; a newer entry for the same variant replaces the older', () => {
    let list: ResultEntry[] = [];
    for (let i = 1; i <= 61; i++) list = upsertGenerationEntry(list, entry('t' + i, 0, i));
    expect(list).toHaveLength(60);
    expect(list[0].promptId).toBe('t2');
    list = upsertGenerationEntry(list, entry('t5', 0, 100));
    expect(list.filter((e) => e.promptId === 't5').map((e) => e.at)).toEqual([100]);
  });

  it('merge keeps the later of each variant and ties go to the first copy', () => {
    const a = [entry('x', 0, 5), entry('y', 0, 1)];
    const b = [entry('x', 0, 5), entry('y', 0, 9)];
    b[0] = { ...b[0], label: 'theirs' };
    const m = mergeEntries(a, b) as ResultEntry[];
    expect(m.map((e) => [e.promptId, e.at, e.label])).toEqual([
      ['x', 5, 'x'],
      ['y', 9, 'y'],
    ]);
  });

  it('saved nodes keep only the listed item keys', () => {
    const n = {
      id: 'g',
      data: { result: [{ ...entry('x', 0, 1), items: [{ ok: true, url: 'https://x', job: {} }] }] },
    };
    expect(slimNode(n).data.result[0].items[0]).toEqual({ ok: true, url: 'https://x' });
  });
});

describe('run figures', () => {
  it.each([
    ['已手动结束：服务商可能已生成', '已结束'],
    ['已停止等待（超过 25 分钟）：结果未知', '结果未知'],
    ['insufficient_quota', '资源/额度'],
    ['fetch failed', '连接'],
    ['Invalid API key', '密钥'],
    ['fake service error 503', '服务商'],
    ['什么', '其他'],
  ])('classifyErr(%s) → %s', (msg, tag) => {
    expect(classifyErr(msg).tag).toBe(tag);
  });

  it.each([
    [{ total: 2, completed: 0, failed: 1 }, 'running'],
    [{ total: 2, completed: 1, failed: 1 }, 'partial-failed'],
    [{ total: 2, completed: 0, failed: 2 }, 'failed'],
    [{ total: 2, completed: 2, failed: 0 }, 'completed'],
    [{ total: 2, completed: 0, error: 'x' }, 'failed'],
    [{ total: 2, completed: 2, cancelled: true }, 'cancelled'],
  ])('run status of %o is %s', (c, s) => {
    expect(deriveGenerationRunStatus(c)).toBe(s);
  });

  it.each([
    [undefined, 4],
    [0, 1],
    [2.6, 3],
    [99, 16],
    ['8', 4],
  ])('concurrency %s → %i', (v, n) => {
    expect(generationConcurrency({ canvas: { generationConcurrency: v } })).toBe(n);
  });
});

describe('the generation state vocabulary', () => {
  it('moves along allowed transitions, stamps start and end, and refuses the rest', () => {
    const S = QVUGenerationState;
    let r: any = S.createRecord({ nodeId: 'g' });
    for (const to of ['queued', 'running']) r = S.transition(r as any, to, 5);
    expect(r).toMatchObject({ state: 'running', startedAt: 5, finishedAt: null });
    r = S.markRetry(r as any);
    expect(r).toMatchObject({ state: 'retrying', attempts: 1 });
    r = S.transition(S.transition(r as any, 'running', 6) as any, 'completed', 9);
    expect(r).toMatchObject({ state: 'completed', finishedAt: 9 });
    expect(S.transition(r as any, 'queued')).toMatchObject({
      ok: false,
      error: 'invalid-transition',
      from: 'completed',
      to: 'queued',
    });
    expect(S.summary([r as any, S.createRecord()])).toEqual({ completed: 1, idle: 1 });
  });
});
