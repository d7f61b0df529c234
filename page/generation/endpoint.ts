/**
 * How a service call is addressed and authenticated, how its failures are
 * typed, and the one JSON exchange every channel operation uses.
 */
import { request, type FetchError } from '../runtime/fetch';
import { redactText } from '../runtime/redact';
import { AUTH_TYPES, isObj, str, trimmed, type Obj } from './configShape';

export const DEFAULT_PATH = '/images/generations';

export type ServiceErrorType =
  'auth' | 'permission' | 'param' | 'limit' | 'server' | 'unknown' | 'network' | 'timeout' | 'cancel';

export function classifyHttpStatus(status: number): ServiceErrorType {
  if (status === 401) return 'auth';
  if (status === 403) return 'permission';
  if (status === 400 || status === 422) return 'param';
  if (status === 408 || status === 499) return 'unknown';
  if (status === 429) return 'limit';
  if (status >= 500) return 'server';
  return 'unknown';
}

export interface ServiceError extends Error {
  qvuType: ServiceErrorType;
  status?: number;
}

/** An error for the user: configured key values never reach its text. */
export function serviceError(
  message: string,
  type: ServiceErrorType,
  status?: number,
  secrets: readonly string[] = [],
): ServiceError {
  const e = new Error(redactText(message, secrets)) as ServiceError;
  e.qvuType = type;
  if (status !== undefined) e.status = status;
  return e;
}

export function joinEndpoint(base: string, path?: string): string {
  const p = trimmed(path) || DEFAULT_PATH;
  if (/^https?:\/\//i.test(p)) return p;
  return base.replace(/\/+$/, '') + (p.startsWith('/') ? p : '/' + p);
}

export interface Auth {
  type: string;
  headerName?: string;
  queryName?: string;
}

export function normalizeAuth(auth: unknown): Auth {
  const a = isObj(auth) ? auth : {};
  const type = trimmed(a.type).toLowerCase();
  if (!(AUTH_TYPES as readonly string[]).includes(type)) return { type: 'bearer' };
  if (type === 'header') return { type, headerName: trimmed(a.headerName) || 'x-api-key' };
  if (type === 'query') return { type, queryName: trimmed(a.queryName) || 'key' };
  return { type };
}

export function buildAuthHeaders(
  auth: unknown,
  key: string,
  extra: Record<string, string> = {},
): Record<string, string> {
  const a = normalizeAuth(auth);
  const out = { ...extra };
  if (a.type === 'none' || !key) return out;
  if (a.type === 'header') out[a.headerName!] = key;
  else out.Authorization = 'Bearer ' + key;
  return out;
}

export function applyAuthQuery(url: string, auth: unknown, key: string): string {
  const a = normalizeAuth(auth);
  if (a.type !== 'query' || !key) return url;
  const name = a.queryName!;
  const value = encodeURIComponent(key);
  const esc = name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const re = new RegExp(`([?&])${esc}=[^&#]*`);
  if (re.test(url)) return url.replace(re, (_m, sep: string) => `${sep}${name}=${value}`);
  const hash = url.indexOf('#');
  const head = hash >= 0 ? url.slice(0, hash) : url;
  const tail = hash >= 0 ? url.slice(hash) : '';
  return head + (head.includes('?') ? '&' : '?') + name + '=' + value + tail;
}

/** Text of a failed answer's body: `error` (text or object with a message), else `message`. */
export function bodyMessage(body: unknown): string {
  if (!isObj(body)) return '';
  const pick = (v: unknown): string => {
    if (typeof v === 'string') return v;
    if (isObj(v)) {
      if (typeof v.message === 'string' && v.message) return v.message;
      try {
        return JSON.stringify(v).slice(0, 200);
      } catch {
        return '';
      }
    }
    return '';
  };
  return pick(body.error) || pick(body.message);
}

const SERVICE_TEXTS: Record<string, [string, ServiceErrorType]> = {
  cancelled: ['生成已取消', 'cancel'],
  timeout: ['请求超时：浏览器已停止等待，服务商结果未知', 'timeout'],
  network: ['网络连接中断', 'network'],
};

export interface JsonAnswer {
  ok: boolean;
  status: number;
  body: unknown;
}

export const ADDRESS_REFUSED = '仅支持 https 地址或本机地址（http://127.0.0.1、http://localhost）';

/** https anywhere; plain http only on this machine (relays people run themselves). */
export function allowedServiceUrl(url: string): boolean {
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return false;
  }
  if (u.protocol === 'https:') return true;
  return u.protocol === 'http:' && (u.hostname === '127.0.0.1' || u.hostname === 'localhost');
}

/**
 * One exchange under a deadline that also covers reading the body (a
 * service that sends its headers and then stalls must still time out).
 */
export async function exchangeJson(
  url: string,
  init: RequestInit,
  timeoutMs: number,
  secrets: readonly string[] = [],
  signal?: AbortSignal | null,
): Promise<JsonAnswer> {
  if (!allowedServiceUrl(url)) throw serviceError(ADDRESS_REFUSED, 'param', undefined, secrets);
  const ctrl = new AbortController();
  const started = Date.now();
  try {
    const res = await request(url, { init: { ...init, signal: ctrl.signal }, signal, timeoutMs });
    const left = Math.max(1, timeoutMs - (Date.now() - started));
    let timer: ReturnType<typeof setTimeout> | undefined;
    const text = await Promise.race([
      res.text(),
      new Promise<never>((_r, reject) => {
        timer = setTimeout(() => {
          ctrl.abort();
          reject(Object.assign(new Error('timeout'), { qvuType: 'timeout' }));
        }, left);
      }),
    ]).finally(() => clearTimeout(timer));
    let body: unknown = null;
    try {
      body = text ? JSON.parse(text) : null;
    } catch {
      body = null;
    }
    return { ok: res.ok, status: res.status, body };
  } catch (e) {
    const [text, type] = SERVICE_TEXTS[(e as FetchError)?.qvuType] ?? SERVICE_TEXTS.network;
    throw serviceError(text, type, undefined, secrets);
  }
}

/** The failure an answer with a non-success status stands for. */
export function answerError(a: JsonAnswer, secrets: readonly string[], prefix = ''): ServiceError {
  const msg = bodyMessage(a.body) || 'HTTP 请求失败';
  return serviceError(prefix + msg, classifyHttpStatus(a.status), a.status, secrets);
}

export const isServiceError = (e: unknown): e is ServiceError =>
  e instanceof Error && typeof (e as unknown as Obj).qvuType === 'string';
export const errorText = (e: unknown): string => (e instanceof Error ? e.message : str(e) || String(e));
