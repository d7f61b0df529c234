import { describe, expect, it } from 'vitest';
import {
  allowedServiceUrl,
  applyAuthQuery,
  bodyMessage,
  buildAuthHeaders,
  classifyHttpStatus,
  joinEndpoint,
} from './endpoint';

describe('service calls', () => {
  it.each([
    [401, 'auth'],
    [403, 'permission'],
    [400, 'param'],
    [422, 'param'],
    [408, 'unknown'],
    [499, 'unknown'],
    [429, 'limit'],
    [500, 'server'],
    [503, 'server'],
    [404, 'unknown'],
  ])('status %i is %s', (status, type) => {
    expect(classifyHttpStatus(status)).toBe(type);
  });

  it.each([
    [{ type: 'bearer' }, 'k', { Authorization: 'Bearer k' }],
    [null, 'k', { Authorization: 'Bearer k' }],
    [{ type: 'header' }, 'k', { 'x-api-key': 'k' }],
    [{ type: 'header', headerName: 'api-key' }, 'k', { 'api-key': 'k' }],
    [{ type: 'query' }, 'k', { Authorization: 'Bearer k' }],
    [{ type: 'none' }, 'k', {}],
    [{ type: 'bearer' }, '', {}],
  ])('auth %j sends headers %j', (auth, key, headers) => {
    expect(buildAuthHeaders(auth, key)).toEqual(headers);
  });

  it.each([
    ['https://x/v1/models', { type: 'query' }, 'a b', 'https://x/v1/models?key=a%20b'],
    ['https://x/v1/models?x=1', { type: 'query', queryName: 'token' }, 'k', 'https://x/v1/models?x=1&token=k'],
    ['https://x/v1/models?key=old&x=1', { type: 'query' }, 'new', 'https://x/v1/models?key=new&x=1'],
    ['https://x/v1/models', { type: 'bearer' }, 'k', 'https://x/v1/models'],
  ])('query auth on %s', (url, auth, key, out) => {
    expect(applyAuthQuery(url, auth, key)).toBe(out);
  });

  it.each([
    ['https://x/v1', '', 'https://x/v1/images/generations'],
    ['https://x/v1/', 'models', 'https://x/v1/models'],
    ['https://x/v1', 'https://other/gen', 'https://other/gen'],
  ])('joins %s and %s', (base, path, out) => {
    expect(joinEndpoint(base, path)).toBe(out);
  });

  it.each([
    [{ error: 'bad' }, 'bad'],
    [{ error: { message: 'quota' } }, 'quota'],
    [{ error: { code: 1 } }, '{"code":1}'],
    [{ message: 'm' }, 'm'],
    [null, ''],
  ])('message of %j', (body, text) => {
    expect(bodyMessage(body)).toBe(text);
  });

  it.each([
    ['https://api.example.com/v1', true],
    ['http://127.0.0.1:8080/v1', true],
    ['http://localhost:3000/v1', true],
    ['http://api.example.com/v1', false],
    ['http://127.0.0.1.evil.com/v1', false],
    ['ftp://x', false],
    ['/v1/models', false],
  ])('%s may be called: %s', (url, ok) => {
    expect(allowedServiceUrl(url)).toBe(ok);
  });
});
