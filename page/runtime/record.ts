/** QVURuntimeRecord: one generation run or task, moved between states only along the table below. */
import { QVURuntimeDiagnosticRecord, type DiagnosticRecord, type ErrorClass } from './diagnosticRecord';

export const RUN_STATES = [
  'queued',
  'running',
  'awaiting-result',
  'succeeded',
  'failed',
  'cancelled',
  'interrupted',
  'recoverable',
] as const;

export type RunState = (typeof RUN_STATES)[number];

export const TRANSITIONS: Readonly<Record<RunState, readonly RunState[]>> = Object.freeze({
  queued: ['running', 'cancelled', 'interrupted', 'recoverable'],
  running: ['queued', 'awaiting-result', 'succeeded', 'failed', 'cancelled', 'interrupted'],
  'awaiting-result': ['succeeded', 'failed', 'cancelled', 'interrupted'],
  interrupted: ['recoverable', 'failed', 'cancelled'],
  recoverable: ['queued', 'failed', 'cancelled'],
  failed: ['queued', 'cancelled', 'recoverable'],
  succeeded: [],
  cancelled: [],
});

/** States that end a run; a failed run may still be retried or recovered. */
export const TERMINAL: readonly RunState[] = Object.freeze(['succeeded', 'failed', 'cancelled']);

const FINISHING: ReadonlySet<RunState> = new Set(['succeeded', 'failed', 'cancelled', 'interrupted']);

export interface RunRecord {
  id: string;
  kind: string;
  taskId: string;
  nodeId: string;
  state: RunState;
  createdAt: number;
  startedAt: number | null;
  finishedAt: number | null;
  attempt: number;
  retryCount: number;
  errorClass: ErrorClass | '';
  retryable: boolean;
  cancelReason: string;
  durationMs: number | null;
  error: string;
}

export type TransitionResult =
  | { ok: true; value: RunRecord }
  | { ok: false; error: 'invalid-transition'; from: RunState; to: string; value: RunRecord };

const isState = (s: unknown): s is RunState => typeof s === 'string' && (RUN_STATES as readonly string[]).includes(s);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const whole = (v: unknown): number => Math.max(0, Math.floor(num(v) ?? 0));

function errorText(e: unknown): string {
  if (e == null || e === '') return '';
  if (typeof e === 'string') return e.slice(0, 240);
  if (typeof e === 'object') {
    const o = e as { message?: unknown; code?: unknown };
    return (str(o.message) || str(o.code) || '任务失败').slice(0, 240);
  }
  return String(e).slice(0, 240);
}

function create(fields: Partial<Record<keyof RunRecord, unknown>> = {}, now: number = Date.now()): RunRecord {
  const createdAt = num(fields.createdAt) ?? now;
  const errorClass = str(fields.errorClass);
  return {
    id: str(fields.id) || 'run-' + createdAt.toString(36),
    kind: str(fields.kind) || 'generation',
    taskId: str(fields.taskId),
    nodeId: str(fields.nodeId),
    state: isState(fields.state) ? fields.state : 'queued',
    createdAt,
    startedAt: num(fields.startedAt),
    finishedAt: num(fields.finishedAt),
    attempt: whole(fields.attempt),
    retryCount: whole(fields.retryCount),
    errorClass: (QVURuntimeDiagnosticRecord.classes as readonly string[]).includes(errorClass)
      ? (errorClass as ErrorClass)
      : '',
    retryable: fields.retryable === true,
    cancelReason: str(fields.cancelReason),
    durationMs: num(fields.durationMs),
    error: errorText(fields.error),
  };
}

const LEGACY_STATES: Readonly<Record<string, RunState>> = { completed: 'succeeded', 'partial-failed': 'failed' };

function fromLegacy(old: unknown): RunRecord {
  const o = (old && typeof old === 'object' ? old : {}) as Record<string, unknown>;
  const s = str(o.state) || str(o.status);
  const state = isState(s) ? s : (LEGACY_STATES[s] ?? 'queued');
  return create({ ...o, state, taskId: str(o.taskId) || str(o.promptId) });
}

function canTransition(from: unknown, to: unknown): boolean {
  return isState(from) && isState(to) && TRANSITIONS[from].includes(to);
}

function transition(
  record: RunRecord,
  to: string,
  patch: Partial<RunRecord> = {},
  now: number = Date.now(),
): TransitionResult {
  const from = record.state;
  if (!canTransition(from, to)) return { ok: false, error: 'invalid-transition', from, to, value: record };
  const next: RunRecord = { ...record, ...patch, state: to as RunState };
  if (to === 'running') {
    next.attempt = Math.max(1, record.attempt + 1);
    if (record.startedAt == null) next.startedAt = now;
  }
  if (from === 'running' && to === 'queued') next.retryCount = record.retryCount + 1;
  if (FINISHING.has(to as RunState) && record.finishedAt == null) {
    next.finishedAt = now;
    if (next.startedAt != null) next.durationMs = Math.max(0, now - next.startedAt);
  }
  if (patch.error !== undefined) next.error = errorText(patch.error);
  return { ok: true, value: next };
}

function markInterrupted(record: RunRecord, now: number = Date.now()): RunRecord {
  if (record.state !== 'running') return record;
  const r = transition(record, 'interrupted', { errorClass: 'lifecycle', error: '页面或运行上下文中断' }, now);
  return r.ok ? r.value : record;
}

function toDiagnostic(record: RunRecord): DiagnosticRecord {
  return QVURuntimeDiagnosticRecord.create({
    timestamp: record.finishedAt ?? record.startedAt ?? record.createdAt,
    runId: record.id,
    scope: record.kind,
    taskId: record.taskId,
    nodeId: record.nodeId,
    state: record.state,
    errorClass: record.errorClass,
    retryable: record.retryable,
    attempt: record.attempt,
    retryCount: record.retryCount,
    durationMs: record.durationMs ?? 0,
    message: record.error,
  });
}

function summary(records: readonly RunRecord[]): Record<RunState, number> & { total: number } {
  const out = Object.fromEntries(RUN_STATES.map((s) => [s, 0])) as Record<RunState, number> & { total: number };
  out.total = 0;
  for (const r of records ?? []) {
    if (!r || !isState(r.state)) continue;
    out[r.state] += 1;
    out.total += 1;
  }
  return out;
}

export const QVURuntimeRecord = Object.freeze({
  states: RUN_STATES,
  transitions: TRANSITIONS,
  terminal: TERMINAL,
  create,
  fromLegacy,
  canTransition,
  transition,
  markInterrupted,
  toDiagnostic,
  summary,
});
