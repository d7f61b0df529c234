/**
 * The palette from three seeds (a neutral grey, an accent, a canvas depth)
 * for the light and the dark theme, with text colours pushed until they
 * read against every surface they sit on.
 */

export const DEFAULTS = Object.freeze({ seedNeutral: '#808080', seedAccent: '#6b7280', depth: 22 });
export const RATIO = Object.freeze({ text: 7, text2: 4.5, dim: 3, canvas: 6, onBrand: 4.5 });

const FALLBACK = '#808080';
const WHITE = '#ffffff';
const BLACK = '#000000';

/** "#rrggbb" from "#rgb", or from 4 to 8 hex digits (the first six kept); anything else is mid grey. */
export function normHex(c: unknown): string {
  if (typeof c !== 'string') return FALLBACK;
  const m = /^#([0-9a-f]+)$/i.exec(c.trim());
  if (!m) return FALLBACK;
  const h = m[1].toLowerCase();
  if (h.length === 3) return `#${h[0]}${h[0]}${h[1]}${h[1]}${h[2]}${h[2]}`;
  if (h.length >= 4 && h.length <= 8) return `#${h.padEnd(6, '0').slice(0, 6)}`;
  return FALLBACK;
}

/** The colour's red, green and blue, 0–255. */
export const rgb = (c: string): [number, number, number] => {
  const h = normHex(c);
  return [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16)) as [number, number, number];
};
/** "#rrggbb" from channels, each rounded and clamped to 0–255. */
export const hex = (v: number[]) =>
  `#${v
    .map((x) =>
      Math.max(0, Math.min(255, Math.round(x)))
        .toString(16)
        .padStart(2, '0'),
    )
    .join('')}`;

export function mix(a: string, b: string, t: number): string {
  const k = Math.max(0, Math.min(1, Number.isFinite(t) ? t : 0));
  const x = rgb(a);
  const y = rgb(b);
  return hex(x.map((v, i) => v + (y[i] - v) * k));
}

