/**
 * The theme at first paint. The desktop build keeps its settings in the data
 * directory, which the page cannot read before its first frame; so the mode is
 * mirrored into the browser's own local storage, which it can read at once.
 */
import { key } from '../lib/keys';
import { browserLocalStorage } from '../lib/surface';

export const THEME_KEY = key('qvu_theme');
export type ThemeMode = 'light' | 'dark' | 'system';

export function themeModeOf(v: unknown): ThemeMode {
  return v === 'dark' || v === 'system' ? v : 'light';
}

function prefersDark(): boolean {
  try {
    return typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: dark)').matches;
  } catch {
    return false;
  }
}

export function isDark(mode: ThemeMode, systemDark: () => boolean = prefersDark): boolean {
  return mode === 'dark' || (mode === 'system' && systemDark());
}

export function applyThemeMode(
  mode: ThemeMode,
  root: { classList: DOMTokenList } | null = typeof document !== 'undefined' ? document.documentElement : null,
): void {
  root?.classList.toggle('theme-dark', isDark(mode));
}

/** The mirrored mode, applied before anything is drawn. */
export function applyStartTheme(): ThemeMode {
  let stored: string | null;
  try {
    stored = browserLocalStorage()?.getItem(THEME_KEY) ?? null;
  } catch {
    stored = null;
  }
  const mode = themeModeOf(stored);
  applyThemeMode(mode);
  return mode;
}

/** Keeps the mirror equal to the stored mode; the appearance settings call it on every change. */
export function mirrorThemeMode(mode: unknown): void {
  try {
    browserLocalStorage()?.setItem(THEME_KEY, themeModeOf(mode));
  } catch {
    /* the next start flashes once at worst */
  }
}

/** Once the real store is open: a mode that differs from the mirror wins and is mirrored. */
export function settleThemeMode(read: () => unknown, mirrored: ThemeMode): ThemeMode {
  let raw: unknown;
  try {
    raw = read();
  } catch {
    return mirrored;
  }
  if (raw === null || raw === undefined || raw === '') return mirrored;
  const mode = themeModeOf(raw);
  if (mode !== mirrored) {
    applyThemeMode(mode);
    mirrorThemeMode(mode);
  }
  return mode;
}

export const LAYERS_KEY = key('qvu_layers_on');
export const NOBLUR_KEY = key('qvu_noblur_on');
export const CANVAS_FLAG_KEY = key('qvu_canvas_v3');

/** The diagnostics switches as root classes: keep the overlays on layers of their own, and draw no blur. */
export function applyDocumentFlags(
  read: (k: string) => unknown,
  root: { classList: DOMTokenList } | null = typeof document !== 'undefined' ? document.documentElement : null,
): void {
  if (!root) return;
  root.classList.toggle('qvu-layers-on', read(LAYERS_KEY) === true);
  root.classList.toggle('qvu-noblur', read(NOBLUR_KEY) === true);
}
