/**
 * Remembers the viewport: 300 ms after it last changed it is written as the
 * page's last viewport and as the active board's. Writes wait until the dock
 * has laid itself out (before that the canvas may still be resizing), and
 * anything pending goes out at once when the page is hidden or unloads.
 */
import { key, keyFor } from '../lib/keys';
import { storedViewport, type Viewport } from './geometry';

export const VIEWPORT_KEY = key('qvu_viewport');
export const viewportKeyOf = (boardId: string): string => keyFor('qvu_viewport_', boardId);

export interface ViewportKeys {
  get<T = unknown>(key: string, fallback?: T): T;
  set(key: string, value: unknown): boolean;
}

export interface ViewportPersistDeps {
  keys: () => ViewportKeys | null;
  /** Asks the file-backed store to write out soon; absent in the browser build. */
  flush?: () => void;
  /** True once the dock's insets exist. */
  ready?: () => boolean;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (t: unknown) => void;
}

export function docksReady(doc: Document | null = typeof document !== 'undefined' ? document : null): boolean {
  if (!doc) return true;
  return getComputedStyle(doc.documentElement).getPropertyValue('--qvu-dock-l').trim() !== '';
}

export interface ViewportPersist {
  changed(boardId: string, vp: Viewport): void;
  flush(): void;
  /** The page's last viewport, when valid. */
  initial(): Viewport | null;
  /** A board's remembered viewport, when valid. */
  ofBoard(boardId: string): Viewport | null;
  dispose(): void;
}

export function createViewportPersist(deps: ViewportPersistDeps): ViewportPersist {
  const setT = deps.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  const clearT = deps.clearTimer ?? ((t) => clearTimeout(t as ReturnType<typeof setTimeout>));
  const ready = deps.ready ?? docksReady;
  let pending: { boardId: string; vp: Viewport } | null = null;
  let timer: unknown = null;

  function write(force: boolean): void {
    timer = null;
    if (!pending) return;
    if (!force && !ready()) {
      timer = setT(() => write(false), 1000);
      return;
    }
    const { boardId, vp } = pending;
    pending = null;
    const keys = deps.keys();
    if (!keys) return;
    const value = { x: vp.x, y: vp.y, scale: vp.scale };
    keys.set(VIEWPORT_KEY, value);
    if (boardId) keys.set(viewportKeyOf(boardId), value);
    try {
      deps.flush?.();
    } catch {
      /* the next flush will carry it */
    }
  }

  const onHide = () => {
    if (typeof document === 'undefined' || document.visibilityState === 'hidden') api.flush();
  };
  const onUnload = () => api.flush();
  if (typeof window !== 'undefined') {
    window.addEventListener('pagehide', onUnload);
    window.addEventListener('beforeunload', onUnload);
    document.addEventListener('visibilitychange', onHide);
  }

  const api: ViewportPersist = {
    changed(boardId, vp) {
      if (pending && pending.boardId !== boardId) api.flush();
      pending = { boardId, vp };
      if (timer !== null) clearT(timer);
      timer = setT(() => write(false), 300);
    },
    flush() {
      if (timer !== null) {
        clearT(timer);
        timer = null;
      }
      write(true);
    },
    initial: () => storedViewport(deps.keys()?.get(VIEWPORT_KEY, null)),
    ofBoard: (boardId) => storedViewport(deps.keys()?.get(viewportKeyOf(boardId), null)),
    dispose() {
      api.flush();
      if (typeof window !== 'undefined') {
        window.removeEventListener('pagehide', onUnload);
        window.removeEventListener('beforeunload', onUnload);
        document.removeEventListener('visibilitychange', onHide);
      }
    },
  };
  return api;
}
