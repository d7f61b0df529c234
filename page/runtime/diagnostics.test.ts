import { describe, expect, it } from 'vitest';
import { QVURuntimeDiagnostics as D, tasksFromRuns } from './diagnostics';
import { copyDiagnostics, diagnosticsFileName, exportDiagnostics } from './diagnosticsActions';

const crash = { entries: [] };

describe('diagnostics report', () => {
  it('fills the fixed members and keeps extra ones', () => {
    const r = D.create({
      workspace: { id: 'w1', nodeCount: 4 },
      scheduler: { active: 1 },
      crash,
      storageCheck: { ok: true },
      generatedAt: 5,
    });
    expect(r).toMatchObject({
      version: 'unknown',
      commit: '',
      generatedAt: 5,
      workspace: { id: 'w1', nodeCount: 4 },
      tasks: [],
      scheduler: { active: 1, queued: 0 },
      lifecycle: null,
      crash,
      storageCheck: { ok: true },
    });
    expect(r).not.toHaveProperty('browser');
    expect((r.metrics as { schemaVersion: number }).schemaVersion).toBe(1);
    expect(D.create({ browser: 'b'.repeat(200), crash }).browser).toHaveLength(120);
  });

  it('tasks carry states and error classes only, at most 100', () => {
    const tasks = Array.from({ length: 120 }, (_, i) => ({
      id: 't' + i,
      prompt: 'a secret prompt',
      error: { category: 'network', code: 'E', message: 'with prompt', retryable: true },
    }));
    const snap = D.taskSnapshot(tasks);
    expect(snap).toHaveLength(100);
    expect(snap[0]).toEqual({
      id: 't0',
      nodeId: '',
      state: '',
      attempts: 0,
      progress: { done: 0, total: 0 },
      error: { category: 'network', code: 'E', retryable: true },
    });
    expect(JSON.stringify(snap)).not.toContain('prompt');
  });

  it('tasks from runs: one per job, or one per run without jobs', () => {
    const tasks = tasksFromRuns([
      { id: 'r1', nodeId: 'n1', jobs: [{ state: 'completed' }, { state: 'failed', retryCount: 2 }] },
      { id: 'r2', nodeId: 'n2', state: 'running' },
    ]);
    expect(tasks).toEqual([
      {
        id: 'r1:0',
        runId: 'r1',
        nodeId: 'n1',
        state: 'completed',
        retryCount: 0,
        progress: { done: 1, total: 1 },
        error: null,
      },
      {
        id: 'r1:1',
        runId: 'r1',
        nodeId: 'n1',
        state: 'failed',
        retryCount: 2,
        progress: { done: 0, total: 1 },
        error: { category: 'generation', code: 'job-failed', retryable: true },
      },
      {
        id: 'r2',
        runId: 'r2',
        nodeId: 'n2',
        state: 'running',
        retryCount: 0,
        progress: { done: 0, total: 1 },
        error: null,
      },
    ]);
  });

  it('health keeps only status fields of each domain', () => {
    const h = D.healthSnapshot({
      ok: false,
      checkedAt: 9,
      localStorage: { status: 'healthy', error: null, degraded: false, lastCheckedAt: 9, sample: 'big value' },
    });
    expect(h).toEqual({
      ok: false,
      checkedAt: 9,
      localStorage: { status: 'healthy', error: null, degraded: false, lastCheckedAt: 9 },
    });
  });

  it('toJson indents by two spaces', () => {
    expect(D.toJson({ crash })).toMatch(/^\{\n {2}"version": "unknown",/);
  });
});

describe('export and copy', () => {
  const input = () => ({ crash });

  it('exports a dated file and tells the user', async () => {
    const toasts: string[] = [];
    const saved: [string, string][] = [];
    const r = await exportDiagnostics({
      diagnostics: D,
      input,
      toast: (t) => toasts.push(t),
      save: async (b, n) => {
        saved.push([n, await b.text()]);
      },
      now: () => new Date(2024, 2, 7).getTime(),
    });
    expect(r).toEqual({ ok: true, name: 'tavun-diagnostics-2024-03-07.json' });
    expect(JSON.parse(saved[0][1]).version).toBe('unknown');
    expect(toasts).toEqual(['已导出运行诊断（不含 Key、提示词和图片）']);
    expect(diagnosticsFileName(new Date(2025, 11, 31).getTime())).toBe('tavun-diagnostics-2025-12-31.json');
  });

  it.each([
    ['no module', null, async () => {}, '当前环境不支持运行诊断导出'],
    [
      'a failing save',
      D,
      async () => {
        throw new Error('disk full');
      },
      '诊断导出失败：disk full',
    ],
  ])('export with %s', async (_n, diagnostics, save, text) => {
    const toasts: string[] = [];
    expect((await exportDiagnostics({ diagnostics, input, toast: (t) => toasts.push(t), save })).ok).toBe(false);
    expect(toasts).toEqual([text]);
  });

  it.each([
    ['a working clipboard', { writeText: async () => {} }, D, true, '诊断信息已复制到剪贴板'],
    [
      'a refusing clipboard',
      {
        writeText: async () => {
          throw new Error('denied');
        },
      },
      D,
      false,
      '复制失败（权限被拒或非安全上下文）；请改用「导出 JSON」',
    ],
    ['no clipboard', null, D, false, '当前环境不支持复制，请用「导出 JSON」'],
    [
      'a failing report',
      { writeText: async () => {} },
      {
        toJson: () => {
          throw new Error('bad');
        },
      },
      false,
      '生成诊断信息失败：bad',
    ],
  ])('copy with %s', async (_n, clipboard, diagnostics, ok, text) => {
    const toasts: string[] = [];
    expect(await copyDiagnostics({ diagnostics, input, toast: (t) => toasts.push(t), clipboard })).toBe(ok);
    expect(toasts).toEqual([text]);
  });
});
