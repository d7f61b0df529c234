/** QVURuntimeError: one classification of errors for notices, retries and diagnostics. */

export const RUNTIME_CATEGORIES = [
  'validation',
  'unsupported',
  'quota',
  'unavailable',
  'conflict',
  'network',
  'timeout',
  'permission',
  'cancelled',
  'generation',
  'recovery',
  'unknown',
] as const;

export type RuntimeCategory = (typeof RUNTIME_CATEGORIES)[number];

export const USER_MESSAGES: Readonly<Record<RuntimeCategory, string>> = Object.freeze({
  validation: '输入数据无效',
  unsupported: '当前环境不支持此操作',
  quota: '本地存储空间不足',
  unavailable: '本地服务暂不可用',
  conflict: '数据已被其他页面修改',
  network: '网络请求失败',
  timeout: '请求超时',
  permission: '没有执行此操作的权限',
  cancelled: '操作已取消',
  generation: '生成任务失败',
  recovery: '恢复任务失败',
  unknown: '操作失败',
});

const RETRYABLE: ReadonlySet<RuntimeCategory> = new Set(['network', 'timeout', 'unavailable', 'conflict']);
const DETAIL_KEYS = ['status', 'name', 'reason', 'operation', 'source', 'attempt', 'runId', 'jobId'] as const;

export type ErrorDetails = Partial<Record<(typeof DETAIL_KEYS)[number], string | number | boolean>>;

export interface RuntimeError {
  category: RuntimeCategory;
  code: string;
  message: string;
  userMessage: string;
  retryable: boolean;
  operation: string;
  source: string;
  timestamp: number;
  traceId: string;
  details?: ErrorDetails;
}

export interface RuntimeErrorFields {
  category?: unknown;
  code?: unknown;
  message?: unknown;
  userMessage?: unknown;
  retryable?: unknown;
  operation?: unknown;
  source?: unknown;
  timestamp?: unknown;
  traceId?: unknown;
  details?: unknown;
}

export const isRuntimeCategory = (c: unknown): c is RuntimeCategory =>
  typeof c === 'string' && (RUNTIME_CATEGORIES as readonly string[]).includes(c);

const str = (v: unknown): string => (typeof v === 'string' ? v : '');

function traceId(now: number): string {
  let r = '';
  while (r.length < 6) r += Math.random().toString(36).slice(2);
  return `qvu-${now.toString(36)}-${r.slice(0, 6)}`;
}

/** Only a few plain members survive, so details never carry payloads or secrets-bearing objects. */
function cleanDetails(d: unknown): ErrorDetails | undefined {
  if (!d || typeof d !== 'object') return undefined;
  const out: ErrorDetails = {};
  for (const k of DETAIL_KEYS) {
    const v = (d as Record<string, unknown>)[k];
    if (typeof v === 'string' || typeof v === 'boolean' || (typeof v === 'number' && Number.isFinite(v))) out[k] = v;
  }
  return Object.keys(out).length ? out : undefined;
}

function create(fields: RuntimeErrorFields = {}): RuntimeError {
  const category = isRuntimeCategory(fields.category) ? fields.category : 'unknown';
  const timestamp =
    typeof fields.timestamp === 'number' && Number.isFinite(fields.timestamp) ? fields.timestamp : Date.now();
  const fallbackText = USER_MESSAGES[category];
  const rec: RuntimeError = {
    category,
    code: str(fields.code) || 'runtime-error',
    message: str(fields.message) || fallbackText,
    userMessage: str(fields.userMessage) || fallbackText,
    retryable: typeof fields.retryable === 'boolean' ? fields.retryable : RETRYABLE.has(category),
    operation: str(fields.operation),
    source: str(fields.source) || 'runtime',
    timestamp,
    traceId: str(fields.traceId) || traceId(timestamp),
  };
  const details = cleanDetails(fields.details);
  if (details) rec.details = details;
  return rec;
}

function member(e: unknown, k: string): unknown {
  return e && typeof e === 'object' ? (e as Record<string, unknown>)[k] : undefined;
}

function statusOf(e: unknown): number | null {
  const s = member(e, 'status') ?? member(member(e, 'response'), 'status');
  return typeof s === 'number' && Number.isFinite(s) ? s : null;
}

/** Category of an exception; only the listed statuses map, anything else keeps the given category. */
export function categoryOf(e: unknown, given?: unknown): RuntimeCategory {
  const name = str(member(e, 'name'));
  if (name === 'AbortError') return 'cancelled';
  if (name === 'QuotaExceededError') return 'quota';
  if (name === 'TimeoutError') return 'timeout';
  const status = statusOf(e);
  if (status === 401 || status === 403) return 'permission';
  if (status === 408 || status === 504) return 'timeout';
  if (status === 409) return 'conflict';
  if (status !== null && status >= 500) return 'network';
  if ((e instanceof TypeError || name === 'TypeError') && given === undefined) return 'network';
  return isRuntimeCategory(given) ? given : 'unknown';
}

export interface FromOptions {
  category?: unknown;
  code?: unknown;
  message?: unknown;
  userMessage?: unknown;
  retryable?: unknown;
  operation?: unknown;
  source?: unknown;
  details?: unknown;
}

function from(e: unknown, opts: FromOptions = {}): RuntimeError {
  const status = statusOf(e);
  const name = str(member(e, 'name'));
  const details: Record<string, unknown> = {
    ...(opts.details && typeof opts.details === 'object' ? opts.details : {}),
  };
  if (status !== null) details.status = status;
  if (name) details.name = name;
  return create({
    category: categoryOf(e, opts.category),
    code: opts.code ?? (str(member(e, 'code')) || undefined),
    message: opts.message ?? (str(member(e, 'message')) || (typeof e === 'string' ? e : '')),
    userMessage: opts.userMessage,
    retryable: opts.retryable,
    operation: opts.operation,
    source: opts.source,
    details,
  });
}

function is(v: unknown): v is RuntimeError {
  return isRuntimeCategory(member(v, 'category')) && typeof member(v, 'code') === 'string';
}

function serialize(v: unknown): RuntimeError {
  const f = (v && typeof v === 'object' ? v : {}) as RuntimeErrorFields;
  return create(f);
}

function userMessage(v: unknown): string {
  const own = str(member(v, 'userMessage'));
  if (own) return own;
  const c = member(v, 'category');
  return USER_MESSAGES[isRuntimeCategory(c) ? c : 'unknown'];
}

function canRetry(v: unknown): boolean {
  const r = member(v, 'retryable');
  if (typeof r === 'boolean') return r;
  const c = member(v, 'category');
  return isRuntimeCategory(c) && RETRYABLE.has(c);
}

export const QVURuntimeError = Object.freeze({
  categories: RUNTIME_CATEGORIES,
  create,
  from,
  is,
  serialize,
  userMessage,
  canRetry,
});
