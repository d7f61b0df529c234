/**
 * One generation request: the hard timer, fail-over across the service's
 * addresses, and the check of the answer. It never rejects: every failure is
 * a failed result item.
 */
import { QVUCrashLog } from '../runtime/crashLog';
import { request, type FetchError } from '../runtime/fetch';
import { redactText } from '../runtime/redact';
import type { ConfigRecord } from './config';
import { isObj, str, type Obj } from './configShape';
import {
  allowedServiceUrl,
  ADDRESS_REFUSED,
  answerError,
  classifyHttpStatus,
  bodyMessage,
  isServiceError,
  serviceError,
  type JsonAnswer,
  type ServiceError,
} from './endpoint';
import { assembleGeneration, requestFor, sendWithQualityLadder, type GeneratePayload } from './generationEndpoint';
import { GEN_HARD_TIMEOUT_MIN, GEN_HARD_TIMEOUT_MS, GEN_TIMEOUT_MS, type ResultItem } from './results';
import { secretValues } from './secrets';
import { PICTURE_TEXTS, type PictureBlobRead } from '../images/pictureAnswer';
import { readResponseOffThread } from '../images/pictureRead';

export const HARD_TIMEOUT_TEXT =
  '已停止等待（' +
  '超过 ' +
  GEN_HARD_TIMEOUT_MIN +
  ' 分钟' +
  '）：结果未知，服务商可能已生成；是否重试由你决定（重试有重复计费风险）';
export const B64_ANSWER_TEXT =
  '上游返回了 Base64，而不是 URL；已拒绝保存，请检查模型或渠道是否支持 response_format=url';
export const NO_URL_TEXT = '上游未返回有效图片 URL；已拒绝保存';
export const PICTURE_STORE_FAILED = '图片写入本地存储失败（空间不足或隐私模式）；已拒绝保存';

/** Stores a picture's bytes once in the image store; its key, or "" when it could not be stored. */
export type PictureStore = (blob: Blob) => Promise<string>;
let pictureStore: PictureStore | null = null;
/** The page's wiring hands in the image store. */
export function plugPictureStore(fn: PictureStore | null): void {
  pictureStore = fn;
}

/** An answer of a service that sends the picture itself: read off the page thread, the base64 text gone. */
interface PictureAnswer extends JsonAnswer {
  picture?: PictureBlobRead | null;
}

export interface GenerateOptions {
  signal?: AbortSignal | null;
  softTimeout?: boolean;
  onSoftTimeout?: () => void;
  /** Stores a base64 picture; the plugged image store by default. */
  storePicture?: PictureStore;
  /** For tests: shorter timers. */
  hardTimeoutMs?: number;
  softTimeoutMs?: number;
}

const SOFT_TEXTS: Record<string, [string, string]> = {
  cancelled: ['生成已取消', 'cancel'],
  timeout: ['请求超时：浏览器已停止等待，服务商结果未知', 'timeout'],
  network: ['网络连接中断', 'network'],
};

/** An exchange that only tells when the soft time-out passes; the caller's signal alone ends it. */
function softExchange(onSoft: (() => void) | undefined, softMs: number, picture = false) {
  return async (
    url: string,
    init: RequestInit,
    _timeoutMs: number,
    secrets: readonly string[] = [],
    signal?: AbortSignal | null,
  ): Promise<PictureAnswer> => {
    if (!allowedServiceUrl(url)) throw serviceError(ADDRESS_REFUSED, 'param', undefined, secrets);
    try {
      const res = await request(url, {
        init,
        signal,
        timeoutMs: softMs,
        abortOnTimeout: false,
        onSoftTimeout: () => onSoft?.(),
      });
      // A picture answer is tens of megabytes of base64: parsed and decoded off the page thread.
      if (picture && res.ok) {
        const read = await readResponseOffThread(res, signal);
        return { ok: true, status: res.status, body: read.body, picture: read.picture };
      }
      const text = await res.text();
      let body: unknown = null;
      try {
        body = text ? JSON.parse(text) : null;
      } catch {
        body = null;
      }
      return { ok: res.ok, status: res.status, body };
    } catch (e) {
      const type = signal?.aborted ? 'cancelled' : ((e as FetchError)?.qvuType ?? 'network');
      const [text, t] = SOFT_TEXTS[type] ?? SOFT_TEXTS.network;
      throw serviceError(text, t as ServiceError['qvuType'], undefined, secrets);
    }
  };
}

const shouldRetryNextAddress = (e: unknown): boolean =>
  isServiceError(e) && (e.qvuType === 'server' || e.qvuType === 'limit' || e.qvuType === 'network');

const SIZE_RE = /^\s*(\d+)\s*[x×]\s*(\d+)\s*$/i;

function checkSize(model: string, size: string, w: number, h: number): void {
  const m = SIZE_RE.exec(size);
  if (m && w > 0 && h > 0) {
    const W = Number(m[1]);
    const H = Number(m[2]);
    if (w < 0.9 * W || h < 0.9 * H)
      QVUCrashLog.record('size-smaller', {
        scope: 'generate',
        message: '上游返回尺寸小于请求：' + model + ' 请求 ' + W + 'x' + H + ' → 实际 ' + w + 'x' + h,
        extra: { requested: W + 'x' + H, got: w + 'x' + h },
      });
  }
}

/**
 * The answer of a service set to send pictures: the decoded picture stored
 * once in the image store, the item referring to it by key with no address.
 * An address answer is still taken as one.
 */
