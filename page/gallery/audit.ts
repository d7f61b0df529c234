/**
 * QVUGalleryAudit: which gallery records still have their pictures on this
 * machine, for the diagnostics. Presence is judged by the file store's own
 * audit where it offers one, else by the image-store key set.
 */
import { isRec } from '../lib/guards';
import { ORIG_PREFIX, THUMB_PREFIX } from './records';

export const STATES = Object.freeze({ orig: 'orig', thumb: 'thumb', lost: 'lost' } as const);
export type AuditState = keyof typeof STATES;
export const LABELS: Readonly<Record<AuditState, string>> = Object.freeze({
  orig: '原图 OK',
  thumb: '仅缩略图',
  lost: '全丢',
});
export const REASONS = Object.freeze({
  orig: '原图已落盘',
  fileMissing: '原图文件缺失（登记还在，磁盘没有）',
  keyMissing: '原图键未登记（生成后没有写入 out_orig_）',
  thumbOnly: '原图未落盘（只有 320px 缩略图）',
  lost: '原图和缩略图都不在本地（只剩远程 URL）',
});

interface AuditRecord {
  name: string;
  idb?: unknown;
  origIdb?: unknown;
  orig?: unknown;
  [k: string]: unknown;
}

/** One row of the file store's own audit. */
export interface FileAuditRow {
  origPath?: string;
  origExists?: boolean;
  thumbExists?: boolean;
}
export interface FileAudit {
  dir?: string;
  files?: string[];
  rows?: Record<string, FileAuditRow>;
}

export interface AuditRow {
  name: string;
  state: AuditState;
  label: string;
  reason: string;
  path?: string;
}

const str = (v: unknown): string => (typeof v === 'string' ? v : '');

/** A record's state from the presence facts. */
export function classify(
  rec: AuditRecord,
  facts: { origPresent: boolean; thumbPresent: boolean; origRegistered: boolean; path?: string },
): AuditRow {
  const row = (state: AuditState, reason: string): AuditRow => ({
    name: rec.name,
    state,
    label: LABELS[state],
    reason,
    ...(facts.path ? { path: facts.path } : {}),
  });
  if (facts.origPresent) return row('orig', REASONS.orig);
  if (facts.thumbPresent) {
    if (facts.path) return row('thumb', REASONS.fileMissing);
    if (!facts.origRegistered) return row('thumb', REASONS.keyMissing);
    return row('thumb', REASONS.thumbOnly);
  }
  return row('lost', REASONS.lost);
}

export function summarize(rows: readonly AuditRow[], index: readonly AuditRecord[] = []) {
  const s = { total: rows.length, orig: 0, thumb: 0, lost: 0, pending: 0 };
  for (const r of rows) s[r.state]++;
  s.pending = index.filter((r) => r && r.orig === 'pending').length;
  return s;
}

// ---- writes of originals in this session ----
let okWrites = 0;
let failWrites = 0;
const reasons = new Map<string, number>();

export function noteWrite(key: string, ok: boolean, error?: unknown): void {
  if (typeof key !== 'string' || !key.startsWith(ORIG_PREFIX)) return;
  if (ok) {
    okWrites++;
    return;
  }
  failWrites++;
  const text = (error instanceof Error ? error.message : typeof error === 'string' ? error : '') || '未知原因';
  const r = text.slice(0, 120);
  reasons.set(r, (reasons.get(r) ?? 0) + 1);
}

export function stats() {
  return {
    ok: okWrites,
    fail: failWrites,
    reasons: [...reasons.entries()].map(([reason, count]) => ({ reason, count })).sort((a, b) => b.count - a.count),
  };
}

export function resetSession(): void {
  okWrites = 0;
  failWrites = 0;
  reasons.clear();
}

export interface AuditInput {
  index?: readonly unknown[];
  storageFile?: { galleryAudit?: () => Promise<FileAudit> | FileAudit } | null;
  idbKeys?: Iterable<string> | null;
  now?: number;
}

export type AuditResult = Awaited<ReturnType<typeof run>>;

export async function run(input: AuditInput = {}) {
  const index = (Array.isArray(input.index) ? input.index : []).filter(
    (r): r is AuditRecord => isRec(r) && typeof r.name === 'string',
  );
  let error = '';
  let file: FileAudit | null = null;
  if (input.storageFile && typeof input.storageFile.galleryAudit === 'function') {
    try {
      file = (await input.storageFile.galleryAudit()) ?? null;
    } catch (e) {
      error = e instanceof Error ? e.message : String(e);
    }
  }
  const keys = new Set(input.idbKeys ?? []);
  const rows: AuditRow[] = index.map((r) => {
    const origRegistered = !!str(r.origIdb);
    if (file) {
      const fr = file.rows?.[r.name] ?? {};
      return classify(r, {
        origPresent: fr.origExists === true,
        thumbPresent: fr.thumbExists === true,
        origRegistered,
        path: fr.origPath && fr.origExists !== true ? fr.origPath : undefined,
      });
    }
    return classify(r, {
      origPresent: keys.has(ORIG_PREFIX + r.name) || (origRegistered && keys.has(str(r.origIdb))),
      thumbPresent: keys.has(THUMB_PREFIX + r.name) || (!!str(r.idb) && keys.has(str(r.idb))),
      origRegistered,
    });
  });
  let orphans: string[] = [];
  if (file) {
    const referenced = new Set(
      Object.values(file.rows ?? {})
        .map((x) => x.origPath ?? '')
        .filter(Boolean),
    );
    orphans = (file.files ?? []).filter((f) => !referenced.has(f));
  }
  return {
    at: input.now ?? Date.now(),
    dir: file?.dir ?? '',
    desktop: !!file,
    error,
    summary: summarize(rows, index),
    rows,
    orphans,
    session: stats(),
  };
}

const pad = (n: number) => String(n).padStart(2, '0');
const timeText = (ms: number) => {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
};

/** The text shown in the diagnostics. */
export function report(r: AuditResult): string {
  const s = r.summary;
  const lines = [
    '图库落盘自检 ' + timeText(r.at),
    '资料目录：' + (r.dir || '—'),
    '索引 ' + s.total + ' 条：原图 OK ' + s.orig + ' / 仅缩略图 ' + s.thumb + ' / 全丢 ' + s.lost,
    r.desktop
      ? '磁盘上未被索引引用的原图：' + r.orphans.length + ' 个'
      : '未读取磁盘文件（浏览器环境或资料目录未就绪），判定依据仅为 IDB 键集合' + (r.error ? '：' + r.error : ''),
    '本次会话原图写入：成功 ' + r.session.ok + ' / 失败 ' + r.session.fail,
    ...r.session.reasons.slice(0, 5).map((x) => '  · 失败原因 ×' + x.count + '：' + x.reason),
    '',
    '明细（前 20 条）：',
  ];
  if (!r.rows.length) lines.push('  （图库索引为空）');
  for (const row of r.rows.slice(0, 20))
    lines.push('  [' + row.label + '] ' + row.name + ' — ' + row.reason + (row.path ? ' · ' + row.path : ''));
  return lines.join('\n');
}

export const QVUGalleryAudit = Object.freeze({
  STATES,
  LABELS,
  classify,
  summarize,
  run,
  report,
  noteWrite,
  stats,
  resetSession,
});
