/**
 * What the settings row and the two panels of a configuration or layer node
 * show, and the data patch each pick stores. Pure: the configuration and the
 * node's data come in, text and patches go out.
 */
import type { ConfigRecord, ServiceRecord } from '../../../generation/config';
import { BUILTIN_LAYER_MODEL, isObj, str, trimmed } from '../../../generation/configShape';
import { isQualityRejected } from '../../../generation/generationEndpoint';
import { resolveKind } from '../../../generation/requestShape';
import { modelSupportsQuality, nodeServiceIds } from '../../../generation/resolve';
import {
  commitCustomSize,
  currentTier,
  normalizeQuality,
  pickRatio,
  pickTier,
  presetName,
  QUALITY_LEVELS,
  sizePresetsOf,
  standardSizeOf,
  type SizePreset,
} from '../../../generation/sizePolicy';
import type { NodeData } from '../../../document/model';

export const FALLBACK_MODELS = Object.freeze(['gpt-image-2', 'gpt-image-2-vip']);

export interface ModelOpt {
  value: string;
  label: string;
}

export interface RowView {
  service: ServiceRecord | null;
  services: readonly ServiceRecord[];
  keyGroups: readonly { id: string; name: string }[];
  keyGroup: string;
  model: string;
  modelOpts: readonly ModelOpt[];
  available: boolean;
  modelTip: string;
  summary: string;
  summaryTip: string;
  /** Quality is sent for this model. */
  qualityOn: boolean;
  qualityRejected: boolean;
  supportsQuality: boolean;
  presets: readonly SizePreset[];
}

const FAMILY_HINT: Readonly<Record<string, string>> = {
  gemini: '尺寸按「比例 + K 档」发送（不发像素）；质量即分辨率档',
  doubao: '尺寸按「K 档或像素」发送；比例=自动时发 K 档',
  custom: '使用自定义请求体模板',
};

const namesOf = (list: unknown, visibleOnly: boolean): string[] =>
  (Array.isArray(list) ? list : [])
    .filter((m) => !visibleOnly || !isObj(m) || m.visible !== false)
    .map((m) => (isObj(m) ? trimmed(m.name) : trimmed(m)))
    .filter(Boolean);

export function rowView(cfg: ConfigRecord | null | undefined, data: NodeData, layer = false): RowView {
  const services = cfg?.providers ?? [];
  const ids = nodeServiceIds(data);
  const service = services.find((p) => p.id === ids.providerId) ?? services[0] ?? null;
  const keyGroups = (service?.keys ?? []).filter(isObj).map((k) => ({ id: str(k.id), name: str(k.name) }));
  const model = trimmed(data.model);
  const pool = layer ? service?.layerModels : service?.models;
  const all = namesOf(pool, false);
  const visible = namesOf(pool, true);
  let names = visible;
  if (!names.length) names = layer ? [BUILTIN_LAYER_MODEL] : [...FALLBACK_MODELS];
  const modelOpts: ModelOpt[] = names.map((n) => ({ value: n, label: n }));
  if (model && !names.includes(model)) modelOpts.push({ value: model, label: model + '（自定义）' });
  const available = !(service && model && all.length && !visible.includes(model));
  const group = keyGroups.find((k) => k.id === ids.keyGroupId);
  const modelTip =
    (available ? '当前模型' : '当前模型已删除或隐藏，请重新选择') +
    '：' +
    (model || '—') +
    ' · 服务商：' +
    (service ? service.name || service.id : '未选') +
    ' · 分组：' +
    (group ? group.name || group.id : ids.keyGroupId || '无分组');

  const presets = sizePresetsOf(cfg?.canvas);
  const supportsQuality = modelSupportsQuality(service, model);
  const qualityRejected = !!service && isQualityRejected(service.id, model);
  const qualityOn = supportsQuality && !qualityRejected;
  const ratio = data.ratio === undefined ? '1:1' : str(data.ratio);
  const auto = ratio === 'auto';
  const preset = presets.find((p) => p.value === ratio);
  const ratioLabel = auto ? '自动' : preset?.label || ratio;
  const q = qualityOn ? normalizeQuality(data.quality) : 'auto';
  const qLabel = QUALITY_LEVELS.find((l) => l.value === q)?.label ?? '自动';
  const summary = ratioLabel + ' · ' + (auto ? '自动' : currentTier(data)) + ' · ' + qLabel;
  const entry = Array.isArray(service?.models) ? service.models.find((m) => m.name === model) : undefined;
  const family = resolveKind(model, service?.kind, service?.modelRules, entry?.kind);
  let summaryTip = '图像设置：尺寸 / 分辨率 / 比例 / 质量';
  if (FAMILY_HINT[family]) summaryTip += '｜' + FAMILY_HINT[family];
  if (!qualityOn) summaryTip += '（当前模型不支持质量档位或渠道拒绝过，已按「自动」发送）';
  return {
    service,
    services,
    keyGroups,
    keyGroup: ids.keyGroupId,
    model,
    modelOpts,
    available,
    modelTip,
    summary,
    summaryTip,
    qualityOn,
    qualityRejected,
    supportsQuality,
    presets,
  };
}

