/**
 * QVURuntimeDiagnostics: the report a user copies or exports when something
 * goes wrong. It carries states, counts and error classes, never keys,
 * prompts or image content: every string passes the scrubber last.
 */
import { QVUCrashLog } from './crashLog';
import { QVURuntimeMetrics } from './metrics';
import {
  copyDiagnostics,
  exportDiagnostics,
  type CopyDeps,
  type DiagnosticsInput,
  type ExportDeps,
} from './diagnosticsActions';

export type { DiagnosticsInput } from './diagnosticsActions';
import { redactDeep } from './redact';

export interface TaskSnapshot {
  id: string;
  nodeId: string;
  state: string;
  attempts: number;
  progress: { done: number; total: number };
  error: { category: string; code: string; retryable: boolean } | null;
}

const KNOWN = new Set([
  'version',
  'commit',
  'generatedAt',
  'browser',
  'workspace',
  'tasks',
  'storage',
  'lifecycle',
  'scheduler',
  'metrics',
  'crash',
  'stats',
]);
const HEALTH_FIELDS = ['status', 'degraded', 'lastCheckedAt', 'error', 'checkedAt', 'ok'] as const;

const obj = (v: unknown): Record<string, unknown> =>
  v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
const str = (v: unknown): string => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : 0);

/** Only states and error classes of tasks; no prompt or message text. */
function taskSnapshot(tasks: unknown): TaskSnapshot[] {
  if (!Array.isArray(tasks)) return [];
  return tasks.slice(0, 100).map((t) => {
    const r = obj(t);
    const p = obj(r.progress);
    const e = r.error && typeof r.error === 'object' ? obj(r.error) : null;
    return {
      id: str(r.id),
      nodeId: str(r.nodeId),
      state: str(r.state) || str(r.status),
      attempts: num(r.attempts ?? r.attempt ?? r.retryCount),
      progress: { done: num(p.done), total: num(p.total) },
      error: e ? { category: str(e.category) || 'unknown', code: str(e.code), retryable: e.retryable === true } : null,
    };
  });
}

/** Tasks of the running generation runs: one per job, or one per run without jobs. */
export function tasksFromRuns(runs: unknown): unknown[] {
  if (!Array.isArray(runs)) return [];
  const out: unknown[] = [];
  for (const run of runs) {
    const r = obj(run);
    const jobs = Array.isArray(r.jobs) ? r.jobs : null;
    const items: Record<string, unknown>[] =
      jobs && jobs.length ? jobs.map((j, i) => ({ ...obj(j), id: `${str(r.id)}:${i}` })) : [{ ...r, id: str(r.id) }];
    for (const j of items) {
      const state = str(j.state) || str(j.status);
      const done = state === 'completed' || state === 'succeeded' || state === 'done';
      const failed = state === 'failed' || state === 'error';
      out.push({
        id: j.id,
        runId: str(r.id),
        nodeId: str(j.nodeId) || str(r.nodeId),
        state,
        retryCount: num(j.retryCount),
        progress: done ? { done: 1, total: 1 } : { done: 0, total: 1 },
        error: failed ? { category: 'generation', code: 'job-failed', retryable: true } : null,
      });
    }
  }
  return out;
}

function healthSnapshot(health: unknown): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(obj(health))) {
    if (v && typeof v === 'object' && !Array.isArray(v)) {
      const d = obj(v);
      const kept: Record<string, unknown> = {};
      for (const f of HEALTH_FIELDS)
        if (f in d) kept[f] = typeof d[f] === 'object' && d[f] !== null ? str(obj(d[f]).message) : d[f];
      out[k] = kept;
    } else if ((HEALTH_FIELDS as readonly string[]).includes(k)) {
      out[k] = v;
    }
  }
  return out;
}

function create(input: DiagnosticsInput = {}) {
  const version = str(input.version) || 'unknown';
  const commit = str(input.commit);
  const ws = obj(input.workspace);
  const workspace = { id: str(ws.id), nodeCount: num(ws.nodeCount) };
  const sched = obj(input.scheduler);
  const extras: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(input)) if (!KNOWN.has(k)) extras[k] = v;
  const report: Record<string, unknown> = {
    version,
    commit,
    generatedAt: typeof input.generatedAt === 'number' ? input.generatedAt : Date.now(),
    ...(input.browser !== undefined ? { browser: str(input.browser).slice(0, 120) } : {}),
    workspace,
    tasks: taskSnapshot(input.tasks),
    storage: healthSnapshot(input.storage),
    lifecycle: input.lifecycle ?? null,
    scheduler: { active: num(sched.active), queued: num(sched.queued) },
    metrics: input.metrics ?? QVURuntimeMetrics.snapshot(),
    crash:
      input.crash ??
      QVUCrashLog.report({
        version,
        commit,
        context: { workspaceId: workspace.id, nodeCount: workspace.nodeCount, stats: input.stats ?? null },
      }),
    ...extras,
  };
  return redactDeep(report);
}

function toJson(input: DiagnosticsInput = {}): string {
  return JSON.stringify(create(input), null, 2);
}

type ActionOptions = Partial<Pick<ExportDeps, 'toast' | 'save' | 'now'> & Pick<CopyDeps, 'clipboard'>>;

// Until the notice line exists a caller may not pass its own; the console still tells a developer.
const consoleToast = (text: string) => console.info('[qvu][diagnostics]', text);

/** Saves the report as a file and tells the user how it went. */
function exportFile(input: DiagnosticsInput = {}, opts: ActionOptions = {}) {
  return exportDiagnostics({
    diagnostics: { toJson },
    input: () => input,
    toast: opts.toast ?? consoleToast,
    save: opts.save,
    now: opts.now,
  });
}

/** Copies the report to the clipboard and tells the user how it went. */
function copy(input: DiagnosticsInput = {}, opts: ActionOptions = {}) {
  return copyDiagnostics({
    diagnostics: { toJson },
    input: () => input,
    toast: opts.toast ?? consoleToast,
    clipboard: opts.clipboard,
  });
}

export const QVURuntimeDiagnostics = Object.freeze({ create, toJson, healthSnapshot, taskSnapshot, exportFile, copy });
