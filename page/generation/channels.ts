/** The network operations of the channels: prompt polish, LLM channel test and the model list. */
import { normalizeEndpointBase, str, trimmed, type LlmChannel } from './configShape';
import type { ConfigRecord } from './config';
import {
  answerError,
  applyAuthQuery,
  bodyMessage,
  buildAuthHeaders,
  classifyHttpStatus,
  exchangeJson,
  isServiceError,
  joinEndpoint,
  serviceError,
  type ServiceError,
} from './endpoint';
import { addressList, resolveGenService } from './resolve';
import { secretValues } from './secrets';

export const LLM_TIMEOUT_MS = 60_000;
export const LLM_TEST_TIMEOUT_MS = 20_000;
export const LLM_MODEL_TEST_TIMEOUT_MS = 30_000;
export const MODELS_TIMEOUT_MS = 20_000;

const json = (key: string) => ({ 'Content-Type': 'application/json', Authorization: 'Bearer ' + key });

function channelModel(ch: LlmChannel): string {
  return ch.defaultModel || ch.models.find((m) => m.default)?.name || ch.models[0]?.name || '';
}

export async function llmPolish(cfg: ConfigRecord, req: { prompt?: unknown; instruction?: unknown; model?: unknown }) {
  const secrets = secretValues(cfg);
  const section = cfg.llm;
  const channels = section.providers;
  if (!channels.length) throw serviceError('未配置 LLM 渠道（设置 → LLM 服务）', 'param');
  const instruction = trimmed(req?.instruction) || trimmed(section.defaultInstruction);
  const prompt = trimmed(req?.prompt);
  const first = channels.find((c) => c.id === section.defaultProviderId) ?? channels[0];
  const order = [first, ...channels.filter((c) => c !== first)];
  let remembered: ServiceError | null = null;
  for (const [n, ch] of order.entries()) {
    const key = ch.keys.find((k) => k.value) ?? ch.keys[0];
    const addrs = addressList(ch.baseUrl, ch.fallbacks);
    if (!addrs.length) {
      remembered ??= serviceError(`渠道「${ch.name}」未配置地址`, 'param');
      continue;
    }
    if (!key?.value) {
      remembered ??= serviceError(`渠道「${ch.name}」未配置 Key`, 'auth');
      continue;
    }
    const model = (n === 0 && trimmed(req?.model)) || channelModel(ch) || 'gpt-4o-mini';
    for (const addr of addrs) {
      try {
        const a = await exchangeJson(
          addr + '/chat/completions',
          {
            method: 'POST',
            headers: json(key.value),
            body: JSON.stringify({
              model,
              messages: [
                { role: 'system', content: instruction },
                { role: 'user', content: prompt },
              ],
              max_tokens: 1024,
            }),
          },
          LLM_TIMEOUT_MS,
          secrets,
        );
        if (!a.ok) throw answerError(a, secrets);
        const body = a.body as { choices?: { message?: { content?: unknown } }[] } | null;
        return { text: str(body?.choices?.[0]?.message?.content) };
      } catch (e) {
        const err = isServiceError(e) ? e : serviceError(String(e), 'unknown', undefined, secrets);
        if (err.qvuType === 'param' || err.qvuType === 'auth' || err.qvuType === 'limit') throw err;
        remembered = err;
      }
    }
  }
  throw remembered ?? serviceError('润色失败：所有渠道/地址均不可用', 'unknown');
}

export interface LlmTestResult {
  url: string;
  ok: boolean;
  ms: number;
  models?: number;
  error?: string;
}

export async function llmTest(
  cfg: ConfigRecord,
  req: { providerId?: unknown; keyId?: unknown; model?: unknown; mode?: unknown },
  now: () => number = () => performance.now(),
) {
  const secrets = secretValues(cfg);
  const channels = cfg.llm.providers;
  const ch = channels.find((c) => c.id === str(req?.providerId)) ?? channels[0];
  if (!ch) throw serviceError('渠道不存在', 'param');
  const key = ch.keys.find((k) => k.id === str(req?.keyId)) ?? ch.keys.find((k) => k.value) ?? ch.keys[0];
  if (!key?.value) throw serviceError('该渠道未配置 Key', 'auth');
  const addrs = addressList(ch.baseUrl, ch.fallbacks);
  if (!addrs.length) throw serviceError('该渠道未填 Base URL / 备用地址', 'param');
  const model = trimmed(req?.model) || channelModel(ch);
  const all = req?.mode === 'all';
  const results: LlmTestResult[] = [];
  for (const url of all ? addrs : addrs.slice(0, 1)) {
    const t0 = now();
    try {
      const a = await exchangeJson(
        url + '/models',
        { method: 'GET', headers: { Authorization: 'Bearer ' + key.value } },
        LLM_TEST_TIMEOUT_MS,
        secrets,
      );
      const ms = Math.round(now() - t0);
      const data = (a.body as { data?: unknown } | null)?.data;
      if (a.ok && Array.isArray(data)) results.push({ url, ok: true, ms, models: data.length });
      else {
        const body = a.body as { error?: { message?: unknown; type?: unknown }; message?: unknown } | null;
        const text =
          str(body?.error?.message) ||
          str(body?.error?.type) ||
          str(body?.message) ||
          `HTTP ${a.status}（${classifyHttpStatus(a.status)}）`;
        results.push({ url, ok: false, ms, error: serviceError(text, 'unknown', undefined, secrets).message });
      }
    } catch (e) {
      results.push({ url, ok: false, ms: Math.round(now() - t0), error: (e as Error).message });
    }
  }
  let modelTest: { tested: boolean; error?: string } | null = null;
  if (model && !all) {
    try {
      const a = await exchangeJson(
        addrs[0] + '/chat/completions',
        {
          method: 'POST',
          headers: json(key.value),
          body: JSON.stringify({ model, messages: [{ role: 'user', content: 'ping' }], max_tokens: 1 }),
        },
        LLM_MODEL_TEST_TIMEOUT_MS,
        secrets,
      );
      modelTest = a.ok ? { tested: true } : { tested: false, error: answerError(a, secrets).message };
    } catch (e) {
      modelTest = { tested: false, error: (e as Error).message };
    }
  }
  return { ok: results.some((r) => r.ok), results, model, modelTest };
}

export async function listModels(cfg: ConfigRecord, req: { providerId?: unknown; keyGroupId?: unknown }) {
  const secrets = secretValues(cfg);
  const svc = resolveGenService(cfg, req?.providerId, req?.keyGroupId);
  const url = applyAuthQuery(joinEndpoint(normalizeEndpointBase(svc.baseUrl), '/models'), svc.auth, svc.key.value);
  const a = await exchangeJson(
    url,
    { method: 'GET', headers: buildAuthHeaders(svc.auth, svc.key.value) },
    MODELS_TIMEOUT_MS,
    secrets,
  );
  const data = (a.body as { data?: unknown } | null)?.data;
  if (!a.ok || !Array.isArray(data)) {
    const msg = bodyMessage(a.body) || `HTTP ${a.status}`;
    throw serviceError('获取模型失败：' + msg, classifyHttpStatus(a.status), a.status, secrets);
  }
  const models = data
    .map((m) =>
      m && typeof m === 'object' ? str((m as { id?: unknown }).id) || str((m as { name?: unknown }).name) : '',
    )
    .filter(Boolean);
  return { models };
}
