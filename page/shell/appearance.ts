/**
 * The appearance configuration (version 2): seeds, per-theme colour
 * overrides, canvas sizes and presets; reading older records, and applying
 * it to the root element for the light or the dark theme.
 */
import { applyTo, clampAgainst, derive, mix, contrast, normHex, type Palette } from './themeTokens';

export const OV_TOKEN = Object.freeze([
  'bg',
  'panel',
  'layer',
  'border',
  'border2',
  'text',
  'text2',
  'nodeText',
  'nodeText2',
  'nodeBg',
  'canvasBg',
  'gridDot',
  'edge',
  'edgeHot',
  'brand',
] as const);
export type OvToken = (typeof OV_TOKEN)[number];

export const DASH = Object.freeze({ solid: 'none', dashed: '4 3', dotted: '1 3' } as const);
type Dash = keyof typeof DASH;
type GridStyle = 'dots' | 'lines' | 'blank';

export interface Sizes {
  gridSize: number;
  gridGap: number;
  gridOn: boolean;
  gridStyle: GridStyle;
  edgeWidth: number;
  edgeDash: Dash;
  nodeRadius: number;
  nodeSelWidth: number;
}

export interface SeedSet {
  neutral: string;
  accent: string;
  depth: number;
}

export type Overrides = Partial<Record<OvToken, string>>;

export interface Preset {
  name: string;
  seeds: SeedSet;
  overrides: Overrides;
  overridesDark: Overrides;
  sizes: Sizes;
}

export interface Appearance {
  v: 2;
  seeds: SeedSet;
  overrides: Overrides;
  overridesDark: Overrides;
  sizes: Sizes;
  presets: Preset[];
}

const SIZE_DEFAULTS: Sizes = {
  gridSize: 1.4,
  gridGap: 22,
  gridOn: true,
  gridStyle: 'dots',
  edgeWidth: 1.8,
  edgeDash: 'dashed',
  nodeRadius: 14,
  nodeSelWidth: 1,
};
const RANGES: Record<'gridSize' | 'gridGap' | 'edgeWidth' | 'nodeRadius' | 'nodeSelWidth', [number, number]> = {
  gridSize: [0.8, 2.6],
  gridGap: [16, 40],
  edgeWidth: [1, 4],
  nodeRadius: [6, 20],
  nodeSelWidth: [1, 4],
};

export const DEFAULTS: Appearance = Object.freeze({
  v: 2,
  seeds: { neutral: '#808080', accent: '#6b7280', depth: 22 },
  overrides: {},
  overridesDark: {},
  sizes: SIZE_DEFAULTS,
  presets: [],
}) as Appearance;

const seeds = (neutral: string, accent: string, depth: number): SeedSet => ({ neutral, accent, depth });
const sized = (s: Partial<Sizes>): Sizes => ({ ...SIZE_DEFAULTS, ...s });

