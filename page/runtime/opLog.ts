/**
 * The operation log: small records in the object store's log table, kept for
 * seven days. Expired records are deleted where the store can; where it cannot
 * they become tombstones, written once and skipped afterwards, and every
 * reader ignores them.
 */
import { requireDeps } from '../lib/inject';
import { redactText } from './redact';

export interface OpLogRecord {
  id: string;
  at: number;
  kind: string;
  msg: string;
  detail: string;
  [k: string]: unknown;
}
interface Tombstone {
  id: string;
  at: 0;
  _del: true;
}

/** The log table of the page's object store. */
export interface OpLogStore {
  logPut(record: { id: string; [k: string]: unknown }): Promise<boolean>;
  logAll(): Promise<unknown[]>;
  /** Removes one log record; absent where a store cannot. */
  logDel?(id: string): Promise<boolean>;
}

export interface OpLogDeps {
  store: () => OpLogStore;
  breadcrumb: (kind: string, detail: string) => unknown;
  toast: (text: string, type: 'err') => unknown;
  now?: () => number;
}

export const KEEP_MS = 7 * 24 * 3600 * 1000;
export const PRUNE_EVERY_MS = 5 * 60 * 1000;
export const LOG_UNAVAILABLE_TOAST = '诊断日志暂时无法写入（浏览器存储不可用），本次操作记录不会保存。';

const isObj = (r: unknown): r is Record<string, unknown> => !!r && typeof r === 'object';
const isTombstone = (r: unknown): r is Tombstone => isObj(r) && r._del === true;

function newId(at: number): string {
  return `${at}-${Math.random().toString(36).slice(2, 7).padEnd(5, '0')}`;
}

const reasonText = (e: unknown): string =>
  (typeof e === 'string'
    ? e
    : isObj(e) && typeof e.message === 'string'
      ? e.message
      : isObj(e) && typeof e.error === 'string'
        ? e.error
        : String(e)
  ).slice(0, 120);

export function createOperationLog(input: OpLogDeps) {
  const deps = requireDeps<OpLogDeps>('QVUOperationLog', input, ['store', 'breadcrumb', 'toast']);
  const now = deps.now ?? Date.now;
  let lastPrune = -Infinity;
  let warned = false;

  const unavailable = (reason: unknown) => {
    if (warned) return;
    warned = true;
    try {
      deps.breadcrumb('log-unavailable', reasonText(reason));
      deps.toast(LOG_UNAVAILABLE_TOAST, 'err');
    } catch {
      // the warning is best effort
    }
  };

  async function prune(store: OpLogStore, at: number): Promise<void> {
    const all = await store.logAll();
    const cutoff = at - KEEP_MS;
    for (const r of all) {
      if (!isObj(r) || typeof r.id !== 'string') continue;
      if (isTombstone(r)) {
        // Tombstones left by older prunes go too, where deleting is possible.
        if (store.logDel) await store.logDel(r.id);
        continue;
      }
      if (typeof r.at !== 'number' || r.at >= cutoff) continue;
      const done = store.logDel ? await store.logDel(r.id) : false;
      if (!done) await store.logPut({ id: r.id, at: 0, _del: true });
    }
  }

  /** Writes one record; answers whether it was stored. Never throws. */
  async function log(kind: string, msg: string, detail?: unknown): Promise<boolean> {
    const at = now();
    try {
      const store = deps.store();
      if (at - lastPrune >= PRUNE_EVERY_MS) {
        lastPrune = at;
        await prune(store, at);
      }
      const record: OpLogRecord = {
        id: newId(at),
        at,
        kind: kind || 'info',
        msg: redactText(String(msg ?? '')),
        detail: redactText(
          (typeof detail === 'string' ? detail : detail == null ? '' : safeJson(detail)).slice(0, 2000),
        ).slice(0, 300),
      };
      const ok = await store.logPut(record);
      if (ok !== true) {
        unavailable(isObj(ok) && 'error' in ok ? ok.error : 'logPut answered false');
        return false;
      }
      return true;
    } catch (e) {
      unavailable(e);
      return false;
    }
  }

  /** Live records, oldest first. */
  async function entries(): Promise<OpLogRecord[]> {
    try {
      const all = await deps.store().logAll();
      return (all.filter((r) => isObj(r) && !isTombstone(r) && typeof r.id === 'string') as OpLogRecord[]).sort(
        (a, b) => (a.at ?? 0) - (b.at ?? 0),
      );
    } catch (e) {
      unavailable(e);
      return [];
    }
  }

  return { log, entries };
}

function safeJson(v: unknown): string {
  try {
    return JSON.stringify(v) ?? '';
  } catch {
    return String(v);
  }
}
