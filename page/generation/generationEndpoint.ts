/**
 * A generation request on the wire: its body from a payload, the URL and
 * headers for one address, and the quality downgrade when a service refuses
 * the quality it was sent.
 */
import { QVUCrashLog } from '../runtime/crashLog';
import { answersWithPicture, AUTH_TYPES, B64_FORMAT, isObj, str, type Obj } from './configShape';
import type { ConfigRecord } from './config';
import {
  applyAuthQuery,
  buildAuthHeaders,
  DEFAULT_PATH,
  exchangeJson,
  joinEndpoint,
  normalizeAuth,
  serviceError,
  type JsonAnswer,
} from './endpoint';
import { buildGenerationBody, resolveKind, type RequestKind } from './requestShape';
import { modelSupportsQuality, resolveGenService, type ResolvedService } from './resolve';
import { lowerQuality, normalizeQuality } from './sizePolicy';

export const REF_UNSUPPORTED = '参考图格式不支持；仅允许公网 URL 或本地图片 Base64';
export const QUALITY_REJECTED_TEXT = '该渠道拒绝了 quality 参数，已按「自动」发送；可在设置里取消勾选以免每次白试';

// Pairs of service id and model that refused a quality: until the page reloads.
const qualityRejected = new Set<string>();
const pairKey = (serviceId: unknown, model: unknown) => str(serviceId) + '|' + str(model);
export const isQualityRejected = (serviceId: unknown, model: unknown): boolean =>
  qualityRejected.has(pairKey(serviceId, model));
/** For tests: a fresh page. */
export const forgetQualityRejections = (): void => qualityRejected.clear();

export interface GenerationHook {
  beforeRequest?: (body: Obj, info: { model: string; providerId: string; imageCount: number }) => unknown;
}

export interface GeneratePayload {
  prompt?: unknown;
  model?: unknown;
  size?: unknown;
  ratio?: unknown;
  res?: unknown;
  sizeMode?: unknown;
  providerId?: unknown;
  keyGroupId?: unknown;
  quality?: unknown;
  refs?: unknown;
  watermark?: unknown;
}

export interface AssembledRequest {
  service: ResolvedService;
  kind: RequestKind;
  body: Obj;
  model: string;
  quality: string;
  imageCount: number;
  capped: boolean;
  /** The service answers with the picture itself (base64), not its address. */
  picture: boolean;
}

/**
 * The `response_format` a request to a service carries: "url" unless the
 * service is set to answer with the picture itself; then "b64_json", except
 * for the GPT image models, which always answer base64 and refuse the
 * parameter, so none is sent ("" here). The "custom" family sends its
 * template as it stands either way.
 */
export function responseFormatFor(provider: unknown, kind: RequestKind, model: string): string {
  if (!answersWithPicture(provider)) return 'url';
  if (kind === 'openai' && /^gpt-image/i.test(model.trim())) return '';
  return B64_FORMAT;
}

const REF_VALUE_RE = /^(https?:\/\/|data:image\/[^;,]+;base64,)/i;

