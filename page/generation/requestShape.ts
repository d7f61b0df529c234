/**
 * The body a generation request sends, by request family. The "custom"
 * family's template is data: variables are substituted as text into its
 * strings, nothing in it is ever run.
 */
import { isObj, str, trimmed, UNSAFE_KEYS, type Obj } from './configShape';

export const KINDS = Object.freeze(['openai', 'gemini', 'doubao', 'custom'] as const);
export type RequestKind = (typeof KINDS)[number];
export const DEFAULT_RULES = Object.freeze([
  Object.freeze({ match: '^gemini.*image|nano-?banana', kind: 'gemini' }),
  Object.freeze({ match: '^doubao|seedream|即梦', kind: 'doubao' }),
]);
export const K_TIERS = Object.freeze(['1K', '2K', '3K', '4K'] as const);
export const SIZE_MODES = Object.freeze(['auto', 'pixel', 'k'] as const);

/** Starting template the settings offer for the "custom" family. */
export const DEFAULT_TEMPLATE = Object.freeze({
  model: '$model',
  prompt: '$prompt',
  image_config: Object.freeze({ image_size: '$res_k', aspect_ratio: '$ratio' }),
});

const isKind = (k: unknown): k is RequestKind => (KINDS as readonly unknown[]).includes(k);

export function ratioToken(ratio: unknown): string {
  const m = /^(\d{1,4})\s*[:x×/]\s*(\d{1,4})$/.exec(trimmed(ratio));
  return m ? `${Number(m[1])}x${Number(m[2])}` : '';
}

export function kTier(res: unknown): string {
  const t = trimmed(res).toUpperCase();
  return (K_TIERS as readonly string[]).includes(t) ? t : '';
}

export const kToken = (res: unknown): string => kTier(res).toLowerCase();

export function maxKTierForModel(model: unknown): string {
  const m = str(model).toLowerCase();
  if (m.startsWith('doubao-seedream-3-0') || m.startsWith('seedream-3-0')) return '2K';
  if (m.startsWith('doubao-seedream-5-0')) return '3K';
  return '4K';
}

const rank = (t: string) => (K_TIERS as readonly string[]).indexOf(t) + 1;

export function clampKTier(res: unknown, model: unknown): { res: string; capped: boolean } {
  const t = kTier(res);
  if (!t) return { res: '', capped: false };
  const max = maxKTierForModel(model);
  return rank(t) <= rank(max) ? { res: t, capped: false } : { res: max, capped: true };
}

export interface ModelRule {
  match: string;
  kind: string;
}

export function resolveKind(model: unknown, serviceKind?: unknown, rules?: unknown, modelKind?: unknown): RequestKind {
  if (isKind(modelKind)) return modelKind;
  if (isKind(serviceKind)) return serviceKind;
  const list = Array.isArray(rules) && rules.length ? rules : DEFAULT_RULES;
  const name = str(model);
  for (const r of list) {
    if (!isObj(r) || typeof r.match !== 'string') continue;
    let re: RegExp;
    try {
      re = new RegExp(r.match, 'i');
    } catch {
      continue;
    }
    if (re.test(name)) return isKind(r.kind) ? r.kind : 'openai';
  }
  return 'openai';
}

export type TemplateVars = Record<string, string | number | null | undefined>;

const VAR_RE = /\$([A-Za-z_][A-Za-z0-9_]*)/g;

const WHOLE_RE = /^\$([A-Za-z_][A-Za-z0-9_]*)$/;

/**
 * Substitutes known `$name`s in every string of the template; a string that is
 * just one variable takes its value as it is (`"$n"` stays a number). Other
 * values are copied as they are.
 */
export function renderTemplate(template: unknown, vars: TemplateVars): unknown {
  const has = (k: string) => Object.prototype.hasOwnProperty.call(vars, k);
  const walk = (v: unknown): unknown => {
    if (typeof v === 'string') {
      const whole = WHOLE_RE.exec(v);
      if (whole && has(whole[1])) return vars[whole[1]] ?? '';
      return v.replace(VAR_RE, (text, name: string) => (has(name) ? String(vars[name] ?? '') : text));
    }
    if (Array.isArray(v)) return v.map(walk);
    if (isObj(v)) {
      const out: Obj = {};
      for (const [k, x] of Object.entries(v)) if (!UNSAFE_KEYS.has(k)) out[k] = walk(x);
      return out;
    }
    return v;
  };
  return walk(template);
}