async function checkPictureAnswer(
  a: PictureAnswer,
  secrets: readonly string[],
  model: string,
  size: string,
  store: PictureStore | null,
): Promise<ResultItem[]> {
  const pic = a.picture;
  if (!a.ok) return checkAnswer(a, secrets, model, size);
  if (!pic) {
    const body = a.body as Obj | null;
    const first = isObj(body) && Array.isArray(body.data) ? body.data[0] : undefined;
    const raw = isObj(first) ? first.url : undefined;
    // No picture text: an address is still a picture, an empty answer keeps its own message.
    if ((typeof raw === 'string' && /^https?:\/\//i.test(raw.trim())) || (isObj(body) && first === undefined))
      return checkAnswer(a, secrets, model, size);
    throw serviceError(isObj(body) ? PICTURE_TEXTS.none : PICTURE_TEXTS.badJson, 'param', undefined, secrets);
  }
  if (!pic.ok) throw serviceError(pic.error, 'param', undefined, secrets);
  if (!store) throw serviceError(PICTURE_STORE_FAILED, 'param', undefined, secrets);
  const key = await store(pic.blob).catch(() => '');
  if (!key) throw serviceError(PICTURE_STORE_FAILED, 'param', undefined, secrets);
  const { width: w, height: h } = pic.info;
  checkSize(model, size, w, h);
  return [{ ok: true, url: '', idb: key, width: w, height: h }];
}

function checkAnswer(a: JsonAnswer, secrets: readonly string[], model: string, size: string): ResultItem[] {
  const body = a.body as Obj | null;
  const first = isObj(body) && Array.isArray(body.data) ? body.data[0] : undefined;
  if (!a.ok || !isObj(body) || first === undefined) {
    if (a.ok) throw serviceError(bodyMessage(body) || 'HTTP 请求失败', classifyHttpStatus(a.status), a.status, secrets);
    throw answerError(a, secrets);
  }
  const raw = isObj(first) ? first.url : undefined;
  const url = typeof raw === 'string' ? raw.trim() : '';
  if (!/^https?:\/\//i.test(url)) {
    const b64 = isObj(first) && ('b64_json' in first || 'data' in first);
    throw serviceError(b64 ? B64_ANSWER_TEXT : NO_URL_TEXT, 'param', undefined, secrets);
  }
  const w = isObj(first) && typeof first.width === 'number' ? first.width : 0;
  const h = isObj(first) && typeof first.height === 'number' ? first.height : 0;
  checkSize(model, size, w, h);
  return [{ ok: true, url, width: w, height: h }];
}

/** The `generate` operation: result items, never a rejection. */
export async function generate(
  cfg: ConfigRecord,
  payload: GeneratePayload,
  opts: GenerateOptions = {},
): Promise<ResultItem[]> {
  const secrets = secretValues(cfg);
  const ctrl = new AbortController();
  let hardFired = false;
  const hard = setTimeout(() => {
    hardFired = true;
    ctrl.abort();
  }, opts.hardTimeoutMs ?? GEN_HARD_TIMEOUT_MS);
  const forward = () => ctrl.abort();
  if (opts.signal?.aborted) ctrl.abort();
  opts.signal?.addEventListener('abort', forward, { once: true });
  const hardError = () => serviceError(HARD_TIMEOUT_TEXT, 'unknown', undefined, secrets);
  try {
    const asm = assembleGeneration(cfg, payload);
    const addrs = asm.service.addrs.length ? asm.service.addrs : [''];
    let last: unknown = null;
    for (const [n, addr] of addrs.entries()) {
      try {
        const { url, headers } = requestFor(addr, asm.service);
        const { answer } = await sendWithQualityLadder(url, headers, asm.body, {
          serviceId: str(asm.service.provider.id),
          model: asm.model,
          timeoutMs: opts.softTimeoutMs ?? GEN_TIMEOUT_MS,
          secrets,
          signal: ctrl.signal,
          exchange: softExchange(opts.onSoftTimeout, opts.softTimeoutMs ?? GEN_TIMEOUT_MS, asm.picture),
        });
        if (hardFired) throw hardError();
        if (asm.picture) {
          const items = await checkPictureAnswer(
            answer,
            secrets,
            asm.model,
            str(asm.body.size),
            opts.storePicture ?? pictureStore,
          );
          if (hardFired) throw hardError();
          return items;
        }
        return checkAnswer(answer, secrets, asm.model, str(asm.body.size));
      } catch (e) {
        last = e;
        if (hardFired || opts.signal?.aborted) break;
        if (!(shouldRetryNextAddress(e) && n < addrs.length - 1)) break;
      }
    }
    throw last ?? serviceError('请求失败', 'unknown', undefined, secrets);
  } catch (e) {
    if (hardFired) return [{ ok: false, error: HARD_TIMEOUT_TEXT, errorType: 'unknown' }];
    if (opts.signal?.aborted) return [{ ok: false, error: '生成已取消', errorType: 'cancelled' }];
    const message = redactText(e instanceof Error ? e.message : String(e), secrets);
    const item: ResultItem = { ok: false, error: message || '生成失败' };
    // A request the browser stopped waiting for may still have been made at the service.
    if (isServiceError(e) && e.qvuType === 'timeout') item.errorType = 'unknown';
    else if (isServiceError(e)) item.errorType = e.qvuType;
    return [item];
  } finally {
    clearTimeout(hard);
    opts.signal?.removeEventListener('abort', forward);
  }
}