export function assembleGeneration(
  cfg: ConfigRecord,
  payload: GeneratePayload,
  hooks: readonly GenerationHook[] = [],
): AssembledRequest {
  const service = resolveGenService(cfg, payload.providerId, payload.keyGroupId);
  const refs = (Array.isArray(payload.refs) ? payload.refs : []).filter((r) => isObj(r) && !!r.value) as Obj[];
  const values = refs.map((r) => r.value);
  if (values.some((v) => typeof v !== 'string' || !REF_VALUE_RE.test(v.trim())))
    throw serviceError(REF_UNSUPPORTED, 'param');
  const model = str(payload.model);
  const provider = service.provider;
  const models = Array.isArray(provider.models) ? provider.models : [];
  const entry = models.find((m) => isObj(m) && m.name === model) as Obj | undefined;
  const kind = resolveKind(model, provider.kind, provider.modelRules, entry?.kind);
  const responseFormat = responseFormatFor(provider, kind, model);
  const built = buildGenerationBody({
    kind,
    model,
    prompt: payload.prompt,
    n: 1,
    size: payload.size,
    ratio: payload.ratio,
    res: payload.res,
    sizeMode: payload.sizeMode,
    responseFormat,
    template: isObj(provider.requestShape) ? provider.requestShape.body : undefined,
    watermark: payload.watermark,
  });
  let body = built.body;
  const q = normalizeQuality(payload.quality);
  let quality = 'auto';
  if (
    kind === 'openai' &&
    q !== 'auto' &&
    modelSupportsQuality(provider, model) &&
    !isQualityRejected(provider.id, model)
  ) {
    body.quality = q;
    quality = q;
  }
  if (values.length === 1) body.image = values[0];
  else if (values.length > 1) body.image = values;
  for (const h of hooks) {
    if (typeof h?.beforeRequest !== 'function') continue;
    try {
      const extra = h.beforeRequest(body, { model, providerId: str(provider.id), imageCount: values.length });
      if (isObj(extra)) body = { ...body, ...extra };
    } catch {
      // A plugin's fault never stops a generation.
    }
  }
  const size = str(body.size);
  console.info('[qvu] generation submit', {
    endpoint: DEFAULT_PATH,
    model,
    size,
    imageCount: values.length,
    responseFormat: responseFormat || 'none',
  });
  QVUCrashLog.breadcrumb('gen-submit', `${model} ${size} q=${quality} imgs=${values.length}`);
  return {
    service,
    kind,
    body,
    model,
    quality,
    imageCount: values.length,
    capped: built.capped,
    picture: answersWithPicture(provider),
  };
}

/** URL and headers of the request for one of the service's addresses. */
export function requestFor(addr: string, service: ResolvedService): { url: string; headers: Record<string, string> } {
  const key = service.key.value;
  return {
    url: applyAuthQuery(joinEndpoint(addr, service.genPath), service.auth, key),
    headers: buildAuthHeaders(service.auth, key, { 'Content-Type': 'application/json' }),
  };
}

export interface LadderOptions {
  serviceId: string;
  model: string;
  timeoutMs: number;
  secrets?: readonly string[];
  signal?: AbortSignal | null;
  /** Every body actually sent, in order. */
  onSend?: (body: Obj) => void;
  /** The exchange to send with; the bounded one by default. */
  exchange?: typeof exchangeJson;
}

const refusesParams = (a: JsonAnswer) => a.status === 400 || a.status === 422;

/**
 * A 400 or 422 to a body with `quality` walks the quality down its ladder
 * ("max", "xhigh", "high"), then drops it and records the refusal so later
 * requests for this service and model leave it out from the start.
 */
export async function sendWithQualityLadder(
  url: string,
  headers: Record<string, string>,
  body: Obj,
  opts: LadderOptions,
): Promise<{ answer: JsonAnswer; body: Obj }> {
  let current = { ...body };
  const send = async () => {
    opts.onSend?.(current);
    return (opts.exchange ?? exchangeJson)(
      url,
      { method: 'POST', headers, body: JSON.stringify(current) },
      opts.timeoutMs,
      opts.secrets,
      opts.signal,
    );
  };
  let answer = await send();
  const refusedQuality = () => refusesParams(answer) && 'quality' in current;
  // One step down, then without quality: at most three sends to an address (each may be billed).
  const lower = lowerQuality(current.quality);
  if (refusedQuality() && lower) {
    current = { ...current, quality: lower };
    answer = await send();
  }
  if (!refusedQuality()) return { answer, body: current };
  qualityRejected.add(pairKey(opts.serviceId, opts.model));
  const { quality: _dropped, ...rest } = current;
  current = rest;
  answer = await send();
  return { answer, body: current };
}

export const QVUGenerationEndpoint = Object.freeze({
  AUTH_TYPES,
  DEFAULT_PATH,
  joinEndpoint,
  normalizeAuth,
  buildAuthHeaders,
  applyAuthQuery,
});
