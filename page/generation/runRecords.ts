/**
 * Run records of generation runs, kept for display and for resuming after a
 * restart under `qvu_web_running`; and the state vocabulary the diagnostics
 * map run and job states with.
 */
import { redactDeep } from '../runtime/redact';
import { QVUStorageLocal } from '../storage/local';

export const RUNNING_KEY = 'qvu_web_running';
export const RESUME_MAX_AGE_MS = 24 * 3600_000;

export type JobState = 'queued' | 'running' | 'awaiting-result' | 'succeeded' | 'failed' | 'unknown' | 'cancelled';

export interface RunJob {
  promptId: string;
  variantIndex: number;
  state: JobState;
  error: string;
  runId: string;
  retryCount: number;
}

export interface RunRecord {
  runId: string;
  nodeId: string;
  workspaceId: string;
  label: string;
  total: number;
  done: number;
  failed: number;
  status: string;
  startedAt: number;
  updatedAt: number;
  retryCount: number;
  jobs: RunJob[];
  runtimeState?: string;
}

/** run key → record; every change is written through `persistRuns`. */
export const genRuns = new Map<string, RunRecord>();

let frozen = false;
/**
 * The page is going away: requests cut by the unload were sent and may have
 * been made; their jobs must stay "running" (of unknown outcome) in the
 * stored record, not turn into the failures the cut produces.
 */
export function freezeRuns(): void {
  frozen = true;
}

export function persistRuns(now = Date.now()): void {
  if (frozen) return;
  const store = QVUStorageLocal.getStore();
  if (!genRuns.size) {
    store.remove(RUNNING_KEY);
    return;
  }
  const runs = [...genRuns.values()].map((r) => ({
    ...r,
    jobs: r.jobs.map((j) => ({ ...j })),
    runtimeState: r.status,
  }));
  // Error texts may quote a service's answer: no key reaches the stored record.
  store.set(RUNNING_KEY, redactDeep({ at: now, runs }));
}

export function readPersistedRuns(): RunRecord[] {
  const v = QVUStorageLocal.getStore().get(RUNNING_KEY, null) as { runs?: unknown } | null;
  return Array.isArray(v?.runs) ? (v.runs as RunRecord[]).filter((r) => r && typeof r.nodeId === 'string') : [];
}

export function dropPersistedRuns(): void {
  QVUStorageLocal.getStore().remove(RUNNING_KEY);
}

const STATES = [
  'idle',
  'queued',
  'running',
  'retrying',
  'completed',
  'failed',
  'cancelled',
  'interrupted',
  'recoverable',
] as const;
type GenState = (typeof STATES)[number];
const TRANSITIONS: Readonly<Record<GenState, readonly GenState[]>> = {
  idle: ['queued'],
  queued: ['running', 'cancelled', 'interrupted'],
  running: ['retrying', 'completed', 'failed', 'cancelled', 'interrupted'],
  retrying: ['running', 'failed', 'cancelled', 'interrupted'],
  interrupted: ['recoverable', 'queued', 'cancelled'],
  recoverable: ['queued', 'cancelled'],
  failed: ['queued', 'cancelled'],
  completed: [],
  cancelled: [],
};

export interface GenRecord {
  id: string;
  nodeId: string;
  groupId: string;
  variantIndex: number;
  state: string;
  attempts: number;
  createdAt: number;
  startedAt: number | null;
  finishedAt: number | null;
  error: string;
  cancelReason: string;
  progress: { done: number; total: number };
}

function createRecord(input: Partial<GenRecord> = {}): GenRecord {
  const now = Date.now();
  return {
    id: input.id || 'run-' + now.toString(36),
    nodeId: input.nodeId ?? '',
    groupId: input.groupId ?? '',
    variantIndex: input.variantIndex ?? 0,
    state: input.state ?? 'idle',
    attempts: input.attempts ?? 0,
    createdAt: input.createdAt ?? now,
    startedAt: input.startedAt ?? null,
    finishedAt: input.finishedAt ?? null,
    error: input.error ?? '',
    cancelReason: input.cancelReason ?? '',
    progress: { done: input.progress?.done ?? 0, total: input.progress?.total ?? 0 },
  };
}

const FINISHING = new Set(['completed', 'failed', 'cancelled', 'interrupted']);

function transition(rec: GenRecord, to: string, now = Date.now()) {
  const allowed = (TRANSITIONS as Record<string, readonly string[]>)[rec.state] ?? [];
  if (!allowed.includes(to))
    return { ok: false as const, error: 'invalid-transition', from: rec.state, to, value: rec };
  const next = { ...rec, state: to };
  if (to === 'running') next.startedAt = now;
  if (FINISHING.has(to)) next.finishedAt = now;
  return next;
}

function markRetry(rec: GenRecord) {
  const r = transition(rec, 'retrying');
  return 'ok' in r ? r : { ...r, attempts: r.attempts + 1 };
}

function summary(records: readonly GenRecord[]): Record<string, number> {
  const out: Record<string, number> = {};
  for (const r of records) out[r.state] = (out[r.state] ?? 0) + 1;
  return out;
}

/** A run or job state in the vocabulary's words. */
export function vocabularyState(s: string): string {
  if (s === 'partial-failed') return 'failed';
  return (STATES as readonly string[]).includes(s) ? s : 'unknown';
}

export const QVUGenerationState = Object.freeze({
  states: STATES,
  transitions: TRANSITIONS,
  createRecord,
  transition,
  markRetry,
  summary,
});
