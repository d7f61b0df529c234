/** The page's generic error answer, shown in notices and returned by page operations. */

export interface PageErrorResult {
  ok: false;
  code: string;
  message: string;
  retryable: boolean;
  cause?: string;
}

export function pageError(code?: string, message?: string, retryable = false, cause?: string): PageErrorResult {
  const r: PageErrorResult = {
    ok: false,
    code: code || 'unknown',
    message: message || '操作失败',
    retryable: !!retryable,
  };
  if (cause !== undefined) r.cause = cause;
  return r;
}

function field(e: unknown, name: string): unknown {
  return e && typeof e === 'object' ? (e as Record<string, unknown>)[name] : undefined;
}

const str = (v: unknown): string => (typeof v === 'string' ? v : '');

/** Turns anything caught into the error answer; an answer that already is one is kept. */
export function pageErrorFrom(e: unknown, fallbackCode?: string): PageErrorResult {
  if (field(e, 'ok') === false && str(field(e, 'code')) && str(field(e, 'message'))) return e as PageErrorResult;
  const name = str(field(e, 'name'));
  const code = name === 'AbortError' ? 'cancelled' : str(field(e, 'qvuType')) || fallbackCode || 'unknown';
  const message = str(field(e, 'message')) || str(field(e, 'error')) || (typeof e === 'string' ? e : '') || '操作失败';
  return pageError(code, message, code === 'network' || code === 'timeout', name || undefined);
}