export const PRESETS: readonly Preset[] = Object.freeze([
  { name: '默认', seeds: seeds('#808080', '#6b7280', 22), overrides: {}, overridesDark: {}, sizes: sized({}) },
  {
    name: '休息',
    seeds: seeds('#8b8578', '#7a6a52', 30),
    overrides: {
      bg: '#f4efe6',
      panel: '#fbf8f2',
      layer: '#f0eadf',
      border: '#d6cbb8',
      border2: '#b8ab94',
      canvasBg: '#e3d9c6',
      gridDot: '#c4b69d',
      edge: '#a8987c',
      edgeHot: '#7a6a52',
      text: '#3d3428',
      text2: '#5e5343',
      nodeText: '#3d3428',
      nodeText2: '#6b604f',
      nodeBg: '#fbf8f2',
    },
    overridesDark: {
      bg: '#1d1a16',
      panel: '#26221d',
      layer: '#211e19',
      border: '#3d372e',
      border2: '#554c3f',
      canvasBg: '#2b2620',
      gridDot: '#4a4237',
      edge: '#6b604f',
      edgeHot: '#c2ae8c',
      text: '#ebe3d5',
      text2: '#c4b8a4',
      nodeText: '#ebe3d5',
      nodeText2: '#b3a792',
      nodeBg: '#332d26',
    },
    sizes: sized({}),
  },
  { name: '护眼深色', seeds: seeds('#7d8a80', '#3f8f6b', 26), overrides: {}, overridesDark: {}, sizes: sized({}) },
  {
    name: '高对比',
    seeds: seeds('#9a9a9a', '#0057d8', 44),
    overrides: {
      bg: '#ffffff',
      panel: '#ffffff',
      layer: '#f4f4f4',
      border: '#8a8a8a',
      border2: '#9a9a9a',
      text: '#0b0c0f',
      text2: '#3a3f4a',
      nodeBg: '#ffffff',
      nodeText: '#0b0c0f',
      nodeText2: '#3a3f4a',
      edge: '#111111',
    },
    overridesDark: {
      bg: '#0d0d0d',
      panel: '#171717',
      layer: '#222222',
      border: '#9a9a9a',
      border2: '#808080',
      text: '#ffffff',
      text2: '#c9ccd2',
      nodeBg: '#1e1e1e',
      nodeText: '#ffffff',
      nodeText2: '#c9ccd2',
      edge: '#ffffff',
    },
    sizes: sized({ edgeWidth: 2.4, edgeDash: 'solid', nodeSelWidth: 2 }),
  },
  {
    name: '纸质',
    seeds: seeds('#a99a86', '#8a6f4a', 30),
    overrides: {
      bg: '#f7f3ea',
      panel: '#fffdf7',
      layer: '#f2ecdf',
      border: '#dcd2bf',
      border2: '#c2b59c',
      canvasBg: '#ece4d2',
      gridDot: '#cfc2a6',
      edge: '#a8966f',
      edgeHot: '#8a6f4a',
      text: '#2f2819',
      text2: '#5a4e38',
      nodeText: '#2f2819',
      nodeText2: '#66593f',
      nodeBg: '#fffdf7',
    },
    overridesDark: {
      bg: '#1b1813',
      panel: '#24201a',
      layer: '#1f1b16',
      border: '#3b342a',
      border2: '#52483a',
      canvasBg: '#29241c',
      gridDot: '#463d30',
      edge: '#7a6b52',
      edgeHot: '#c9ad82',
      text: '#efe6d4',
      text2: '#c9bca3',
      nodeText: '#efe6d4',
      nodeText2: '#b7a98e',
      nodeBg: '#2f2a22',
    },
    sizes: sized({ edgeDash: 'solid' }),
  },
]);

const HEX = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i;
/** "#rgb" or "#rrggbb" in any case, stored as lower-case "#rrggbb"; anything else is dropped. */
export const colourOf = (v: unknown): string | null =>
  typeof v === 'string' && HEX.test(v.trim()) ? normHex(v.trim()) : null;

const obj = (v: unknown): Record<string, unknown> =>
  v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};

function num(v: unknown, [lo, hi]: [number, number], d: number): number {
  return typeof v === 'number' && Number.isFinite(v) ? Math.max(lo, Math.min(hi, v)) : d;
}

function normSeeds(raw: unknown): SeedSet {
  const s = obj(raw);
  return {
    neutral: colourOf(s.neutral) ?? DEFAULTS.seeds.neutral,
    accent: colourOf(s.accent) ?? DEFAULTS.seeds.accent,
    depth: num(s.depth, [0, 60], DEFAULTS.seeds.depth),
  };
}

function normOverrides(raw: unknown): Overrides {
  const o = obj(raw);
  const out: Overrides = {};
  for (const t of OV_TOKEN) {
    const c = colourOf(o[t]);
    if (c) out[t] = c;
  }
  return out;
}

