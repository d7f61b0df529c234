/** QVURuntimeDiagnosticRecord: the short, cut-to-length form of any run or failure for the diagnostics. */

export const ERROR_CLASSES = [
  'cancelled',
  'timeout',
  'network',
  'http_4xx',
  'http_5xx',
  'storage',
  'validation',
  'scheduler',
  'lifecycle',
  'unknown',
] as const;

export type ErrorClass = (typeof ERROR_CLASSES)[number];

export interface DiagnosticRecord {
  timestamp: number;
  runId: string;
  scope: string;
  operation: string;
  taskId: string;
  nodeId: string;
  status: string;
  errorClass: ErrorClass;
  retryable: boolean;
  attempt: number;
  retryCount: number;
  durationMs: number;
  message: string;
}

const isClass = (c: unknown): c is ErrorClass =>
  typeof c === 'string' && (ERROR_CLASSES as readonly string[]).includes(c);

const field = (r: unknown, k: string): unknown =>
  r && typeof r === 'object' ? (r as Record<string, unknown>)[k] : undefined;

function cut(v: unknown, n: number): string {
  if (typeof v === 'string') return v.slice(0, n);
  if (typeof v === 'number' && Number.isFinite(v)) return String(v).slice(0, n);
  return '';
}

const count = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);

function messageText(r: unknown): string {
  const m = field(r, 'message');
  if (typeof m === 'string' && m) return m;
  const e = field(r, 'error');
  if (typeof e === 'string') return e;
  return typeof field(e, 'message') === 'string' ? (field(e, 'message') as string) : '';
}

function classify(r: unknown): ErrorClass {
  const status = Number(field(r, 'status') ?? field(r, 'httpStatus'));
  if (Number.isFinite(status) && status >= 400 && status <= 499) return 'http_4xx';
  if (Number.isFinite(status) && status >= 500 && status <= 599) return 'http_5xx';
  for (const k of ['errorClass', 'category', 'code']) {
    const v = field(r, k);
    const t = typeof v === 'string' ? v.toLowerCase().slice(0, 40) : '';
    if (isClass(t)) return t;
  }
  const text = [field(r, 'code'), messageText(r)].filter((x) => typeof x === 'string').join(' ');
  if (/permission/i.test(text) || /(^|\D)4\d\d(\D|$)/.test(text)) return 'http_4xx';
  if (/(^|\D)5\d\d(\D|$)/.test(text)) return 'http_5xx';
  return 'unknown';
}

function create(r: unknown = {}): DiagnosticRecord {
  const ts = field(r, 'timestamp');
  const status = field(r, 'status');
  return {
    timestamp: typeof ts === 'number' && Number.isFinite(ts) ? ts : Date.now(),
    runId: cut(field(r, 'runId'), 120),
    scope: cut(field(r, 'scope') || field(r, 'source') || 'runtime', 60),
    operation: cut(field(r, 'operation'), 80),
    taskId: cut(field(r, 'taskId'), 120),
    nodeId: cut(field(r, 'nodeId'), 120),
    status: cut(typeof status === 'string' && status ? status : field(r, 'state'), 40),
    errorClass: classify(r),
    retryable: field(r, 'retryable') === true,
    attempt: count(field(r, 'attempt')),
    retryCount: count(field(r, 'retryCount')),
    durationMs: count(field(r, 'durationMs')),
    message: messageText(r).slice(0, 240),
  };
}

function list(records: unknown, n = 100): DiagnosticRecord[] {
  if (!Array.isArray(records)) return [];
  const keep = Math.max(0, Math.floor(n));
  return keep ? records.slice(-keep).map((r) => create(r)) : [];
}

export const QVURuntimeDiagnosticRecord = Object.freeze({ classes: ERROR_CLASSES, classify, create, list });
