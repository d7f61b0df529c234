/**
 * Result items and entries of a configuration node: answers normalised into
 * items, entries per task variant, the 60-entry cap, slimming for saving and
 * merging two copies; jobs from tasks, error tags and run status.
 */
import { OBJECT_KEY_PREFIXES } from '../lib/keys';
import { isObj, str, type Obj } from './configShape';

export const MAX_ENTRIES = 60;
export const ITEM_KEYS = Object.freeze(['ok', 'url', 'width', 'height', 'idb', 'error', 'errorType'] as const);
export const ENTRY_KEYS = Object.freeze(['promptId', 'vi', 'label', 'taskTitle', 'at', 'snapshot'] as const);

export const GEN_TIMEOUT_MS = 240_000;
export const GEN_HARD_TIMEOUT_MS = 1_500_000;
export const GEN_HARD_TIMEOUT_MIN = 25;
export const JOB_TIMEOUT_MS = GEN_HARD_TIMEOUT_MS + 60_000;
export const GEN_CONCURRENCY_DEFAULT = 4;
export const GEN_CONCURRENCY_MAX = 16;

export interface RefValue {
  type?: string;
  name?: string;
  value?: unknown;
}
export interface JobTask {
  id: string;
  text?: string;
  title?: string;
  refs?: readonly RefValue[];
}
export interface GenJob {
  t: JobTask;
  i: number;
  tv: number;
  refsArr: RefValue[];
  mode: 'generations';
}

export interface ResultItem {
  ok: boolean;
  url?: string;
  width?: number;
  height?: number;
  idb?: string;
  error?: string;
  errorType?: string;
  job?: GenJob;
}

export interface ResultEntry {
  promptId: string;
  vi: number;
  label: string;
  taskTitle: string;
  at: number;
  snapshot: unknown;
  items: ResultItem[];
}

const clampInt = (v: unknown, lo: number, hi: number, dflt: number): number => {
  const n = typeof v === 'number' ? v : Number(v);
  if (!Number.isFinite(n)) return dflt;
  return Math.max(lo, Math.min(hi, Math.round(n)));
};

/** The node's variants for a task: its own entry, else the node's count, else 1; 1..10. */
export function variantsOf(data: unknown, taskId: string): number {
  const d = isObj(data) ? data : {};
  const per = isObj(d.taskVariants) ? d.taskVariants[taskId] : undefined;
  const pick = Number(per) || Number(d.variants) || 1;
  return clampInt(pick, 1, 10, 1);
}

export function generationConcurrency(cfg: unknown): number {
  const c = isObj(cfg) && isObj(cfg.canvas) ? cfg.canvas.generationConcurrency : undefined;
  return typeof c === 'number' && Number.isFinite(c) ? clampInt(c, 1, GEN_CONCURRENCY_MAX, 4) : GEN_CONCURRENCY_DEFAULT;
}

export function taskStallEndMs(cfg: unknown): number {
  const c = isObj(cfg) && isObj(cfg.canvas) ? cfg.canvas.taskStallEndMs : undefined;
  return typeof c === 'number' && Number.isFinite(c) && c > 0 ? clampInt(c, 1000, 3_600_000, 300_000) : 300_000;
}

const usableRef = (r: unknown): r is RefValue =>
  isObj(r) && ((r.type === 'local' && !!str(r.name)) || (r.value !== undefined && r.value !== null && r.value !== ''));

export function createGenerationJobs(tasks: readonly JobTask[], data: unknown): GenJob[] {
  const jobs: GenJob[] = [];
  for (const t of tasks) {
    const refsArr = (Array.isArray(t.refs) ? t.refs : []).filter(usableRef);
    if (!str(t.text).trim() && !refsArr.length) continue;
    const tv = variantsOf(data, t.id);
    for (let i = 0; i < tv; i++) jobs.push({ t, i, tv, refsArr, mode: 'generations' });
  }
  return jobs;
}

const HTTP_RE = /^https?:\/\//i;