function normSizes(raw: unknown): Sizes {
  const s = obj(raw);
  const gridOn = typeof s.gridOn === 'boolean' ? s.gridOn : SIZE_DEFAULTS.gridOn;
  const style = s.gridStyle;
  return {
    gridSize: num(s.gridSize, RANGES.gridSize, SIZE_DEFAULTS.gridSize),
    gridGap: num(s.gridGap, RANGES.gridGap, SIZE_DEFAULTS.gridGap),
    gridOn,
    gridStyle: style === 'dots' || style === 'lines' || style === 'blank' ? style : gridOn ? 'dots' : 'blank',
    edgeWidth: num(s.edgeWidth, RANGES.edgeWidth, SIZE_DEFAULTS.edgeWidth),
    edgeDash: s.edgeDash === 'solid' || s.edgeDash === 'dotted' || s.edgeDash === 'dashed' ? s.edgeDash : 'dashed',
    nodeRadius: num(s.nodeRadius, RANGES.nodeRadius, SIZE_DEFAULTS.nodeRadius),
    nodeSelWidth: num(s.nodeSelWidth, RANGES.nodeSelWidth, SIZE_DEFAULTS.nodeSelWidth),
  };
}

/** Version-1 per-token pairs: override fields by theme. */
const V1_PAIRS: readonly [string, OvToken][] = [
  ['canvasBg', 'canvasBg'],
  ['nodeBg', 'nodeBg'],
  ['nodeBorder', 'border'],
  ['edgeColor', 'edge'],
  ['edgeHot', 'edgeHot'],
  ['gridDot', 'gridDot'],
];

/** A version-1 record (or preset values) as the version-2 fields. */
function fromV1(o: Record<string, unknown>): Omit<Preset, 'name'> {
  const overrides: Record<string, unknown> = {};
  const overridesDark: Record<string, unknown> = {};
  if (o.auto === false)
    for (const [f, t] of V1_PAIRS) {
      overrides[t] = o[`${f}Light`];
      overridesDark[t] = o[`${f}Dark`];
    }
  return {
    seeds: normSeeds({ neutral: o.seedNeutral, accent: o.seedAccent ?? o.accent, depth: o.depth }),
    overrides: normOverrides(overrides),
    overridesDark: normOverrides(overridesDark),
    sizes: normSizes(o),
  };
}

function normPreset(raw: unknown): Preset | null {
  const p = obj(raw);
  if (!Object.keys(p).length) return null;
  const name = (typeof p.name === 'string' && p.name.trim().slice(0, 20)) || '预设';
  if (p.values && typeof p.values === 'object') return { name, ...fromV1(obj(p.values)) };
  return {
    name,
    seeds: normSeeds(p.seeds),
    overrides: normOverrides(p.overrides),
    overridesDark: normOverrides(p.overridesDark),
    sizes: normSizes(p.sizes),
  };
}

/** The settings record's appearance as a version-2 configuration. */
export function normalize(settings: unknown): Appearance {
  const a = obj(obj(obj(settings).canvas).appearance);
  const presets = (Array.isArray(a.presets) ? a.presets : [])
    .map(normPreset)
    .filter((p): p is Preset => p !== null)
    .slice(0, 12);
  if (a.v !== 2 && ('seedNeutral' in a || 'seedAccent' in a || 'accent' in a || 'depth' in a || 'auto' in a))
    return { v: 2, ...fromV1(a), presets };
  return {
    v: 2,
    seeds: normSeeds(a.seeds),
    overrides: normOverrides(a.overrides),
    overridesDark: normOverrides(a.overridesDark),
    sizes: normSizes(a.sizes),
    presets,
  };
}

/** The derived palette with the theme's overrides and the surfaces that depend on them. */
export function followTokens(cfg: Appearance, dark: boolean): Palette {
  const base = derive(cfg.seeds, dark);
  const p: Palette = { ...base, ...(dark ? cfg.overridesDark : cfg.overrides) };
  const W = '#ffffff';
  const K = '#000000';
  p.chrome = mix(p.bg, p.canvasBg, 0.4);
  p.homeBg = mix(p.bg, p.canvasBg, 0.35);
  p.dockBg = mix(p.chrome, p.canvasBg, 0.45);
  p.dockHeadBg = mix(p.panel, p.dockBg, 0.45);
  p.surface = p.panel;
  p.pluginCard = dark ? mix(p.bg, W, 0.11) : p.panel;
  p.pluginSurface = dark ? mix(p.bg, W, 0.07) : mix(p.panel, K, 0.035);
  p.pluginInset = dark ? mix(p.bg, K, 0.12) : mix(p.panel, K, 0.075);
  p.pluginHover = dark ? mix(p.bg, W, 0.16) : mix(p.panel, K, 0.11);
  p.hover = dark ? mix(p.bg, W, 0.1) : mix(p.bg, K, 0.055);
  p.menuBg = dark ? mix(p.panel, W, 0.14) : p.panel;
  p.tint = base.tint;
  return p;
}