// ---- picks: each answers the one patch merged into the node's data ----

/** Older boards name the service and group in other fields: those follow when present. */
function withAliases(data: NodeData, patch: NodeData): NodeData {
  const out = { ...patch };
  if ('provider' in patch && 'providerId' in data) out.providerId = patch.provider;
  if ('keyGroup' in patch && 'keyGroupId' in data) out.keyGroupId = patch.keyGroup;
  return out;
}

export function pickServicePatch(cfg: ConfigRecord | null | undefined, data: NodeData, id: string): NodeData {
  const s = cfg?.providers.find((p) => p.id === id);
  const first = s?.keys?.find(isObj);
  return withAliases(data, { provider: id, keyGroup: first ? str(first.id) : '' });
}

export const pickGroupPatch = (data: NodeData, id: string): NodeData => withAliases(data, { keyGroup: id });
export const pickModelPatch = (model: string): NodeData => ({ model });
export const pickQualityPatch = (q: string): NodeData => ({ quality: q });
export const pickAlignPatch = (on: boolean): NodeData => ({ align16: on });
export const pickRatioPatch = (data: NodeData, ratio: string, presets: readonly SizePreset[]): NodeData =>
  pickRatio(data, ratio, presets as SizePreset[]);
export const pickTierPatch = (data: NodeData, tier: string, presets: readonly SizePreset[]): NodeData =>
  pickTier(data, tier, presets as SizePreset[]);
/** "自动" of the resolution row: no ratio and no tier. */
export const pickAutoPatch = (data: NodeData, presets: readonly SizePreset[]): NodeData =>
  pickRatio(data, 'auto', presets as SizePreset[]);

/** The hand-entered sides; null when nothing is stored (the inputs go back to the standard size). */
export function customSizePatch(data: NodeData, w: string, h: string): NodeData | null {
  return commitCustomSize(data, Number(w), Number(h));
}

/** The sides the size inputs show. */
export function sidesOf(data: NodeData): [string, string] {
  const m = /^(\d+)x(\d+)$/.exec(standardSizeOf(data));
  return m ? [m[1], m[2]] : ['', ''];
}

export const ratioChipName = (p: SizePreset): string => (p.value === 'auto' ? '自动' : presetName(p));

export function qualityTip(value: string, supported: boolean): string {
  if (value === 'auto') return '不发送 quality 参数（最兼容，默认）';
  if (!supported) return '当前模型未标记为支持质量：不发送该参数；可在「设置 → 生图服务」里勾选启用';
  return (
    '发送 quality=' +
    value +
    (value === 'xhigh' || value === 'max'
      ? '（档位越高越慢、通常计费越高；部分渠道不支持会自动降级，也可能被静默忽略）'
      : '')
  );
}

/** The shared placement of the panels beside their button, kept inside the window. */
export function placePanel(
  anchor: { left: number; top: number; bottom: number },
  size: { w?: number; h?: number } = {},
  win: { w: number; h: number } = { w: window.innerWidth, h: window.innerHeight },
): { left: number; top: number } {
  const w = size.w ?? 380;
  const h = size.h ?? 440;
  const left = Math.max(8, Math.min(anchor.left, win.w - w - 8));
  let top = anchor.top - h - 8;
  if (top < 8) top = anchor.bottom + 8 + h <= win.h - 8 ? anchor.bottom + 8 : Math.max(8, win.h - h - 8);
  return { left, top };
}
