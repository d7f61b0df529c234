/**
 * The settings dialog's draft: built once from the masked configuration when
 * the dialog opens, edited by the pages, turned into one save payload.
 * Secrets never enter the draft: a key field holds only what the user typed.
 */
import { HOTKEY_DEFAULTS } from '../../canvas/hotkeys';
import { isObj, pageConfigShape, str, trimmed, wClone, type Obj } from '../../generation/configShape';
import { DEFAULT_IMAGE_TRANSFER, DEFAULT_RETENTION, type MissingKeep } from '../../generation/config';
import { wNormalizeDefaultGen, type DefaultGen } from '../../generation/defaultGen';
import { CLEAR, KEEP } from '../../generation/secrets';
import { RATIOS } from '../../generation/sizePolicy';
import { normalize } from '../appearance';

export interface DraftKey {
  id: string;
  name: string;
  source: 'literal';
  /** Typed by the user; "" keeps the stored key, the clear sentinel empties it. */
  value: string;
  /** The stored key's masked form, "" when none. */
  masked: string;
}

export interface DraftModel {
  name: string;
  visible: boolean;
  source: string;
  supportsQuality?: boolean;
  kind?: string;
}

export interface DraftService {
  id: string;
  name: string;
  baseUrl: string;
  fallbacks: string[];
  genPath: string;
  editPath: string;
  keys: DraftKey[];
  models: DraftModel[];
  layerModels: DraftModel[];
  kind?: string;
  auth?: { type: string; headerName?: string; queryName?: string };
  requestShape?: Obj;
  modelRules?: unknown[];
  /** "b64_json": the service answers with the picture itself; absent: with its address. */
  responseFormat?: string;
  [k: string]: unknown;
}

export interface DraftLlmKey {
  id: string;
  name: string;
  value: string;
  masked: string;
}
export interface DraftLlmChannel {
  id: string;
  name: string;
  baseUrl: string;
  fallbacks: string[];
  keys: DraftLlmKey[];
  models: { name: string; default: boolean }[];
  defaultModel: string;
}
export interface DraftLlm {
  providers: DraftLlmChannel[];
  defaultProviderId: string;
  defaultInstruction: string;
}

export interface Draft {
  providers: DraftService[];
  defaultGen: DefaultGen | null;
  imgbbKey: string;
  imgbbMasked: string;
  it: Obj;
  retention: Obj;
  llm: DraftLlm;
  sec: { password: string; hasPassword: boolean; clear: boolean };
  canvas: Obj;
  webhook: Obj;
  server: Obj;
  /** Body-template texts being edited, by service id; an error blocks the save. Never sent. */
  templates: Record<string, { text: string; error: string }>;
  /** The LLM section as stored, as text: channel tests read the stored record. */
  llmSaved: string;
}

const list = (v: unknown): Obj[] => (Array.isArray(v) ? v.filter(isObj) : []);

function draftKey(k: Obj): DraftKey {
  return { id: str(k.id), name: str(k.name), source: 'literal', value: '', masked: str(k.masked) };
}

function draftService(p: Obj): DraftService {
  const shape = pageConfigShape();
  const out = wClone(p) as DraftService;
  out.fallbacks = Array.isArray(p.fallbacks) ? p.fallbacks.map(str) : [];
  out.keys = list(p.keys).map(draftKey);
  out.models = shape.wNormalizeImageModels(p.models);
  out.layerModels = shape.wNormalizeLayerModels(p.layerModels);
  return out;
}

function draftLlm(v: unknown): DraftLlm {
  const llm = isObj(v) ? v : {};
  return {
    providers: list(llm.providers).map((c) => ({
      id: str(c.id),
      name: str(c.name),
      baseUrl: str(c.baseUrl),
      fallbacks: Array.isArray(c.fallbacks) ? c.fallbacks.map(str) : [],
      keys: list(c.keys).map((k) => ({ id: str(k.id), name: str(k.name), value: '', masked: str(k.masked) })),
      models: list(c.models).map((m) => ({ name: str(m.name), default: m.default === true })),
      defaultModel: str(c.defaultModel),
    })),
    defaultProviderId: str(llm.defaultProviderId),
    defaultInstruction: str(llm.defaultInstruction),
  };
}

