/**
 * QVUProviderPing: reachability of service addresses. Any HTTP answer counts
 * (a 404 from /models still proves the address is there); a service without
 * CORS headers is tried once more in opaque mode.
 */
import { normalizeEndpointBase } from './configShape';
import { ADDRESS_REFUSED, allowedServiceUrl } from './endpoint';

export const PING_TIMEOUT_MS = 6000;
export const MAX_PING_URLS = 10;

export interface PingResult {
  url: string;
  ok: boolean;
  ms: number;
  status?: number;
  cors?: boolean;
  error?: string;
}

export interface PingOptions {
  timeoutMs?: number;
  fetch?: (url: string, init?: RequestInit) => Promise<Response>;
  now?: () => number;
}

export function modelsUrlOf(address: unknown, normalize: (u: unknown) => string = normalizeEndpointBase): string {
  const base = normalize(address).replace(/\/+$/, '');
  return base ? base + '/models' : '';
}

const timeoutText = (ms: number) => `超时（${ms}ms）`;

async function attempt(
  url: string,
  mode: RequestMode,
  timeoutMs: number,
  doFetch: NonNullable<PingOptions['fetch']>,
): Promise<{ res?: Response; error?: unknown; timedOut: boolean }> {
  const ctrl = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    ctrl.abort();
  }, timeoutMs);
  try {
    const res = await doFetch(url, { method: 'GET', mode, cache: 'no-store', signal: ctrl.signal });
    return { res, timedOut };
  } catch (error) {
    return { error, timedOut };
  } finally {
    clearTimeout(timer);
  }
}

export async function pingOne(address: unknown, options: PingOptions = {}): Promise<PingResult> {
  const url = String(address ?? '');
  const now = options.now ?? (() => performance.now());
  const timeoutMs = options.timeoutMs ?? PING_TIMEOUT_MS;
  const doFetch = options.fetch ?? ((u: string, i?: RequestInit) => globalThis.fetch(u, i));
  try {
    const target = modelsUrlOf(address);
    if (!target) return { url, ok: false, ms: 0, error: '地址为空' };
    if (!allowedServiceUrl(target)) return { url, ok: false, ms: 0, error: ADDRESS_REFUSED };
    let t0 = now();
    const first = await attempt(target, 'cors', timeoutMs, doFetch);
    if (first.res) return { url, ok: true, ms: Math.round(now() - t0), status: first.res.status, cors: true };
    if (first.timedOut) return { url, ok: false, ms: Math.round(now() - t0), error: timeoutText(timeoutMs) };
    t0 = now();
    const second = await attempt(target, 'no-cors', timeoutMs, doFetch);
    const ms = Math.round(now() - t0);
    if (second.res) return { url, ok: true, ms, status: 0, cors: false };
    if (second.timedOut) return { url, ok: false, ms, error: timeoutText(timeoutMs) };
    const msg = second.error instanceof Error ? second.error.message : String(second.error);
    return { url, ok: false, ms, error: msg.slice(0, 80) };
  } catch (e) {
    return { url, ok: false, ms: 0, error: e instanceof Error ? e.message : String(e) };
  }
}

export async function pingAll(addresses: unknown, options: PingOptions = {}): Promise<PingResult[]> {
  const list = (Array.isArray(addresses) ? addresses : []).slice(0, MAX_PING_URLS);
  const results = await Promise.all(
    list.map((u) =>
      pingOne(u, options).catch((e: unknown) => ({ url: String(u), ok: false, ms: 0, error: String(e) })),
    ),
  );
  return results.sort((a, b) => a.ms - b.ms);
}

export const QVUProviderPing = Object.freeze({ pingOne, pingAll, modelsUrlOf, PING_TIMEOUT_MS });
