/**
 * QVURuntimeRecovery: which generation jobs of an interrupted session may be
 * offered again, and the offer built from the stored running-runs record.
 * Nothing here resubmits anything; resuming (and paying again) is the user's call.
 */
import { QVURuntimeRecord, type RunRecord } from './record';
import { type Rec, isRec } from '../lib/guards';

export const RUNNING_MAX_AGE_MS = 24 * 3600 * 1000;

export interface RecoveryContext {
  nodes?: readonly unknown[] | null;
}

export type CandidateResult =
  | { ok: true; value: RunRecord }
  | { ok: false; reason: 'terminal' | 'node-missing' | 'task-missing' | 'invalid-state'; value: RunRecord };

const str = (v: unknown): string => (typeof v === 'string' ? v : '');

/** Ids of the context's nodes, and of the tasks kept in their data. */
function contextIds(ctx: RecoveryContext | null | undefined): { nodes: Set<string>; tasks: Set<string> } {
  const nodes = new Set<string>();
  const tasks = new Set<string>();
  for (const n of Array.isArray(ctx?.nodes) ? ctx!.nodes! : []) {
    if (!isRec(n) || !str(n.id)) continue;
    nodes.add(n.id as string);
    const list = isRec(n.data) ? (n.data as Rec).tasks : undefined;
    if (Array.isArray(list)) for (const t of list) if (isRec(t) && str(t.id)) tasks.add(t.id as string);
  }
  return { nodes, tasks };
}

function asRecord(v: unknown): RunRecord {
  return QVURuntimeRecord.fromLegacy(v);
}

function judge(record: RunRecord, ids: { nodes: Set<string>; tasks: Set<string> }, now: number): CandidateResult {
  if (record.state === 'cancelled' || record.state === 'succeeded')
    return { ok: false, reason: 'terminal', value: record };
  if (!ids.nodes.has(record.nodeId)) return { ok: false, reason: 'node-missing', value: record };
  if (record.taskId && !ids.nodes.has(record.taskId) && !ids.tasks.has(record.taskId))
    return { ok: false, reason: 'task-missing', value: record };
  if (record.state === 'recoverable') return { ok: true, value: record };
  const moved = QVURuntimeRecord.transition(record, 'recoverable', { errorClass: 'lifecycle' }, now);
  return moved.ok ? { ok: true, value: moved.value } : { ok: false, reason: 'invalid-state', value: record };
}

function candidate(record: unknown, ctx?: RecoveryContext | null, now: number = Date.now()): CandidateResult {
  return judge(asRecord(record), contextIds(ctx), now);
}

/** Running records are first marked interrupted: the page that ran them is gone. */
function collect(
  records: readonly unknown[] | null | undefined,
  ctx?: RecoveryContext | null,
  now: number = Date.now(),
) {
  const ids = contextIds(ctx);
  const accepted: RunRecord[] = [];
  const rejected: { reason: string; value: RunRecord }[] = [];
  for (const raw of Array.isArray(records) ? records : []) {
    const r = judge(QVURuntimeRecord.markInterrupted(asRecord(raw), now), ids, now);
    if (r.ok) accepted.push(r.value);
    else rejected.push({ reason: r.reason, value: r.value });
  }
  return { accepted, rejected };
}

function parseObject(input: unknown): Rec | null {
  if (typeof input === 'string') {
    try {
      input = JSON.parse(input);
    } catch {
      return null;
    }
  }
  return isRec(input) ? input : null;
}

/** The record's time when it is young enough; without a maximum any record counts. */
function fresh(rec: Rec, maxAgeMs: number | undefined, now: number): boolean {
  if (maxAgeMs === undefined || maxAgeMs === null) return true;
  const at = rec.at;
  return typeof at === 'number' && Number.isFinite(at) && now - at < maxAgeMs;
}

/** The jobs of every run in a stored record (a run without jobs stands for itself). */
function parseStored(input: unknown, maxAgeMs?: number, now: number = Date.now()): Rec[] {
  const rec = parseObject(input);
  if (!rec || !fresh(rec, maxAgeMs, now) || !Array.isArray(rec.runs)) return [];
  const out: Rec[] = [];
  for (const run of rec.runs) {
    if (!isRec(run)) continue;
    if (!Array.isArray(run.jobs)) {
      out.push(run);
      continue;
    }
    for (const job of run.jobs)
      if (isRec(job))
        out.push({ ...job, nodeId: str(job.nodeId) || str(run.nodeId), runId: str(job.runId) || str(run.runId) });
  }
  return out;
}

const CANDIDATE_STATES = new Set(['queued', 'failed', 'recoverable']);
// A job that was running when the page went away may have been made and billed: its outcome is unknown.
const AWAITING_STATES = new Set(['running', 'awaiting-result', 'unknown']);

export interface ResumeOffer {
  run: Rec;
  runId: string;
  status: 'recoverable' | 'awaiting-result';
  pending: number;
  awaitingN: number;
  awaiting: { promptId: string; variantIndex: number }[];
}

export interface ResumePlan {
  offers: ResumeOffer[];
  /** Runs that had candidates, for the recovery counter. */
  candidateRuns: number;
  /** The stored record has nothing left worth offering. */
  discard: boolean;
}

/**
 * What an interrupted session leaves to offer: runs younger than the maximum
 * age whose node is still on some board, with their pending and awaiting jobs.
 */
export function planResume(
  stored: unknown,
  boardNodes: readonly unknown[],
  now: number = Date.now(),
  maxAgeMs = RUNNING_MAX_AGE_MS,
): ResumePlan {
  const rec = parseObject(stored);
  const runs = rec && Array.isArray(rec.runs) ? rec.runs.filter(isRec) : [];
  if (!rec || runs.length === 0 || !fresh(rec, maxAgeMs, now)) return { offers: [], candidateRuns: 0, discard: true };
  const ctx = { nodes: boardNodes };
  const onBoards = contextIds(ctx).nodes;
  const offers: ResumeOffer[] = [];
  let candidateRuns = 0;
  for (const run of runs) {
    const nodeId = str(run.nodeId);
    const runId = str(run.runId);
    const jobs = Array.isArray(run.jobs) ? run.jobs.filter(isRec) : null;
    const candidates = jobs ? jobs.filter((j) => CANDIDATE_STATES.has(str(j.state))) : [];
    const awaiting = jobs ? jobs.filter((j) => AWAITING_STATES.has(str(j.state))) : [];
    if ((jobs && candidates.length === 0 && awaiting.length === 0) || !onBoards.has(nodeId)) continue;
    let surviving = 0;
    if (candidates.length) {
      candidateRuns += 1;
      surviving = collect(
        candidates.map((j) => ({ ...j, nodeId, runId: str(j.runId) || runId })),
        ctx,
        now,
      ).accepted.length;
    }
    if (jobs && surviving === 0 && awaiting.length === 0) continue;
    const status = awaiting.length > 0 || candidates.length === 0 ? 'awaiting-result' : 'recoverable';
    offers.push({
      run,
      runId,
      status,
      pending: Math.max(1, surviving + awaiting.length),
      awaitingN: awaiting.length,
      awaiting: awaiting.map((j) => ({
        promptId: str(j.promptId),
        variantIndex: typeof j.variantIndex === 'number' ? j.variantIndex : 0,
      })),
    });
  }
  return { offers, candidateRuns, discard: offers.length === 0 };
}

export const QVURuntimeRecovery = Object.freeze({ candidate, collect, parseStored, maxAgeMs: RUNNING_MAX_AGE_MS });