/** The draft of a masked configuration view (the `config` read). */
export function buildDraft(view: unknown): Draft {
  const c = isObj(view) ? view : {};
  const imgbb = isObj(c.imgbb) ? c.imgbb : {};
  const sec = isObj(c.security) ? c.security : {};
  const llm = draftLlm(c.llm);
  return {
    providers: list(c.providers).map(draftService),
    defaultGen: isObj(c.defaultGen) ? (wClone(c.defaultGen) as DefaultGen) : null,
    imgbbKey: '',
    imgbbMasked: str(imgbb.masked),
    it: isObj(c.imageTransfer) ? wClone(c.imageTransfer) : (wClone(DEFAULT_IMAGE_TRANSFER) as Obj),
    retention: isObj(c.outputsRetention) ? wClone(c.outputsRetention) : { ...DEFAULT_RETENTION },
    llm,
    sec: { password: '', hasPassword: sec.hasPassword === true, clear: false },
    canvas: {
      hotkeys: { ...HOTKEY_DEFAULTS },
      sizePresets: wClone(RATIOS),
      ...(isObj(c.canvas) ? wClone(c.canvas) : {}),
    },
    webhook: { enabled: false, url: '', ...(isObj(c.webhook) ? wClone(c.webhook) : {}) },
    server: isObj(c.server) ? wClone(c.server) : {},
    templates: {},
    llmSaved: JSON.stringify(llm),
  };
}

const clampInt = (v: unknown, def: number, lo: number, hi: number): number => {
  const n = Number(v);
  return Math.min(hi, Math.max(lo, Number.isFinite(n) && v !== null && v !== '' ? Math.round(n) : def));
};

/** A typed secret as the save reads it: "" keeps the stored one. */
const secretOut = (v: string): string => (v === CLEAR ? CLEAR : v.trim() || KEEP);

/** The one `config` payload of a draft. */
export function draftPayload(d: Draft): Obj {
  const shape = pageConfigShape();
  const providers = d.providers.map((p) => ({
    id: p.id,
    name: p.name,
    baseUrl: p.baseUrl,
    fallbacks: p.fallbacks ?? [],
    genPath: p.genPath,
    editPath: p.editPath,
    keys: p.keys.map((k) => ({ id: k.id, name: k.name, source: 'literal', value: secretOut(k.value) })),
    models: shape.wNormalizeImageModels(p.models),
    layerModels: shape.wNormalizeLayerModels(p.layerModels),
    // Said every time: a save that left it out would keep the stored format.
    responseFormat: p.responseFormat === 'b64_json' ? 'b64_json' : 'url',
    ...shape.wShapeProviderFields(p),
  }));
  const llm = d.llm.providers.map((ch, c) => ({
    id: ch.id || 'l' + c,
    name: ch.name || '渠道 ' + (c + 1),
    baseUrl: ch.baseUrl.trim(),
    fallbacks: ch.fallbacks,
    keys: ch.keys.map((k, i) => ({
      id: k.id || `lk${c}_${i}`,
      name: k.name || 'Key ' + (i + 1),
      value: secretOut(k.value),
    })),
    models: ch.models.filter((m) => trimmed(m.name)).map((m) => ({ name: m.name.trim(), default: !!m.default })),
    defaultModel: ch.defaultModel.trim(),
  }));
  const cv = d.canvas;
  const presets = Array.isArray(cv.sizePresets) && cv.sizePresets.length ? cv.sizePresets : RATIOS;
  const pw = d.sec.password.trim();
  return {
    providers,
    defaultGen: d.defaultGen ? wNormalizeDefaultGen({ providers }, d.defaultGen) : null,
    imgbbKey: d.imgbbKey.trim() || KEEP,
    imageTransfer: d.it,
    outputsRetention: d.retention,
    llm: {
      providers: llm,
      defaultProviderId: d.llm.defaultProviderId || llm[0]?.id || '',
      defaultInstruction: d.llm.defaultInstruction || '',
    },
    security: { password: d.sec.clear ? CLEAR : pw || (d.sec.hasPassword ? KEEP : '') },
    canvas: {
      ...wClone(cv),
      hotkeys: { ...HOTKEY_DEFAULTS, ...(isObj(cv.hotkeys) ? cv.hotkeys : {}) },
      appearance: normalize({ canvas: { appearance: cv.appearance } }),
      sizePresets: wClone(presets),
      generationConcurrency: clampInt(cv.generationConcurrency, 4, 1, 16),
      taskStallEndMs: clampInt(cv.taskStallEndMs, 300000, 60000, 3600000),
      autoSaveImages: cv.autoSaveImages !== false,
      backupOriginals: true,
      lodLowZoom: cv.lodLowZoom !== false,
      soundEnabled: cv.soundEnabled === true,
    },
    webhook: { enabled: !!d.webhook.enabled, url: str(d.webhook.url).trim() },
  };
}

