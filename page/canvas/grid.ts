/**
 * The background grid: one small tile drawn once per cell size and style,
 * repeated over a layer one cell bigger than the view. Panning only moves
 * that layer by less than a cell (a compositor move, nothing repainted); the
 * image is swapped only when the cell size or style changes.
 */
import { setGridApplier, type GridOptions, type Viewport } from './geometry';

const DEFAULT_COLOR = 'rgba(120,128,140,0.55)';
const TILE_CACHE_MAX = 24;
const tiles = new Map<string, string>();

const num = (v: string, d: number): number => {
  const n = parseFloat(v);
  return Number.isFinite(n) ? n : d;
};

/** Grid options as the appearance settings leave them on the root element. */
export function styleOf(
  root: HTMLElement | null = typeof document !== 'undefined' ? document.documentElement : null,
): GridOptions {
  const cs = root ? getComputedStyle(root) : null;
  const v = (name: string) => (cs ? cs.getPropertyValue(name).trim() : '');
  const attr = root?.getAttribute('data-qvu-grid');
  const style: GridOptions['style'] = attr === 'lines' || attr === 'blank' ? attr : 'dots';
  const onText = v('--qvu-grid-on');
  return {
    on: style !== 'blank' && !(onText !== '' && num(onText, 1) === 0),
    gap: Math.max(8, num(v('--qvu-grid-gap'), 22)),
    size: Math.max(0.5, num(v('--qvu-grid-size'), 1.4)),
    color: v('--qvu-grid-dot') || DEFAULT_COLOR,
    style,
  };
}

export const cellSizeOf = (opts: Pick<GridOptions, 'gap'>, scale: number): number =>
  Math.max(4, Math.max(4, opts.gap || 28) * scale);

/** A PNG data URL of one tile; null where no drawing surface exists. */
export function createTile(side: number, opts: GridOptions): string | null {
  const t = Math.max(4, Math.round(side));
  const key = `${t}|${opts.size}|${opts.color}|${opts.style}`;
  const hit = tiles.get(key);
  if (hit) return hit;
  if (typeof document === 'undefined') return null;
  const c = document.createElement('canvas');
  c.width = t;
  c.height = t;
  const g = c.getContext('2d');
  if (!g) return null;
  g.fillStyle = opts.color;
  if (opts.style === 'lines') {
    const bar = Math.max(1, Math.round(Math.min(2, opts.size * 0.6)));
    g.fillRect(t - bar, 0, bar, t);
    g.fillRect(0, t - bar, t, bar);
  } else {
    g.beginPath();
    g.arc(t / 2, t / 2, Math.max(0.5, opts.size), 0, Math.PI * 2);
    g.fill();
  }
  const url = c.toDataURL('image/png');
  if (tiles.size >= TILE_CACHE_MAX) tiles.clear();
  tiles.set(key, url);
  return url;
}

export const tileCacheSize = (): number => tiles.size;

export function applyTo(el: HTMLElement, vp: Viewport, opts: GridOptions): void {
  if (!opts.on) {
    if (el.style.display !== 'none') el.style.display = 'none';
    return;
  }
  if (el.style.display === 'none') el.style.display = '';
  const s = cellSizeOf(opts, vp.scale);
  const gapKey = String(Math.round(s * 1000) / 1000);
  const styleKey = `${opts.style}|${opts.size}|${opts.color}`;
  if (el.dataset.gap !== gapKey || el.dataset.style !== styleKey) {
    const url = createTile(s, opts);
    if (url) el.style.backgroundImage = `url("${url}")`;
    el.style.backgroundSize = `${s}px ${s}px`;
    el.style.left = `${-s}px`;
    el.style.top = `${-s}px`;
    el.dataset.gap = gapKey;
    el.dataset.style = styleKey;
  }
  const mod = (a: number) => ((a % s) + s) % s;
  el.style.transform = `translate(${mod(vp.x)}px, ${mod(vp.y)}px)`;
}

setGridApplier(applyTo);

export const QVUCanvasGrid = { styleOf, applyTo, createTile };