export const TEMPLATE_NOT_OBJECT = '请求体模板必须是 JSON 对象（{ … }），未保存';
export const TEMPLATE_BAD_JSON = 'JSON 格式有误，暂未生效';

/** Reads a template the user typed: only a JSON object is taken. */
export function parseBodyTemplate(text: string): { ok: true; body: Obj } | { ok: false; error: string } {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return { ok: false, error: TEMPLATE_BAD_JSON };
  }
  return isObj(v) ? { ok: true, body: v } : { ok: false, error: TEMPLATE_NOT_OBJECT };
}

export interface BodyInput {
  kind?: unknown;
  model?: unknown;
  prompt?: unknown;
  n?: unknown;
  size?: unknown;
  ratio?: unknown;
  res?: unknown;
  sizeMode?: unknown;
  responseFormat?: unknown;
  template?: unknown;
  watermark?: unknown;
}

export interface BuiltBody {
  body: Obj;
  kind: RequestKind;
  capped: boolean;
  sizeMode: string;
  kTier: string;
  aspect: string;
}

const sizeModeOf = (m: unknown): string => ((SIZE_MODES as readonly unknown[]).includes(m) ? (m as string) : 'auto');

export function buildGenerationBody(input: BodyInput): BuiltBody {
  const kind: RequestKind = isKind(input.kind) ? input.kind : 'openai';
  const model = str(input.model);
  const prompt = str(input.prompt);
  const n = Math.max(1, Math.floor(Number(input.n)) || 1);
  const size = trimmed(input.size);
  const aspect = ratioToken(input.ratio);
  const mode = sizeModeOf(input.sizeMode);
  const { res, capped } = clampKTier(input.res, model);
  // "" sends no response_format at all (families that refuse the parameter).
  const response_format = input.responseFormat === '' ? '' : str(input.responseFormat) || 'url';
  const base: Obj = { model, prompt, n };
  if (response_format) base.response_format = response_format;
  const out = (body: Obj, sizeMode = mode, c = false): BuiltBody => ({
    body,
    kind,
    capped: c,
    sizeMode,
    kTier: res,
    aspect,
  });
  switch (kind) {
    case 'gemini': {
      if (aspect) base.size = aspect;
      const token = kToken(input.res);
      if (token && mode !== 'pixel') base.quality = token;
      return out(base);
    }
    case 'doubao': {
      base.watermark = input.watermark === true;
      const pixel = mode === 'pixel' || (mode === 'auto' && !!aspect && !!size);
      if (pixel && size) base.size = size;
      else if (res) base.size = res;
      return out(base, pixel ? 'pixel' : 'k', !(pixel && size) && capped);
    }
    case 'custom': {
      const [, w = '', h = ''] = /^(\d+)x(\d+)$/.exec(size) ?? [];
      // A service never given a template sends the one the settings start from.
      const rendered = renderTemplate(input.template ?? DEFAULT_TEMPLATE, {
        model,
        prompt,
        n,
        size,
        ratio: str(input.ratio),
        ratio_x: aspect,
        res,
        res_k: res.toLowerCase(),
        width: w,
        height: h,
      });
      const body = isObj(rendered) ? rendered : {};
      if (isObj(rendered)) {
        if (!('model' in body)) body.model = model;
        if (!('prompt' in body)) body.prompt = prompt;
      }
      return out(body, mode, capped);
    }
    default:
      if (size) base.size = size;
      return out(base);
  }
}

export const QVUGenerationRequestShape = Object.freeze({
  KINDS,
  DEFAULT_RULES,
  K_TIERS,
  SIZE_MODES,
  ratioToken,
  kTier,
  kToken,
  maxKTierForModel,
  clampKTier,
  resolveKind,
  renderTemplate,
  buildGenerationBody,
});
