/**
 * QVUStorageConfigShape: the pure shaping rules of the service configuration
 * (addresses, masks, merges, auth and model lists, the LLM section). Created
 * once with the request families and the built-in layer model.
 */
import { okResult, failResult, type StorageResult } from '../storage/result';

export const SERVICE_KINDS = ['openai', 'gemini', 'doubao', 'custom'] as const;
export type ServiceKind = (typeof SERVICE_KINDS)[number];
export const BUILTIN_LAYER_MODEL = 'doubao-seedream-5-0-pro-260628';
export const AUTH_TYPES = ['bearer', 'header', 'query', 'none'] as const;
export type AuthType = (typeof AUTH_TYPES)[number];

export type Json = null | boolean | number | string | Json[] | { [k: string]: Json };
export type Obj = Record<string, unknown>;

export const isObj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v);
export const str = (v: unknown): string => (typeof v === 'string' ? v : '');
export const trimmed = (v: unknown): string => str(v).trim();

/** Keys never copied from outside records: they would reach an object's prototype. */
export const UNSAFE_KEYS: ReadonlySet<string> = new Set(['__proto__', 'constructor', 'prototype']);

const ENDINGS = [
  '/chat/completions',
  '/chat/completion',
  '/completions',
  '/models',
  '/images/generations',
  '/images/edits',
  '/images/edit',
  '/images/generation',
];

/** Reduces a pasted full endpoint to its base address. */
export function normalizeEndpointBase(url: unknown): string {
  let s = str(url).trim();
  if (!s) return '';
  s = s.replace(/\/+$/, '');
  for (;;) {
    const low = s.toLowerCase();
    const end = ENDINGS.find((e) => low.endsWith(e));
    if (!end) return s;
    s = s.slice(0, s.length - end.length).replace(/\/+$/, '');
  }
}

export function wClone<T>(v: T): T {
  if (v === undefined) return v;
  return JSON.parse(JSON.stringify(v)) as T;
}

export function mergeDeep<T = unknown>(base: unknown, overlay: unknown): T {
  if (overlay === undefined || overlay === null) return wClone(base) as T;
  if (!isObj(base)) return wClone(overlay) as T;
  if (!isObj(overlay)) return wClone(base) as T;
  const out = wClone(base) as Obj;
  for (const k of Object.keys(overlay)) {
    if (UNSAFE_KEYS.has(k)) continue;
    const o = overlay[k];
    out[k] = isObj(out[k]) && isObj(o) ? mergeDeep(out[k], o) : wClone(o);
  }
  return out as T;
}

export const BULLET = '•';

export function wMask(value: unknown): string {
  const s = str(value);
  if (!s) return '';
  if (s.length <= 8) return '••••' + s.slice(-2);
  return s.slice(0, 3) + '••••' + s.slice(-4);
}

/** A service that answers with the picture itself stores this as its `responseFormat`. */
export const B64_FORMAT = 'b64_json';

/** Whether a service record asks for pictures as base64 data. */
export const answersWithPicture = (p: unknown): boolean => isObj(p) && p.responseFormat === B64_FORMAT;

export interface ServiceAuth {
  type: AuthType;
  headerName?: string;
  queryName?: string;
}

export interface ImageModel {
  name: string;
  visible: boolean;
  source: 'builtin' | 'custom';
  supportsQuality?: boolean;
  kind?: ServiceKind;
}

export interface LlmKey {
  id: string;
  name: string;
  value: string;
}
export interface LlmChannel {
  id: string;
  name: string;
  baseUrl: string;
  fallbacks: string[];
  keys: LlmKey[];
  models: { name: string; default: boolean }[];
  defaultModel: string;
}
export interface LlmSection {
  providers: LlmChannel[];
  defaultProviderId: string;
  defaultInstruction: string;
}

export const DERIVED_FIELDS: ReadonlySet<string> = new Set([
  'masked',
  'filled',
  'qwenName',
  'configured',
  'hasPassword',
]);

export interface ConfigShapeDeps {
  W_SHAPE_KINDS: readonly string[];
  BUILTIN_LAYER_MODEL: string;
}

export interface ConfigShape {
  normalizeEndpointBase: typeof normalizeEndpointBase;
  wClone: typeof wClone;
  mergeDeep: typeof mergeDeep;
  wMask: typeof wMask;
  wShapeAuth(auth: unknown): ServiceAuth | null;
  wShapeProviderFields(p: unknown): Obj;
  wNormalizeImageModels(list: unknown): ImageModel[];
  wNormalizeLayerModels(list: unknown): ImageModel[];
  wMigrateLlm(llm: unknown): LlmSection;
  storageResult<T>(ok: boolean, value: T, error?: unknown): StorageResult<T>;
  wStripDerived<T>(rec: T): T;
}

