/**
 * The layer node's list: the instruction built from it, the templates, the
 * region a row may carry, the tiers with their prices and the estimate.
 */
import { BUILTIN_LAYER_MODEL, isObj, str } from './configShape';

export interface LayerRow {
  id: string;
  name: string;
  bbox: [number, number, number, number] | null;
}

export const LAYER_PREFIX = '将图片进行精确图层分离：';
export const LAYER_PREFIX_TIP = '固定指令前缀：统一它才能稳定拿到图层，而不是被当成普通图片编辑';
export const BOX_FORMAT_ERROR = '区域格式应为 x1 y1 x2 y2（4 个数字，原图像素坐标）';

export const LAYER_TEMPLATES = Object.freeze([
  { label: '海报', tip: '海报 / 设计稿', names: ['背景装饰层', '主体视觉层', '文字标题层'] },
  { label: 'UI 稿', tip: 'UI 稿', names: ['背景层', '组件层', '文字层', '图标层'] },
  { label: '插画', tip: '插画', names: ['远景背景层', '人物层', '前景装饰层'] },
]);

export const LAYER_PRICES: Readonly<Record<'1K' | '2K', number>> = Object.freeze({ '1K': 0.15, '2K': 0.3 });
export const LAYER_TIER_HINTS: Readonly<Record<'1K' | '2K', string>> = Object.freeze({
  '1K': '最低价档：图层约 1152×864',
  '2K': '图层约 2368×1776，单价翻倍',
});

export const layerSizeParam = (v: unknown): '1K' | '2K' => (v === '2K' ? '2K' : '1K');
export const layerPriceOf = (tier: unknown): number => LAYER_PRICES[layerSizeParam(tier)];
export const isBuiltinLayerModel = (model: unknown): boolean => str(model).trim() === BUILTIN_LAYER_MODEL;

const validBox = (b: unknown): b is number[] =>
  Array.isArray(b) && b.length === 4 && b.every((n) => typeof n === 'number' && Number.isFinite(n));

/** The rows of a node's `layers`, read defensively. */
export function layerRowsOf(data: unknown): LayerRow[] {
  const list = isObj(data) && Array.isArray(data.layers) ? data.layers : [];
  return list.filter(isObj).map((l, i) => ({
    id: str(l.id) || 'L' + (i + 1),
    name: str(l.name),
    bbox: validBox(l.bbox) ? (l.bbox.slice(0, 4) as LayerRow['bbox']) : null,
  }));
}

export function buildLayerPrompt(layers: readonly { name?: unknown; bbox?: unknown }[]): string {
  const parts = layers
    .filter((l) => str(l.name).trim())
    .map((l) => {
      const name = str(l.name).trim();
      return validBox(l.bbox) ? name + ' <bbox>' + l.bbox.map((n) => Math.round(n)).join(' ') + '</bbox>' : name;
    });
  return parts.length ? LAYER_PREFIX + parts.join('，') + '。' : '';
}

/**
 * A typed region: empty clears it (null); four numbers separated by spaces,
 * commas, "，", "x" or "×" give the box, rounded and at least 0; anything
 * else is refused (undefined).
 */
export function parseLayerBox(text: string): [number, number, number, number] | null | undefined {
  const t = text.trim();
  if (!t) return null;
  const parts = t.split(/[\s,，x×]+/i).filter(Boolean);
  if (parts.length !== 4) return undefined;
  const nums = parts.map(Number);
  if (!nums.every(Number.isFinite)) return undefined;
  return nums.map((n) => Math.max(0, Math.round(n))) as [number, number, number, number];
}

/** The estimate line: count = named layers + the base composite. */
export function layerEstimate(layers: readonly { name?: unknown }[], tier: unknown, model: unknown): string {
  const count = layers.filter((l) => str(l.name).trim()).length + 1;
  if (!isBuiltinLayerModel(model))
    return '预计 ' + count + ' 张（含 1 张底层合成图）；该模型的单价以服务商为准，未实测';
  const price = layerPriceOf(tier);
  return (
    '预计 ' +
    count +
    ' 张 × ¥' +
    price.toFixed(2) +
    ' ≈ ¥' +
    (count * price).toFixed(2) +
    '（含 1 张底层合成图；按实际返回张数结算）'
  );
}

/** A file name for a layer's download. */
export const layerFileName = (name: unknown): string =>
  (str(name).trim() || 'layer').replace(/[\\/:*?"<>|]/g, '_') + '.png';
