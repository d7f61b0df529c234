/**
 * The start-up storage check, run once when the main view first appears.
 * Answers a summary for the canvas bar and the diagnostics; never throws.
 */
import { pageError, type PageErrorResult } from '../runtime/errorResult';
import { QVURuntimeMetrics } from '../runtime/metrics';
import { browserIndexedDB } from './idb';
import { key } from '../lib/keys';

export interface StorageCheck {
  ok: boolean;
  localStorage: boolean;
  indexedDB: boolean;
  bytes: number;
  issues: PageErrorResult[];
}

interface Domain {
  status?: unknown;
  error?: unknown;
  degraded?: unknown;
}

export interface StorageCheckDeps {
  /** The storage-health module's check, when that module is present. */
  health?: (() => Promise<Record<string, unknown>> | Record<string, unknown>) | null;
  runtime: {
    rawSet(k: string, v: unknown): boolean;
    rawGet(k: string, d?: unknown): unknown;
    remove(k: string): boolean;
    bytes(): number;
  };
  fileStore: boolean;
  hasIndexedDB?: () => boolean;
  raiseFailure?: () => void;
}

export const QUOTA_WARN_BYTES = 4_194_304;
const PROBE = key('__qvu_health__');
const DEGRADED = new Set(['degraded', 'unavailable', 'blocked']);

const issue = (message: string, cause?: string): PageErrorResult => pageError('storage', message, false, cause);

export function sizeText(bytes: number): string {
  return bytes >= 1_048_576 ? `${(bytes / 1_048_576).toFixed(1)} MB` : `${Math.round(bytes / 1024)} KB`;
}

function fromHealth(snap: Record<string, unknown>, bytes: number): StorageCheck {
  const issues: PageErrorResult[] = [];
  let ok = true;
  for (const [name, v] of Object.entries(snap)) {
    if (!v || typeof v !== 'object' || Array.isArray(v)) continue;
    const d = v as Domain;
    if (!('status' in d)) continue;
    if (d.degraded === true || DEGRADED.has(String(d.status))) ok = false;
    if (typeof d.error === 'string' && d.error) issues.push(issue(d.error, name));
  }
  const healthy = (k: string) => (snap[k] as Domain | undefined)?.status === 'healthy';
  return { ok, localStorage: healthy('localStorage'), indexedDB: healthy('indexedDB'), bytes, issues };
}

export async function checkStorageAtStart(deps: StorageCheckDeps): Promise<StorageCheck> {
  try {
    const bytes = deps.runtime.bytes();
    let result: StorageCheck;
    if (deps.health) {
      result = fromHealth(await deps.health(), bytes);
    } else {
      const issues: PageErrorResult[] = [];
      const wrote = deps.runtime.rawSet(PROBE, '1');
      const local = wrote && deps.runtime.rawGet(PROBE, null) === '1';
      deps.runtime.remove(PROBE);
      if (!local) issues.push(issue('localStorage 不可写入'));
      const idb = (deps.hasIndexedDB ?? (() => browserIndexedDB() !== null))();
      if (!idb) issues.push(issue('IndexedDB 不可用'));
      result = { ok: local && idb, localStorage: local, indexedDB: idb, bytes, issues };
    }
    if (!deps.fileStore && bytes > QUOTA_WARN_BYTES) {
      result.issues.push(
        issue(`本地存储空间将满（localStorage 已用 ${sizeText(bytes)} / 约5MB），建议导出备份后清理图库/不用的画布`),
      );
    }
    return result;
  } catch (e) {
    try {
      (deps.raiseFailure ?? (() => QVURuntimeMetrics.add('storageFailureCount')))();
    } catch {
      // counted best effort
    }
    return {
      ok: false,
      localStorage: false,
      indexedDB: false,
      bytes: 0,
      issues: [issue('存储检查失败', e instanceof Error ? e.message : undefined)],
    };
  }
}

/** The canvas bar text for a failed check, or null when there is nothing to show. */
export function storageCheckBar(check: StorageCheck): string | null {
  return check.ok ? null : '存储检查异常：' + check.issues.map((i) => i.message).join('；');
}
