/**
 * Sizes of a generation request: the ratio presets with their tiers, the
 * validation a size must pass, the billing tier, and a node's standard size.
 */
import { isObj, str, trimmed } from './configShape';

export type Tier = '1K' | '2K' | '4K';
export const RES_KEYS: readonly Tier[] = Object.freeze(['1K', '2K', '4K']);

export interface RatioRow {
  value: string;
  label: string;
  sizes: Readonly<Record<Tier, string>> | null;
}

const row = (value: string, label: string, s1: string, s2: string, s4: string): RatioRow =>
  Object.freeze({ value, label, sizes: Object.freeze({ '1K': s1, '2K': s2, '4K': s4 }) });

/** The page's preset list, in its display order. */
export const RATIOS: readonly RatioRow[] = Object.freeze([
  Object.freeze({ value: 'auto', label: '自动', sizes: null }),
  row('1:1', '1:1 方形', '1024x1024', '2048x2048', '2864x2864'),
  row('2:3', '2:3 竖版', '832x1248', '1536x2304', '2048x3072'),
  row('3:2', '3:2 横版', '1248x832', '2304x1536', '3072x2048'),
  row('3:4', '3:4 竖版', '880x1168', '2016x2688', '2448x3264'),
  // 4K of 4:3 is its 2K size: the larger one breaks the pixel cap.
  row('4:3', '4:3 横版', '1184x880', '2688x2016', '2688x2016'),
  row('4:5', '4:5 竖版', '912x1136', '1632x2032', '2048x2560'),
  row('5:4', '5:4 横版', '1136x896', '2032x1632', '2560x2048'),
  row('9:16', '9:16 竖版', '768x1360', '1440x2560', '2160x3840'),
  row('16:9', '16:9 横版', '1360x752', '2048x1152', '3840x2160'),
  row('21:9', '21:9 超宽', '1552x656', '2688x1152', '3840x1648'),
  row('9:21', '9:21 超宽竖版', '656x1520', '1152x2688', '1648x3840'),
]);

const byValue = new Map(RATIOS.filter((r) => r.sizes).map((r) => [r.value, r]));

/** The policy's own table: no "auto" row, and 16:9 before 9:16. */
const POLICY_RATIOS = Object.freeze(
  ['1:1', '2:3', '3:2', '3:4', '4:3', '4:5', '5:4', '16:9', '9:16', '21:9', '9:21'].map((v) => {
    const r = byValue.get(v)!;
    return Object.freeze({ value: r.value, sizes: r.sizes! });
  }),
);

export function normalizeResolution(res: unknown): Tier {
  const r = str(res);
  if (r === '标准') return '1K';
  if (r === '高清') return '2K';
  return (RES_KEYS as readonly string[]).includes(r) ? (r as Tier) : '1K';
}

export function getSize(ratio: unknown, res: unknown): string | null {
  return byValue.get(str(ratio))?.sizes?.[normalizeResolution(res)] ?? null;
}

const SIZE_RE = /^(\d+)x(\d+)$/;
const parse = (size: unknown): [number, number] | null => {
  const m = SIZE_RE.exec(trimmed(size));
  return m ? [Number(m[1]), Number(m[2])] : null;
};

export const MAX_EDGE = 3840;
export const MAX_PIXELS = 8294400;

export function validateSize(size: unknown): string | null {
  const s = trimmed(size);
  if (s.toLowerCase() === 'auto') return null;
  const wh = parse(s);
  if (!wh) return '尺寸格式应为 WxH，如 1024x1024';
  const [w, h] = wh;
  if (w === 0 || h === 0) return '宽高必须是正整数';
  const long = Math.max(w, h);
  if (long > MAX_EDGE) return `最大边长不能超过 ${MAX_EDGE}px`;
  if (long / Math.min(w, h) > 3) return '长边与短边的比例不能超过 3:1';
  if (w * h > MAX_PIXELS) return `像素总量不能超过 ${MAX_PIXELS}（约 4K 档位）`;
  return null;
}

export function getBillingTier(size: unknown): Tier | 'unknown' {
  const wh = parse(size);
  if (!wh) return 'unknown';
  const px = wh[0] * wh[1];
  if (px <= 1048576) return '1K';
  if (px > 4194304) return '4K';
  return '2K';
}

const NO_TIER = new Set(['', 'auto', '自动']);

/** True when the node asks for no size at all. */
export const sendsNoSize = (data: unknown): boolean => isObj(data) && NO_TIER.has(str(data.res));

export function standardSizeOf(data: unknown): string {
  const d = isObj(data) ? data : {};
  if (d.custom === true && trimmed(d.customSize)) return trimmed(d.customSize);
  const res = d.res === undefined ? '1K' : str(d.res);
  if (NO_TIER.has(res) && str(d.size)) return str(d.size);
  const ratio = d.ratio === undefined ? '1:1' : d.ratio;
  return getSize(ratio, res) ?? (str(d.size) || '1024x1024');
}

function tierOfSize(size: unknown): { ratio: string; res: Tier } | null {
  const s = str(size);
  for (const r of RATIOS) {
    if (!r.sizes) continue;
    for (const k of RES_KEYS) if (r.sizes[k] === s) return { ratio: r.value, res: k };
  }
  return null;
}

export const ratioOfSize = (size: unknown): string => tierOfSize(size)?.ratio ?? '1:1';
export const resOfSize = (size: unknown): string => tierOfSize(size)?.res ?? '标准';

const pad = (n: number, w = 2) => String(n).padStart(w, '0');