type Root = { style: { setProperty(n: string, v: string): void }; setAttribute(n: string, v: string): void };

/** Sizes and colours on the root element; a failure leaves what was there. */
export function apply(
  settings: unknown,
  dark: boolean,
  root: Root | null = typeof document !== 'undefined' ? document.documentElement : null,
): boolean {
  if (!root) return false;
  try {
    const cfg = normalize(settings);
    const palette = followTokens(cfg, dark);
    const s = cfg.sizes;
    const set = (n: string, v: string) => root.style.setProperty(n, v);
    set('--qvu-grid-size', `${s.gridSize}px`);
    set('--qvu-grid-gap', `${s.gridGap}px`);
    set('--qvu-grid-on', s.gridOn && s.gridStyle !== 'blank' ? '1' : '0');
    root.setAttribute('data-qvu-grid', s.gridStyle);
    set('--qvu-edge-w', `${s.edgeWidth}px`);
    set('--qvu-edge-dash', DASH[s.edgeDash]);
    set('--qvu-node-radius', `${s.nodeRadius}px`);
    set('--qvu-node-sel-w', `${s.nodeSelWidth}px`);
    applyTo(root, palette);
    if (typeof window !== 'undefined') window.dispatchEvent(new CustomEvent('qvu:appearance', { detail: { dark } }));
    return true;
  } catch {
    return false;
  }
}

export const QVUUIApearance = Object.freeze({
  DEFAULTS,
  PRESETS,
  DASH,
  OV_TOKEN,
  normalize,
  apply,
  followTokens,
  contrast,
});

/** The four text colours the contrast readout checks, with the surfaces each sits on. */
export const TEXT_PAIRS: readonly (readonly [OvToken, readonly string[], string])[] = [
  ['text', ['bg', 'panel'], '正文'],
  ['text2', ['bg', 'panel'], '次要文字'],
  ['nodeText', ['nodeBg'], '卡片文字'],
  ['nodeText2', ['nodeBg'], '卡片次要文字'],
];

/** Each text colour's lowest contrast against its surfaces, for the theme. */
export function textContrasts(cfg: Appearance, dark: boolean): { token: OvToken; label: string; ratio: number }[] {
  const p = followTokens(cfg, dark);
  return TEXT_PAIRS.map(([token, on, label]) => ({
    token,
    label,
    ratio: Math.min(...on.map((s) => contrast(p[token], p[s]))),
  }));
}

/** The theme's four text colours pushed to read at 4.5:1, as overrides; the rest unchanged. */
export function clampTexts(cfg: Appearance, dark: boolean): Appearance {
  const p = followTokens(cfg, dark);
  const ov: Overrides = { ...(dark ? cfg.overridesDark : cfg.overrides) };
  for (const [token, on] of TEXT_PAIRS) {
    const c = clampAgainst(
      p[token],
      on.map((s) => p[s]),
      4.5,
    );
    if (c !== p[token] || ov[token]) ov[token] = c;
  }
  return dark ? { ...cfg, overridesDark: ov } : { ...cfg, overrides: ov };
}

const FILE_KIND = 'miravel-appearance';

/** A preset as the text of an exported file. */
export const presetFileText = (p: Preset): string => JSON.stringify({ kind: FILE_KIND, v: 2, preset: p }, null, 2);

/** A preset read from an exported file (or a bare preset object); null when the text holds none. */
export function presetFromFile(text: string): Preset | null {
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return null;
  }
  const o = obj(raw);
  const p = o.kind === FILE_KIND ? obj(o.preset) : o;
  if (!('seeds' in p) && !('values' in p) && !('overrides' in p)) return null;
  return normPreset({ name: '导入的预设', ...p });
}
