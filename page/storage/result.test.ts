import { describe, expect, it } from 'vitest';
import { QVUStorageResult as R } from './result';

describe('storage results', () => {
  it('error() keeps known categories and fills defaults', () => {
    expect(R.error('quota', 'full', 'x', true)).toEqual({
      category: 'quota',
      code: 'full',
      message: 'x',
      retryable: true,
    });
    expect(R.error('bogus')).toEqual({
      category: 'unknown',
      code: 'storage-error',
      message: '存储操作失败',
      retryable: false,
    });
    expect(R.categories).toEqual([
      'validation',
      'unsupported',
      'quota',
      'unavailable',
      'conflict',
      'network',
      'timeout',
      'permission',
      'unknown',
    ]);
  });

  it('ok() and fail() build the record and merge extra fields', () => {
    expect(R.ok(5, { changed: true })).toEqual({ ok: true, value: 5, degraded: false, error: null, changed: true });
    const f = R.fail(R.error('quota'), { degraded: true, count: 2 });
    expect(f).toMatchObject({ ok: false, value: null, degraded: true, count: 2, error: { category: 'quota' } });
    expect(R.fail(R.error('quota')).degraded).toBe(false);
  });

  it.each([
    ['a plain text', 'boom', 'boom'],
    ['an Error', new Error('bad'), 'bad'],
  ])('fail() wraps %s without a category as unknown', (_n, err, message) => {
    expect(R.fail(err).error).toEqual({ category: 'unknown', code: 'storage-error', message, retryable: false });
  });

  it.each([
    [
      Object.assign(new Error('full'), { name: 'QuotaExceededError' }),
      'unavailable',
      { category: 'quota', code: 'QuotaExceededError', message: 'full', retryable: false },
    ],
    [new TypeError('t'), 'network', { category: 'network', code: 'TypeError', message: 't', retryable: true }],
    [new Error('x'), 'timeout', { category: 'timeout', code: 'Error', message: 'x', retryable: true }],
    [new Error('x'), 'nonsense', { category: 'unknown', code: 'Error', message: 'x', retryable: false }],
    ['plain', undefined, { category: 'unknown', code: 'storage-error', message: 'plain', retryable: false }],
    [null, 'quota', { category: 'quota', code: 'storage-error', message: '存储操作失败', retryable: false }],
  ])('from(%s, %s)', (e, fallback, expected) => {
    expect(R.from(e, fallback)).toEqual(expected);
  });
});
