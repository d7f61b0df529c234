/**
 * QVURuntimeFetch: the time-out wrapper every service call of the page goes
 * through. A status that is not a success is an answer, not an error; only
 * cancellation, time-out and a broken connection fail the call.
 */
import { QVURuntimeMetrics } from './metrics';

export type FetchFailureType = 'cancelled' | 'timeout' | 'network';

export const FETCH_TEXTS: Readonly<Record<FetchFailureType, string>> = Object.freeze({
  cancelled: '操作已取消',
  timeout: '请求超时',
  network: '网络连接中断',
});

export interface FetchMetrics {
  add(name: string, count?: number): void;
  observeRequest(ms: number): void;
}

export interface RequestOptions {
  init?: RequestInit;
  signal?: AbortSignal | null;
  timeoutMs?: number;
  abortOnTimeout?: boolean;
  onSoftTimeout?: (info: { timeoutMs: number }) => void;
  metrics?: FetchMetrics | null;
  /** The fetch to call; the page's own by default (tests pass a stand-in). */
  fetch?: (url: string, init?: RequestInit) => Promise<Response>;
}

export const DEFAULT_TIMEOUT_MS = 240_000;

export interface FetchError extends Error {
  qvuType: FetchFailureType;
  cause?: unknown;
}

export function fetchError(type: FetchFailureType, cause?: unknown): FetchError {
  const e = new Error(FETCH_TEXTS[type]) as FetchError;
  e.name = 'QVUFetchError';
  e.qvuType = type;
  if (cause !== undefined) e.cause = cause;
  return e;
}

function positive(n: unknown, fallback: number): number {
  return typeof n === 'number' && Number.isFinite(n) && n > 0 ? n : fallback;
}

export async function request(url: string, options: RequestOptions = {}): Promise<Response> {
  const timeoutMs = positive(options.timeoutMs, DEFAULT_TIMEOUT_MS);
  const abortOnTimeout = options.abortOnTimeout !== false;
  const metrics = options.metrics === undefined ? QVURuntimeMetrics : options.metrics;
  const doFetch = options.fetch ?? ((u: string, i?: RequestInit) => globalThis.fetch(u, i));
  const callerSignals = [options.signal, options.init?.signal].filter((s): s is AbortSignal => !!s);
  const ctrl = new AbortController();
  const onCallerAbort = () => ctrl.abort();
  for (const s of callerSignals) s.addEventListener('abort', onCallerAbort, { once: true });
  const callerAborted = () => callerSignals.some((s) => s.aborted);
  let softFired = false;
  const timer = setTimeout(() => {
    softFired = true;
    try {
      options.onSoftTimeout?.({ timeoutMs });
    } catch {
      // a failing listener must not decide the request's fate
    }
    if (abortOnTimeout) ctrl.abort();
  }, timeoutMs);
  const started = Date.now();
  metrics?.add('requestCount');
  try {
    if (callerAborted()) throw fetchError('cancelled');
    const res = await doFetch(url, { ...(options.init ?? {}), signal: ctrl.signal });
    metrics?.add('requestSuccessCount');
    return res;
  } catch (e) {
    metrics?.add('requestFailureCount');
    let type: FetchFailureType;
    if (callerAborted()) type = 'cancelled';
    else if (ctrl.signal.aborted || softFired || (e as { name?: string })?.name === 'AbortError') type = 'timeout';
    else type = 'network';
    if (type === 'cancelled') metrics?.add('cancelCount');
    if (type === 'timeout') metrics?.add('timeoutCount');
    throw (e as FetchError)?.qvuType === type && (e as Error).name === 'QVUFetchError' ? e : fetchError(type, e);
  } finally {
    clearTimeout(timer);
    for (const s of callerSignals) s.removeEventListener('abort', onCallerAbort);
    metrics?.observeRequest(Date.now() - started);
  }
}

export interface RunOptions extends RequestOptions {
  attempts?: number;
  baseDelay?: number;
  retryHttp?: boolean;
  sleep?: (ms: number) => Promise<void>;
}

const RETRIED: ReadonlySet<string> = new Set(['network', 'timeout', 'unavailable', 'conflict']);

/** Category of an answer's status for the retrying form. */
export function statusCategory(status: number): string | null {
  if (status === 408 || status === 504) return 'timeout';
  if (status === 409) return 'conflict';
  if (status >= 500) return 'network';
  if (status === 401 || status === 403) return 'permission';
  if (status === 429) return 'quota';
  if (status >= 400) return 'validation';
  return null;
}

/** Retrying form; generation never uses it (a repeated request can be billed twice). */
export async function run(url: string, options: RunOptions = {}): Promise<Response> {
  const attempts = Math.max(1, Math.floor(positive(options.attempts, 1)));
  const baseDelay = typeof options.baseDelay === 'number' && options.baseDelay >= 0 ? options.baseDelay : 0;
  const sleep = options.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));
  const metrics = options.metrics === undefined ? QVURuntimeMetrics : options.metrics;
  for (let attempt = 0; ; attempt++) {
    const last = attempt >= attempts - 1;
    try {
      const res = await request(url, options);
      const cat = statusCategory(res.status);
      if (!options.retryHttp || last || !cat || !RETRIED.has(cat)) return res;
      metrics?.add('retryCount');
    } catch (e) {
      const type = (e as FetchError)?.qvuType;
      if (last || type === 'cancelled' || !RETRIED.has(type)) throw e;
      metrics?.add('retryCount');
    }
    await sleep(baseDelay * 2 ** attempt);
  }
}

export const QVURuntimeFetch = Object.freeze({ request, run, texts: FETCH_TEXTS, DEFAULT_TIMEOUT_MS });