/** A key of the image store: a picture a service sent as data, stored once. */
export const isPictureKey = (v: unknown): v is string =>
  typeof v === 'string' && v.startsWith(OBJECT_KEY_PREFIXES.imageBlob) && /^[a-z]+_[0-9a-z]+_[0-9a-z]+$/.test(v);

/**
 * The picture of a successful result item as a value the image display,
 * insertion and downloads read: its address, or a reference to the stored
 * picture for a service that sent the picture itself; null when it has none.
 */
export function resultPictureOf(it: unknown): string | { __blob: string } | null {
  if (!isObj(it) || it.ok !== true) return null;
  const url = typeof it.url === 'string' ? it.url.trim() : '';
  if (url) return url;
  return isPictureKey(it.idb) ? { __blob: it.idb } : null;
}
export const B64_REFUSED = '上游返回了 Base64，而不是 URL；已拒绝保存';

/** A service's answer (or a failure passed on) as result items; only http(s) addresses count as pictures. */
export function normalizeGenerationResult(answer: unknown, job?: GenJob): ResultItem[] {
  const list = Array.isArray(answer)
    ? answer
    : isObj(answer) && Array.isArray(answer.data)
      ? answer.data
      : answer === undefined || answer === null
        ? []
        : [answer];
  const withJob = (it: ResultItem): ResultItem => (job ? { ...it, job } : it);
  if (!list.length) return [withJob({ ok: false, error: '服务返回空结果', errorType: 'empty' })];
  return list.map((el: unknown): ResultItem => {
    if (typeof el === 'string') {
      const url = el.trim();
      return withJob(
        HTTP_RE.test(url) ? { ok: true, url } : { ok: false, error: '服务返回无效结果', errorType: 'invalid' },
      );
    }
    if (!isObj(el)) return withJob({ ok: false, error: '服务返回无效结果', errorType: 'invalid' });
    if (el.ok === false)
      return withJob({
        ...pickItem(el),
        ok: false,
        error: str(el.error) || '生成失败',
        errorType: str(el.errorType) || 'unknown',
      });
    const url = typeof el.url === 'string' ? el.url.trim() : '';
    const stored = el.ok === true && !url && isPictureKey(el.idb);
    if (HTTP_RE.test(url) || stored) {
      const it: ResultItem = stored ? { ok: true, url: '', idb: el.idb as string } : { ok: true, url };
      if (typeof el.width === 'number') it.width = el.width;
      if (typeof el.height === 'number') it.height = el.height;
      return withJob(it);
    }
    if ('b64_json' in el || 'data' in el) return withJob({ ok: false, error: B64_REFUSED, errorType: 'url-only' });
    if (el.error) return withJob({ ok: false, error: str(el.error), errorType: str(el.errorType) || 'unknown' });
    return withJob({ ok: false, error: '服务返回无效结果', errorType: 'invalid' });
  });
}

function pickItem(o: Obj): Obj {
  const out: Obj = {};
  for (const k of ITEM_KEYS) if (o[k] !== undefined) out[k] = o[k];
  return out;
}

export function entryLabel(job: GenJob): string {
  const base = str(job.t.title) || str(job.t.text).slice(0, 16) || '任务';
  return job.tv > 1 ? base + ' · ' + (job.i + 1) : base;
}

export function createGenerationResultEntry(
  job: GenJob,
  items: readonly ResultItem[],
  snapshot: unknown,
  now = Date.now(),
): ResultEntry {
  return {
    promptId: job.t.id,
    vi: job.i,
    label: entryLabel(job),
    taskTitle: str(job.t.title),
    at: now,
    snapshot,
    items: [...items],
  };
}

const atOf = (e: unknown): number => {
  const a = isObj(e) ? Number(e.at) : 0;
  return Number.isFinite(a) ? a : 0;
};

