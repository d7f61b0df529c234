/**
 * Switching the theme: the class on the root element, the stored mode and its
 * first-paint mirror, and following the system while the mode is "system".
 */
import { applyThemeMode, isDark, mirrorThemeMode, themeModeOf, type ThemeMode } from '../runtime/theme';

export interface ThemeControlDeps {
  read(): unknown;
  write(mode: ThemeMode): void;
  /** The appearance for the effective theme, after every change. */
  applied?(dark: boolean): void;
}

function systemQuery(): MediaQueryList | null {
  try {
    return typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : null;
  } catch {
    return null;
  }
}

export function createThemeControl(d: ThemeControlDeps) {
  let mode: ThemeMode = themeModeOf(d.read());
  const listeners = new Set<() => void>();
  const publish = () => {
    applyThemeMode(mode);
    d.applied?.(isDark(mode));
    for (const fn of [...listeners]) fn();
  };
  const onSystem = () => {
    if (mode !== 'system') return;
    publish();
    window.dispatchEvent(new CustomEvent('qvu:theme-change', { detail: { mode, dark: isDark(mode) } }));
  };
  const mq = systemQuery();
  mq?.addEventListener?.('change', onSystem);
  return {
    mode: () => mode,
    dark: () => isDark(mode),
    subscribe(fn: () => void) {
      listeners.add(fn);
      return () => {
        listeners.delete(fn);
      };
    },
    set(next: ThemeMode) {
      mode = themeModeOf(next);
      try {
        d.write(mode);
      } catch {
        /* the mirror still carries it to the next start */
      }
      mirrorThemeMode(mode);
      publish();
    },
    /** The theme button: to the other of the two looks. */
    toggle() {
      this.set(isDark(mode) ? 'light' : 'dark');
    },
    dispose() {
      mq?.removeEventListener?.('change', onSystem);
    },
  };
}

export type ThemeControl = ReturnType<typeof createThemeControl>;