function luminance(c: string): number {
  const [r, g, b] = rgb(c).map((v) => {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : Math.pow((s + 0.055) / 1.055, 2.4);
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrast(a: string, b: string): number {
  const la = luminance(a);
  const lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

/** Mixes the colour 5 % at a time towards black (light first surface) or white until it reads against all. */
export function clampAgainst(colour: string, surfaces: readonly string[], ratio = 4.5): string {
  const list = surfaces.length ? surfaces : [WHITE];
  const target = luminance(list[0]) > 0.5 ? BLACK : WHITE;
  let c = normHex(colour);
  for (let i = 0; i < 60; i++) {
    if (Math.min(...list.map((s) => contrast(c, s))) >= ratio - 0.005) break;
    c = mix(c, target, 0.05);
  }
  return c;
}

export const clampText = (colour: string, against: string, ratio = 4.5): string =>
  clampAgainst(colour, [against], ratio);

export type Palette = Record<string, string>;

export interface Seeds {
  neutral?: unknown;
  accent?: unknown;
  depth?: unknown;
}

const validHex = (c: unknown): c is string => typeof c === 'string' && /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.test(c.trim());

export function derive(seeds: Seeds | null | undefined, dark: boolean): Palette {
  const n = validHex(seeds?.neutral) ? normHex(seeds.neutral) : DEFAULTS.seedNeutral;
  const a = validHex(seeds?.accent) ? normHex(seeds.accent) : DEFAULTS.seedAccent;
  const dRaw = seeds?.depth;
  const d = Math.max(0, Math.min(60, typeof dRaw === 'number' && Number.isFinite(dRaw) ? dRaw : DEFAULTS.depth));
  const s = dark ? BLACK : WHITE;
  const m = mix;
  const L = <T>(light: T, darkV: T) => (dark ? darkV : light);
  const B = m(n, s, L(0.94, 0.86));
  const P = m(n, s, L(0.99, 0.78));
  const W = m(n, s, L(0.9, 0.7));
  const Z = m(n, s, L(0.84, 0.64));
  const Y = m(n, s, L(0.92, 0.83));
  const C = dark ? m(B, WHITE, (d / 100) * 0.6) : m(B, BLACK, (d / 100) * 0.9);
  const N = m(C, WHITE, L(0.72, 0.06));
  const F = L(WHITE, m(N, WHITE, 0.06));
  const H = m(B, C, 0.4);
  const D = m(H, C, 0.45);
  const V = dark ? m(B, WHITE, 0.1) : m(B, BLACK, 0.055);
  const pluginSurface = dark ? m(B, WHITE, 0.07) : m(P, BLACK, 0.035);
  const pluginCard = dark ? m(B, WHITE, 0.11) : P;
  const pluginInset = m(P, BLACK, L(0.075, 0.1));
  const pluginHover = dark ? m(B, WHITE, 0.16) : m(P, BLACK, 0.11);
  const S = [B, P, Y, W, Z, N, F, V, D, H, pluginSurface, pluginCard, pluginInset, pluginHover];
  const text = clampAgainst(m(n, s, 0.06), S, RATIO.text);
  const T2 = clampAgainst(m(n, s, L(0.34, 0.3)), S, RATIO.text2);
  const E = L('#b91c1c', m('#ef4444', WHITE, 0.18));
  const O = L('#15803d', m('#22c55e', WHITE, 0.18));
  const R = L('#b45309', m('#d97706', WHITE, 0.22));
  const border2 = m(n, s, L(0.34, 0.4));
  return {
    bg: B,
    panel: P,
    layer: Y,
    layer2: L(WHITE, P),
    canvasBg: C,
    border: m(n, s, L(0.52, 0.6)),
    border2,
    edge: border2,
    nodeBg: N,
    field: F,
    chrome: H,
    homeBg: m(B, C, L(0.35, 0.12)),
    dockBg: D,
    dockHeadBg: m(P, D, 0.45),
    hover: V,
    surface: P,
    pluginSurface,
    pluginCard,
    pluginInset,
    pluginHover,
    menuBg: dark ? m(P, WHITE, 0.14) : P,
    text,
    nodeText: text,
    tint: text,
    text2: T2,
    textDim: clampAgainst(m(T2, B, 0.34), S, RATIO.dim),
    canvasText: clampAgainst(m(n, s, L(0.34, 0.3)), [C], RATIO.canvas),
    nodeText2: clampAgainst(m(n, s, L(0.34, 0.3)), [N, Y], RATIO.text2),
    brand: a,
    brandText: clampAgainst(a, S, RATIO.onBrand),
    brandHover: m(a, dark ? WHITE : BLACK, 0.14),
    edgeHot: dark ? m(a, WHITE, 0.25) : a,
    gridDot: m(n, s, L(0.3, 0.36)),
    selSurface: dark ? m(W, a, 0.16) : m(P, a, 0.1),
    selRing: m(text, dark ? WHITE : BLACK, L(0.12, 0.18)),
    err: E,
    ok: O,
    warn: R,
    onBrand: contrast(WHITE, a) >= RATIO.onBrand ? WHITE : '#1c2333',
    errBg: m(E, B, L(0.9, 0.82)),
    okBg: m(O, B, L(0.9, 0.82)),
    warnBg: m(R, B, L(0.9, 0.82)),
    errBd: m(E, B, L(0.62, 0.55)),
    okBd: m(O, B, L(0.62, 0.55)),
    warnBd: m(R, B, L(0.62, 0.55)),
  };
}

/** Palette entry → CSS variable; the status backgrounds, borders and brand hover are computed, not set. */
export const VARS: readonly (readonly [string, string])[] = [
  ['bg', '--qvu-bg'],
  ['canvasBg', '--qvu-canvas-bg'],
  ['chrome', '--qvu-chrome'],
  ['homeBg', '--qvu-home-bg'],
  ['dockBg', '--qvu-dock-bg'],
  ['dockHeadBg', '--qvu-dock-head-bg'],
  ['panel', '--qvu-panel'],
  ['layer', '--qvu-layer'],
  ['layer2', '--qvu-layer2'],
  ['nodeBg', '--qvu-node-bg'],
  ['field', '--qvu-field'],
  ['pluginSurface', '--qvu-plugin-surface'],
  ['pluginCard', '--qvu-plugin-card'],
  ['pluginInset', '--qvu-plugin-inset'],
  ['pluginHover', '--qvu-plugin-hover'],
  ['border', '--qvu-border'],
  ['border2', '--qvu-border2'],
  ['selSurface', '--qvu-sel-surface'],
  ['selRing', '--qvu-sel-ring'],
  ['text', '--qvu-text'],
  ['text2', '--qvu-text2'],
  ['textDim', '--qvu-text-dim'],
  ['canvasText', '--qvu-color-text-on-canvas'],
  ['nodeText', '--qvu-node-text'],
  ['nodeText2', '--qvu-node-text2'],
  ['tint', '--qvu-tint'],
  ['surface', '--qvu-surface'],
  ['hover', '--qvu-hover'],
  ['menuBg', '--qvu-bg-menu'],
  ['brand', '--qvu-brand'],
  ['brandText', '--qvu-brand-text'],
  ['edge', '--qvu-edge'],
  ['edgeHot', '--qvu-edge-hot'],
  ['gridDot', '--qvu-grid-dot'],
  ['err', '--qvu-err'],
  ['ok', '--qvu-ok'],
  ['warn', '--qvu-warn'],
  ['onBrand', '--qvu-on-brand'],
];

export function applyTo(el: { style: { setProperty(n: string, v: string): void } } | null, palette: Palette): void {
  if (!el) return;
  for (const [k, v] of VARS) if (palette[k]) el.style.setProperty(v, palette[k]);
}

export const QVUThemeTokens = Object.freeze({
  DEFAULTS,
  RATIO,
  derive,
  applyTo,
  mix,
  contrast,
  clampText,
  clampAgainst,
});