/** At most 60 entries: the newest by `at`, oldest first. */
export function capEntries<T>(list: readonly T[]): T[] {
  if (list.length <= MAX_ENTRIES) return [...list];
  return list
    .map((e, i) => ({ e, i }))
    .sort((a, b) => atOf(a.e) - atOf(b.e) || a.i - b.i)
    .slice(-MAX_ENTRIES)
    .map((x) => x.e);
}

export function upsertGenerationEntry(entries: unknown, entry: ResultEntry): ResultEntry[] {
  const list = (Array.isArray(entries) ? entries : []).filter(
    (e) => !(isObj(e) && e.promptId === entry.promptId && Number(e.vi) === entry.vi),
  ) as ResultEntry[];
  list.push(entry);
  return capEntries(list);
}

export function slimItem(it: unknown): unknown {
  if (!isObj(it)) return it;
  if (Object.keys(it).every((k) => (ITEM_KEYS as readonly string[]).includes(k))) return it;
  return pickItem(it);
}

export function slimEntry(e: unknown): unknown {
  if (!isObj(e)) return e;
  const items = Array.isArray(e.items) ? e.items : [];
  const slim = items.map(slimItem);
  const keys = Object.keys(e).every((k) => k === 'items' || (ENTRY_KEYS as readonly string[]).includes(k));
  if (keys && slim.every((s, i) => s === items[i])) return e;
  const out: Obj = {};
  for (const k of ENTRY_KEYS) if (e[k] !== undefined) out[k] = e[k];
  out.items = slim;
  return out;
}

export function slimNode<T>(n: T): T {
  const d = isObj(n) && isObj(n.data) ? n.data : null;
  if (!d || !Array.isArray(d.result)) return n;
  const result = d.result as unknown[];
  const slim = capEntries(result.map(slimEntry));
  if (slim.length === result.length && slim.every((s, i) => s === result[i])) return n;
  return { ...(n as Obj), data: { ...d, result: slim } } as T;
}

export function slimWs<T>(ws: T): T {
  if (!isObj(ws) || !Array.isArray(ws.nodes)) return ws;
  const nodes = ws.nodes as unknown[];
  const slim = nodes.map(slimNode);
  return slim.every((s, i) => s === nodes[i]) ? ws : ({ ...(ws as Obj), nodes: slim } as T);
}

export function slimList<T>(list: readonly T[]): readonly T[] {
  if (!Array.isArray(list)) return list;
  const slim = list.map(slimWs);
  return slim.every((s, i) => s === list[i]) ? list : slim;
}

const entryKey = (e: unknown): string => (isObj(e) ? str(e.promptId) + '#' + (Number(e.vi) || 0) : '');

export function mergeEntries(mine: unknown, theirs: unknown): unknown[] {
  const a = capEntries(Array.isArray(mine) ? mine : []);
  const b = capEntries(Array.isArray(theirs) ? theirs : []);
  if (!b.length) return a;
  if (!a.length) return b;
  const by = new Map<string, unknown>();
  for (const e of a) by.set(entryKey(e), e);
  for (const e of b) {
    const k = entryKey(e);
    const cur = by.get(k);
    if (cur === undefined || atOf(e) > atOf(cur)) by.set(k, e);
  }
  return capEntries([...by.values()].sort((x, y) => atOf(x) - atOf(y)));
}

export function mergeNode<T>(mine: T, theirs: unknown): T {
  if (!isObj(mine) || !isObj(theirs) || !isObj(mine.data) || !isObj(theirs.data)) return mine;
  if (!Array.isArray(theirs.data.result)) return mine;
  return { ...(mine as Obj), data: { ...mine.data, result: mergeEntries(mine.data.result, theirs.data.result) } } as T;
}

export function mergeWs<T>(mine: T, theirs: unknown): T {
  if (!isObj(mine) || !isObj(theirs) || !Array.isArray(mine.nodes) || !Array.isArray(theirs.nodes)) return mine;
  const by = new Map((theirs.nodes as unknown[]).filter(isObj).map((n) => [str(n.id), n] as const));
  return {
    ...(mine as Obj),
    nodes: (mine.nodes as unknown[]).map((n) => (isObj(n) && by.has(str(n.id)) ? mergeNode(n, by.get(str(n.id))) : n)),
  } as T;
}