const HTTP = /^https?:\/\//i;
export const UNSAVED_LLM = '配置已修改但还没保存：测试读的是已保存配置，请先点「保存」再测';
export const llmUnsaved = (d: Draft): boolean => JSON.stringify(d.llm) !== d.llmSaved;

/** The message of a single-channel test's outcome. */
export function llmTestText(r: {
  results?: { ok?: boolean; url?: string; ms?: number; models?: number; error?: string }[];
  model?: string;
  modelTest?: { tested?: boolean; error?: string } | null;
}): { ok: boolean; text: string } {
  const first = r.results?.[0];
  if (!first?.ok)
    return {
      ok: false,
      text:
        '✗ 测试失败：' +
        (first?.error || '未知错误') +
        '（请检查地址路径是否含 /v1、Key 是否有效、服务是否 OpenAI 兼容）',
    };
  let text = `✓ 主地址正常（${first.url} · ${first.ms}ms · ${first.models ?? 0} 个模型）`;
  if (r.modelTest?.tested) text += `；模型「${r.model}」测试通过 ✓（可正常润色）`;
  else if (r.modelTest)
    text += `；但模型「${r.model}」调用失败：${r.modelTest.error || '未知错误'}（连接与 Key 正常，请检查模型名是否正确/已开通）`;
  else text += '（未选模型，未做模型级测试）';
  return { ok: true, text };
}

/** The default LLM channel's check before a save: a warning stops it. */
export function llmSaveWarning(llm: DraftLlm): string {
  const ch = llm.providers.find((c) => c.id === llm.defaultProviderId) ?? llm.providers[0];
  if (!ch) return '';
  const u = ch.baseUrl.trim();
  const name = ch.name || '默认渠道';
  if (!u) return '';
  if (!HTTP.test(u)) return `⚠ 「${name}」的 Base URL 需以 http:// 或 https:// 开头，请修正后再保存`;
  const hasKey = ch.keys.some((k) => (k.value.trim() && !k.value.includes('•')) || k.masked);
  if (!hasKey) return `⚠ 「${name}」已填 Base URL 但未配置 Key，润色将无法使用`;
  const model = ch.defaultModel.trim() || ch.models.find((m) => trimmed(m.name))?.name.trim() || '';
  if (!model) return `⚠ 「${name}」已填 Base URL 但未设置默认模型，润色将无法使用`;
  return '';
}

/** A service whose body template does not parse holds the save back. */
export function templateBlock(d: Draft): string {
  const bad = d.providers.find((p) => d.templates[p.id]?.error);
  return bad ? `「${bad.name || '未命名服务'}」的请求体模板 JSON 格式有误，请修正后再保存` : '';
}

/** The status after a save; kept keys that are still empty are named, not hidden behind "已保存". */
export function savedText(
  r: { ok?: boolean; error?: unknown; missingKeep?: MissingKeep[] } | null,
  d?: Draft,
): { type: 'ok' | 'err' | 'warn'; text: string } {
  if (!r || r.ok !== true) return { type: 'err', text: '保存失败：' + (str(r?.error) || '未知错误') };
  const missing = (r.missingKeep ?? []).map((m) => {
    const hit = /^providers\.(\d+)\.keys\.(\d+)\.value$/.exec(m.path);
    const p = hit && d ? d.providers[Number(hit[1])] : undefined;
    const k = p && hit ? p.keys[Number(hit[2])] : undefined;
    return p && k ? `「${p.name || p.id}」的 Key 分组「${k.name || k.id}」` : m.label;
  });
  if (!missing.length) return { type: 'ok', text: '已保存' };
  return { type: 'warn', text: '已保存；以下 Key 仍为空：' + missing.join('、') };
}