function nameCut(v: unknown): string {
  return trimmed(v).slice(0, 64);
}

/** A channel id that no other channel in the list has and that is not reused after deletions. */
export function freshChannelId(taken: Iterable<string>): string {
  const used = new Set(taken);
  for (;;) {
    const id = 'l' + Date.now().toString(36) + Math.random().toString(36).slice(2, 6);
    if (!used.has(id)) return id;
  }
}

function create(deps: Partial<ConfigShapeDeps> | null | undefined): ConfigShape {
  const kinds = deps?.W_SHAPE_KINDS;
  if (!Array.isArray(kinds)) throw new Error('QVUStorageConfigShape 缺少注入依赖: W_SHAPE_KINDS（数组）');
  const builtin = deps?.BUILTIN_LAYER_MODEL;
  if (typeof builtin !== 'string' || !builtin)
    throw new Error('QVUStorageConfigShape 缺少注入依赖: BUILTIN_LAYER_MODEL（非空字符串）');
  const kindSet = new Set<string>(kinds);
  const validKind = (k: unknown): k is ServiceKind => typeof k === 'string' && kindSet.has(k);

  function wShapeAuth(auth: unknown): ServiceAuth | null {
    if (!isObj(auth)) return null;
    const type = trimmed(auth.type).toLowerCase();
    if (!(AUTH_TYPES as readonly string[]).includes(type)) return null;
    const out: ServiceAuth = { type: type as AuthType };
    if (type === 'header' && nameCut(auth.headerName)) out.headerName = nameCut(auth.headerName);
    if (type === 'query' && nameCut(auth.queryName)) out.queryName = nameCut(auth.queryName);
    return out;
  }

  function wShapeProviderFields(p: unknown): Obj {
    const out: Obj = {};
    if (!isObj(p)) return out;
    if (validKind(p.kind)) out.kind = p.kind;
    const auth = wShapeAuth(p.auth);
    if (auth) out.auth = auth;
    if (isObj(p.requestShape) && isObj(p.requestShape.body)) out.requestShape = { body: wClone(p.requestShape.body) };
    // Absent means picture addresses, as every service stored before the field existed.
    if (p.responseFormat === B64_FORMAT) out.responseFormat = B64_FORMAT;
    if (Array.isArray(p.modelRules)) {
      const rules = p.modelRules
        .filter((r) => isObj(r) && typeof r.match === 'string' && r.match !== '' && validKind(r.kind))
        .slice(0, 20)
        .map((r) => ({ match: (r as Obj).match as string, kind: (r as Obj).kind as ServiceKind }));
      if (rules.length) out.modelRules = rules;
    }
    return out;
  }

  function wNormalizeImageModels(list: unknown): ImageModel[] {
    if (!Array.isArray(list)) return [];
    const seen = new Set<string>();
    const out: ImageModel[] = [];
    for (const raw of list) {
      const m: Obj = typeof raw === 'string' ? { name: raw } : isObj(raw) ? raw : {};
      const name = trimmed(m.name);
      if (!name || seen.has(name.toLowerCase())) continue;
      seen.add(name.toLowerCase());
      const builtinSource = m.source === 'builtin' || m.builtin === true || m.custom === false;
      const entry: ImageModel = { name, visible: m.visible !== false, source: builtinSource ? 'builtin' : 'custom' };
      if (typeof m.supportsQuality === 'boolean') entry.supportsQuality = m.supportsQuality;
      if (validKind(m.kind)) entry.kind = m.kind;
      out.push(entry);
    }
    return out;
  }

  function wNormalizeLayerModels(list: unknown): ImageModel[] {
    const all = [{ name: builtin, source: 'builtin' }, ...(Array.isArray(list) ? list : [])];
    return wNormalizeImageModels(all).map((m) => (m.source === 'builtin' ? { ...m, visible: true } : m));
  }

  function llmModels(list: unknown): { name: string; default: boolean }[] {
    if (!Array.isArray(list)) return [];
    const out: { name: string; default: boolean }[] = [];
    for (const raw of list) {
      const m: Obj = typeof raw === 'string' ? { name: raw } : isObj(raw) ? raw : {};
      const name = trimmed(m.name);
      if (name) out.push({ name, default: m.default === true });
    }
    return out;
  }

  function addresses(v: unknown): string[] {
    return Array.isArray(v) ? v.map(normalizeEndpointBase).filter(Boolean) : [];
  }

  const defaultSection = (instruction = ''): LlmSection => ({
    providers: [{ id: 'l0', name: '默认渠道', baseUrl: '', fallbacks: [], keys: [], models: [], defaultModel: '' }],
    defaultProviderId: 'l0',
    defaultInstruction: instruction,
  });

  function wMigrateLlm(llm: unknown): LlmSection {
    if (!isObj(llm)) return defaultSection();
    const instruction = str(llm.defaultInstruction);
    if (Array.isArray(llm.providers)) {
      const taken = new Set<string>();
      for (const c of llm.providers) if (isObj(c) && trimmed(c.id)) taken.add(trimmed(c.id));
      const ids = new Set<string>();
      const providers = llm.providers.map((raw, i): LlmChannel => {
        const c = isObj(raw) ? raw : {};
        let id = trimmed(c.id);
        if (!id || ids.has(id)) {
          // Deterministic, so every read of one stored list gives the same ids.
          id = 'l' + i;
          for (let n = 2; taken.has(id) || ids.has(id); n++) id = `l${i}_${n}`;
        }
        ids.add(id);
        const keys = (Array.isArray(c.keys) ? c.keys : []).map((rk, j) => {
          const k = isObj(rk) ? rk : {};
          const value = str(k.value);
          return {
            id: trimmed(k.id) || `lk${i}_${j}`,
            name: trimmed(k.name) || `Key ${j + 1}`,
            value: value === '__KEEP__' ? '' : value,
          };
        });
        const models = llmModels(c.models);
        const defaultModel = trimmed(c.defaultModel) || models.find((m) => m.default)?.name || models[0]?.name || '';
        return {
          id,
          name: trimmed(c.name) || `渠道 ${i + 1}`,
          baseUrl: normalizeEndpointBase(c.baseUrl),
          fallbacks: addresses(c.fallbacks),
          keys,
          models,
          defaultModel,
        };
      });
      return {
        providers,
        defaultProviderId: trimmed(llm.defaultProviderId) || providers[0]?.id || 'l0',
        defaultInstruction: instruction,
      };
    }
    const legacy = ['baseUrl', 'apiKey', 'model', 'models'].some((k) => k in llm);
    if (!legacy) return defaultSection(instruction);
    const model = trimmed(llm.model);
    const names = (Array.isArray(llm.models) ? llm.models : model ? [model] : [])
      .map((m) => (isObj(m) ? trimmed(m.name) : trimmed(m)))
      .filter(Boolean);
    const apiKey = str(llm.apiKey);
    return {
      providers: [
        {
          id: 'l0',
          name: '默认渠道',
          baseUrl: normalizeEndpointBase(llm.baseUrl),
          fallbacks: [],
          keys: [{ id: 'lk0_0', name: '默认', value: apiKey === '__KEEP__' ? '' : apiKey }],
          models: names.map((name) => ({ name, default: name === model })),
          defaultModel: model && names.includes(model) ? model : names[0] || '',
        },
      ],
      defaultProviderId: 'l0',
      defaultInstruction: instruction,
    };
  }

  function storageResult<T>(ok: boolean, value: T, error?: unknown): StorageResult<T> {
    return ok ? okResult(value) : failResult<T>(error ?? '存储操作失败');
  }

  function wStripDerived<T>(rec: T, depth = 0): T {
    if (depth > 40 || !rec || typeof rec !== 'object') return rec;
    if (Array.isArray(rec)) return rec.map((v) => wStripDerived(v, depth + 1)) as T;
    const out: Obj = {};
    for (const [k, v] of Object.entries(rec as Obj)) {
      if (DERIVED_FIELDS.has(k) || UNSAFE_KEYS.has(k)) continue;
      out[k] = wStripDerived(v, depth + 1);
    }
    return out as T;
  }

  return {
    normalizeEndpointBase,
    wClone,
    mergeDeep,
    wMask,
    wShapeAuth,
    wShapeProviderFields,
    wNormalizeImageModels,
    wNormalizeLayerModels,
    wMigrateLlm,
    storageResult,
    wStripDerived: (rec) => wStripDerived(rec),
  };
}

export const QVUStorageConfigShape = Object.freeze({ create, normalizeEndpointBase });

/** The page's one shape instance; a failed creation leaves every function failing loudly by name. */
export function pageConfigShape(): ConfigShape {
  if (shapeInstance) return shapeInstance;
  try {
    shapeInstance = create({ W_SHAPE_KINDS: SERVICE_KINDS, BUILTIN_LAYER_MODEL });
  } catch (e) {
    console.error('[qvu][config-shape] 初始化失败:', e);
    const missing = (name: string) => () => {
      throw new Error('[qvu][config-shape] 模块未就绪: ' + name);
    };
    shapeInstance = Object.fromEntries(
      [
        'normalizeEndpointBase',
        'wClone',
        'mergeDeep',
        'wMask',
        'wShapeAuth',
        'wShapeProviderFields',
        'wNormalizeImageModels',
        'wNormalizeLayerModels',
        'wMigrateLlm',
        'storageResult',
        'wStripDerived',
      ].map((n) => [n, missing(n)]),
    ) as unknown as ConfigShape;
  }
  return shapeInstance;
}
let shapeInstance: ConfigShape | null = null;