export function mergeWsList<T>(mine: readonly T[], theirs: readonly unknown[]): T[] {
  const by = new Map((theirs ?? []).filter(isObj).map((w) => [str(w.id), w] as const));
  return (mine ?? []).map((w) => (isObj(w) && by.has(str(w.id)) ? mergeWs(w, by.get(str(w.id))) : w));
}

export interface ThumbRef {
  idb: string;
  url: string;
}

export function resultThumbRefs(boards: readonly unknown[]): ThumbRef[] {
  const out: ThumbRef[] = [];
  const seen = new Set<string>();
  for (const ws of boards ?? [])
    for (const n of isObj(ws) && Array.isArray(ws.nodes) ? ws.nodes : [])
      for (const e of isObj(n) && isObj(n.data) && Array.isArray(n.data.result) ? n.data.result : [])
        for (const it of isObj(e) && Array.isArray(e.items) ? e.items : []) {
          if (!isObj(it) || !str(it.idb) || !str(it.url) || it.data || seen.has(str(it.url))) continue;
          seen.add(str(it.url));
          out.push({ idb: str(it.idb), url: str(it.url) });
        }
  return out;
}

export function warmThumbs(
  boards: readonly unknown[],
  isCached: (url: string) => boolean,
  load: (idb: string, url: string) => unknown,
): number {
  let n = 0;
  for (const r of resultThumbRefs(boards))
    if (!isCached(r.url)) {
      n++;
      try {
        void load(r.idb, r.url);
      } catch {
        /* one thumbnail must not stop the others */
      }
    }
  return n;
}

export const QVUGenerationResults = Object.freeze({
  MAX_ENTRIES,
  ITEM_KEYS,
  ENTRY_KEYS,
  slimItem,
  slimEntry,
  slimNode,
  slimWs,
  slimList,
  mergeEntries,
  mergeNode,
  mergeWs,
  mergeWsList,
  resultThumbRefs,
  warmThumbs,
});

const ERR_TABLE: readonly [RegExp, string, string][] = [
  [/手动结束/, 'cancelled', '已结束'],
  [/结果未知|已停止等待/, 'unknown', '结果未知'],
  [/insufficient|quota|balance|credit|limit|429|额度|余额|资源|耗尽|扣费|充值/, 'quota', '资源/额度'],
  [
    /econnrefused|enotfound|fetch failed|timeout|abort|network|socket|etimedout|econnreset|连接|超时|无法连接|网络/,
    'conn',
    '连接',
  ],
  [/unauthor|401|403|api.?key|token|密钥|无效.*key|没有.*key/, 'auth', '密钥'],
  [/500|502|503|server error|内部错误|bad gateway/, 'srv', '服务商'],
];

export function classifyErr(message: unknown): { cls: string; tag: string } {
  const m = str(message).toLowerCase();
  for (const [re, cls, tag] of ERR_TABLE) if (re.test(m)) return { cls, tag };
  return { cls: 'other', tag: '其他' };
}

export function apiErrorMessage(e: unknown): string {
  if (e instanceof Error && e.message) return e.message;
  if (isObj(e) && typeof e.message === 'string' && e.message) return e.message;
  if (e === undefined || e === null || e === '') return '生成失败';
  return typeof e === 'string' ? e : String(e);
}

export function deriveGenerationRunStatus(c: {
  total?: number;
  completed?: number;
  failed?: number;
  cancelled?: boolean;
  error?: unknown;
}): string {
  const total = Number(c.total) || 0;
  const completed = Number(c.completed) || 0;
  const failed = Number(c.failed) || 0;
  if (c.cancelled) return 'cancelled';
  if (c.error && completed === 0) return 'failed';
  if (!total || completed + failed < total) return 'running';
  if (failed && completed) return 'partial-failed';
  if (failed) return 'failed';
  return 'completed';
}
