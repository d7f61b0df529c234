/**
 * QVUGalleryQuery: filtering, ordering, paging and the column layout the
 * gallery view draws. Plain functions over records; no storage.
 */
export interface QueryRecord {
  name: string;
  label?: string;
  mtime?: number;
  w?: number;
  h?: number;
  [k: string]: unknown;
}

const DAY_MS = 86_400_000;
const GAP = 8;

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function normalizeText(v: unknown): string {
  return typeof v === 'string' ? v.trim().toLowerCase() : '';
}

/** The span a range word covers; 0 means no time filter. */
export function rangeMilliseconds(range: unknown): number {
  switch (range) {
    case 'today':
      return DAY_MS;
    case '7d':
      return 7 * DAY_MS;
    case '30d':
      return 30 * DAY_MS;
    default:
      return 0;
  }
}

export function filterOutputs<R extends QueryRecord>(
  records: readonly R[],
  opts: { query?: unknown; range?: unknown; now?: number } = {},
): R[] {
  const q = normalizeText(opts.query);
  const span = rangeMilliseconds(opts.range);
  const now = opts.now ?? Date.now();
  return records.filter((r) => {
    if (!r || typeof r.name !== 'string') return false;
    if (q && !(r.name + ' ' + (typeof r.label === 'string' ? r.label : '')).toLowerCase().includes(q)) return false;
    return !span || now - num(r.mtime) <= span;
  });
}

export function sortOutputs<R extends QueryRecord>(records: readonly R[]): R[] {
  return records.slice().sort((a, b) => num(b.mtime) - num(a.mtime));
}

export function paginateOutputs<R>(records: readonly R[], limit: unknown): R[] {
  const n = typeof limit === 'number' && Number.isFinite(limit) ? Math.floor(limit) : 0;
  return n > 0 ? records.slice(0, n) : records.slice();
}

export interface Buckets<R> {
  buckets: R[][];
  colW: number;
}

/** Masonry columns: each record goes to the shortest column, the first one on ties. */
export function bucketOutputs<R extends QueryRecord>(
  records: readonly R[],
  opts: { width?: number; tile?: number } = {},
): Buckets<R> {
  const width = num(opts.width) > 0 ? num(opts.width) : 300;
  const tile = num(opts.tile) > 0 ? num(opts.tile) : 130;
  const cols = Math.max(1, Math.floor((width + GAP) / (tile + GAP)));
  const colW = (width - GAP * (cols - 1)) / cols;
  const buckets: R[][] = Array.from({ length: cols }, () => []);
  const heights = new Array<number>(cols).fill(0);
  for (const r of records) {
    let at = 0;
    for (let i = 1; i < cols; i++) if (heights[i] < heights[at]) at = i;
    buckets[at].push(r);
    const w = num(r.w);
    const h = num(r.h);
    heights[at] += colW * (w > 0 && h > 0 ? h / w : 1) + GAP;
  }
  return { buckets, colW };
}

export interface QueryOptions {
  query?: unknown;
  range?: unknown;
  limit?: unknown;
  now?: number;
  width?: number;
  tile?: number;
}

export function queryOutputs<R extends QueryRecord>(records: readonly R[], opts: QueryOptions = {}) {
  const filtered = sortOutputs(filterOutputs(Array.isArray(records) ? records : [], opts));
  const visible = paginateOutputs(filtered, opts.limit);
  return {
    filtered,
    visible,
    total: filtered.length,
    columns: bucketOutputs(visible, { width: opts.width, tile: opts.tile }),
  };
}

export const QVUGalleryQuery = Object.freeze({
  normalizeText,
  rangeMilliseconds,
  filterOutputs,
  sortOutputs,
  paginateOutputs,
  bucketOutputs,
  queryOutputs,
});
