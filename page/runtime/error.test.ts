import { describe, expect, it } from 'vitest';
import { QVURuntimeError as E } from './error';
import { pageErrorFrom } from './errorResult';

const named = (name: string, extra: object = {}) => Object.assign(new Error('m'), { name }, extra);

describe('runtime error records', () => {
  it('create fills defaults from the category', () => {
    const r = E.create({ category: 'quota', timestamp: 1_000 });
    expect(r).toMatchObject({
      category: 'quota',
      code: 'runtime-error',
      message: '本地存储空间不足',
      userMessage: '本地存储空间不足',
      retryable: false,
      operation: '',
      source: 'runtime',
      timestamp: 1_000,
    });
    expect(r.traceId).toMatch(/^qvu-rs-[0-9a-z]{6}$/);
    expect(r).not.toHaveProperty('details');
    expect(E.create({ category: 'weird' }).category).toBe('unknown');
  });

  it.each([
    ['network', true],
    ['timeout', true],
    ['unavailable', true],
    ['conflict', true],
    ['quota', false],
    ['cancelled', false],
  ])('%s is retryable: %s', (category, retryable) => {
    expect(E.create({ category }).retryable).toBe(retryable);
    expect(E.canRetry({ category })).toBe(retryable);
  });

  it.each([
    ['AbortError', named('AbortError'), undefined, 'cancelled'],
    ['QuotaExceededError', named('QuotaExceededError'), undefined, 'quota'],
    ['TimeoutError', named('TimeoutError'), undefined, 'timeout'],
    ['401', { status: 401 }, 'generation', 'permission'],
    ['403 on the response', { response: { status: 403 } }, undefined, 'permission'],
    ['408', { status: 408 }, undefined, 'timeout'],
    ['504', { status: 504 }, undefined, 'timeout'],
    ['409', { status: 409 }, undefined, 'conflict'],
    ['502', { status: 502 }, undefined, 'network'],
    ['429 without a category', { status: 429 }, undefined, 'unknown'],
    ['429 with a category', { status: 429 }, 'generation', 'generation'],
    ['a failed fetch', new TypeError('Failed to fetch'), undefined, 'network'],
    ['a TypeError with a category', new TypeError('x'), 'validation', 'validation'],
    ['a plain error', new Error('x'), undefined, 'unknown'],
  ])('from(%s) is %s', (_n, e, category, expected) => {
    expect(E.from(e, { category }).category).toBe(expected);
  });

  it('from keeps only plain detail members, adding status and name', () => {
    const r = E.from(Object.assign(new Error('boom'), { status: 500 }), {
      details: { runId: 'r1', body: { prompt: 'secret' }, attempt: 2 },
    });
    expect(r.details).toEqual({ runId: 'r1', attempt: 2, status: 500, name: 'Error' });
    expect(r.message).toBe('boom');
    expect(E.is(r)).toBe(true);
    expect(E.is({ category: 'nope', code: 'x' })).toBe(false);
    expect(E.serialize({ ...r, details: { ...r.details, extra: 'x' } }).details).toEqual(r.details);
    expect(E.userMessage({ category: 'timeout' })).toBe('请求超时');
  });
});

describe('page error result', () => {
  it.each([
    ['an abort', named('AbortError'), undefined, { code: 'cancelled', retryable: false, cause: 'AbortError' }],
    [
      'a network-layer error',
      Object.assign(new Error('m'), { qvuType: 'timeout' }),
      undefined,
      { code: 'timeout', retryable: true },
    ],
    ['a plain error with a fallback', new Error('m'), 'network', { code: 'network', retryable: true, message: 'm' }],
    ['nothing useful', {}, undefined, { code: 'unknown', message: '操作失败', retryable: false }],
    ['an error-bearing record', { error: 'e' }, undefined, { message: 'e' }],
  ])('from %s', (_n, e, fallback, expected) => {
    expect(pageErrorFrom(e, fallback)).toMatchObject({ ok: false, ...expected });
  });

  it('keeps a result that already is an error answer', () => {
    const r = { ok: false, code: 'x', message: 'y', retryable: true };
    expect(pageErrorFrom(r)).toBe(r);
  });
});