export function expandPromptVars(text: unknown, model: unknown, now: Date = new Date()): string {
  const date = `${pad(now.getFullYear(), 4)}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
  const time = `${pad(now.getHours())}:${pad(now.getMinutes())}`;
  return str(text).replace(/\{(date|time|model)\}/g, (_m, name: string) =>
    name === 'date' ? date : name === 'time' ? time : str(model),
  );
}

export const QUALITY_LEVELS = Object.freeze([
  Object.freeze({ value: 'auto', label: '自动' }),
  Object.freeze({ value: 'low', label: '快速' }),
  Object.freeze({ value: 'medium', label: '标准' }),
  Object.freeze({ value: 'high', label: '高清' }),
  Object.freeze({ value: 'xhigh', label: '极高' }),
  Object.freeze({ value: 'max', label: '最高' }),
]);

export function normalizeQuality(q: unknown): string {
  const v = trimmed(q).toLowerCase();
  return QUALITY_LEVELS.some((l) => l.value === v) ? v : 'auto';
}

const LOWER_QUALITY: Readonly<Record<string, string>> = Object.freeze({ max: 'xhigh', xhigh: 'high' });
export const lowerQuality = (q: unknown): string | null => LOWER_QUALITY[str(q)] ?? null;

export const QVUGenerationSizePolicy = Object.freeze({
  ratios: POLICY_RATIOS,
  keys: RES_KEYS,
  normalizeResolution,
  getSize,
  getBillingTier,
  validateSize,
});

// ---- Presets and size picks of the configuration screens ----

export interface SizePreset {
  value: string;
  label: string;
  sizes: Record<Tier, string> | null;
  custom?: boolean;
}

const builtinPresets = (): SizePreset[] =>
  RATIOS.map((r) => ({ value: r.value, label: r.label, sizes: r.sizes ? { ...r.sizes } : null }));

/** The user's presets when the configuration holds any, else the built-in list. */
export function sizePresetsOf(canvas: unknown): SizePreset[] {
  const list = isObj(canvas) && Array.isArray(canvas.sizePresets) ? canvas.sizePresets.filter(isObj) : [];
  return list.length ? (list as unknown as SizePreset[]) : builtinPresets();
}

export function addSizePreset(list: readonly SizePreset[]): SizePreset[] {
  const taken = new Set(list.map((r) => r.value));
  let n = list.length + 1;
  while (taken.has('custom-' + n)) n++;
  return [
    ...list,
    {
      value: 'custom-' + n,
      label: '自定义比例 ' + n,
      sizes: { '1K': '1024x1024', '2K': '1536x1536', '4K': '2048x2048' },
      custom: true,
    },
  ];
}

/** Deleting the last row brings the built-in list back. */
export function removeSizePreset(list: readonly SizePreset[], value: string): SizePreset[] {
  const rest = list.filter((r) => r.value !== value);
  return rest.length ? rest : builtinPresets();
}

export const presetName = (row: SizePreset): string => (row.custom && row.label ? row.label : row.value);

const LEGACY_TIER: Readonly<Record<string, Tier>> = { '1K': '1K', '2K': '2K', '4K': '4K', 标准: '1K', 高清: '2K' };

/** The tier the screens show for a node. */
export function currentTier(data: unknown): string {
  const d = isObj(data) ? data : {};
  return LEGACY_TIER[str(d.res)] ?? resOfSize(d.size);
}

const presetSize = (row: SizePreset | undefined, tier: string): string =>
  row?.sizes?.[LEGACY_TIER[tier] ?? '1K'] || row?.sizes?.['1K'] || '';

/** What picking a ratio stores on the node. */
export function pickRatio(data: unknown, ratio: string, presets: readonly SizePreset[] = builtinPresets()) {
  if (ratio === 'auto') return { ratio: 'auto', size: 'auto', custom: false, customSize: '' };
  const size = presetSize(
    presets.find((r) => r.value === ratio),
    currentTier(data),
  );
  return size ? { ratio, size, custom: false } : { ratio, custom: false };
}

/** What picking a tier stores on the node. */
export function pickTier(data: unknown, tier: string, presets: readonly SizePreset[] = builtinPresets()) {
  const d = isObj(data) ? data : {};
  const size = presetSize(
    presets.find((r) => r.value === str(d.ratio)),
    tier,
  );
  return size ? { res: tier, size } : { res: tier };
}

export const MIN_PIXELS = 655360;
export const SMALL_TIP = '像素总量低于 655360，部分渠道可能拒绝（本项目不阻止提交）';

/** One hand-entered side after the 16-pixel alignment. */
export const alignSide = (side: number): number => Math.max(16, Math.min(3840, Math.round(side / 16) * 16));

/**
 * What committing hand-entered sides stores: null when a side is not positive
 * (the inputs go back to the standard size) or nothing changed.
 */
export function commitCustomSize(data: unknown, w: number, h: number) {
  const d = isObj(data) ? data : {};
  let [cw, ch] = [Math.floor(w), Math.floor(h)];
  if (d.align16 === true) [cw, ch] = [alignSide(cw), alignSide(ch)];
  if (!(cw > 0) || !(ch > 0)) return null;
  const size = `${cw}x${ch}`;
  if (d.custom === true && d.customSize === size && d.size === size) return null;
  return { custom: true, customSize: size, size };
}

/** The mark a hand-entered size carries: invalid (with the reason) or small (still sent). */
export function customSizeFlag(size: string): { flag: '尺寸无效' | '偏小'; tip: string } | null {
  const err = validateSize(size);
  if (err) return { flag: '尺寸无效', tip: err };
  const wh = parse(size);
  return wh && wh[0] * wh[1] < MIN_PIXELS ? { flag: '偏小', tip: SMALL_TIP } : null;
}
