/**
 * QVUStorageResult: the one record every result-returning store answers.
 * Callers branch on `ok` and read `error.category`; nothing here throws.
 */

export const STORAGE_CATEGORIES = [
  'validation',
  'unsupported',
  'quota',
  'unavailable',
  'conflict',
  'network',
  'timeout',
  'permission',
  'unknown',
] as const;

export type StorageCategory = (typeof STORAGE_CATEGORIES)[number];

export interface StorageError {
  category: StorageCategory;
  code: string;
  message: string;
  retryable: boolean;
}

export interface StorageResult<T = unknown> {
  ok: boolean;
  value: T | null;
  degraded: boolean;
  error: StorageError | null;
  [extra: string]: unknown;
}

export type Extra = Record<string, unknown> | null | undefined;

const DEFAULT_CODE = 'storage-error';
const DEFAULT_MESSAGE = '存储操作失败';

function isCategory(c: unknown): c is StorageCategory {
  return typeof c === 'string' && (STORAGE_CATEGORIES as readonly string[]).includes(c);
}

function text(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

export function storageError(category?: unknown, code?: unknown, message?: unknown, retryable?: unknown): StorageError {
  return {
    category: isCategory(category) ? category : 'unknown',
    code: text(code) || DEFAULT_CODE,
    message: text(message) || DEFAULT_MESSAGE,
    retryable: retryable === true,
  };
}

export function okResult<T>(value: T, extra?: Extra): StorageResult<T> {
  return { ok: true, value, degraded: false, error: null, ...(extra ?? {}) };
}

function errorMessageOf(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string')
    return (e as { message: string }).message;
  try {
    return e == null ? '' : String(e);
  } catch {
    return '';
  }
}

export function failResult<T = never>(error: unknown, extra?: Extra): StorageResult<T> {
  const rec = error && typeof error === 'object' ? (error as Record<string, unknown>) : null;
  const err =
    rec && 'category' in rec
      ? storageError(rec.category, rec.code, rec.message, rec.retryable)
      : storageError('unknown', DEFAULT_CODE, errorMessageOf(error), false);
  return { ok: false, value: null, degraded: extra?.degraded === true, error: err, ...(extra ?? {}) };
}

/** Classifies a caught exception; quota is recognised whatever the fallback says. */
export function errorFromException(e: unknown, fallback?: unknown): StorageError {
  const ex = e && typeof e === 'object' ? (e as { name?: unknown; message?: unknown }) : null;
  const name = ex && typeof ex.name === 'string' ? ex.name : '';
  const category: StorageCategory =
    name === 'QuotaExceededError' ? 'quota' : isCategory(fallback) ? fallback : 'unknown';
  return {
    category,
    code: name || DEFAULT_CODE,
    message: errorMessageOf(e) || DEFAULT_MESSAGE,
    retryable: category === 'network' || category === 'timeout',
  };
}

export const QVUStorageResult = Object.freeze({
  categories: STORAGE_CATEGORIES,
  error: storageError,
  ok: okResult,
  fail: failResult,
  from: errorFromException,
});
