/**
 * The reload guard: two windows that keep answering each other's saves load
 * the same board over and over. Seven loads of one board within a minute
 * pause applying other windows' changes for the rest of the page session.
 */
export const RELOAD_WINDOW_MS = 60_000;
export const RELOAD_LOADS = 7;

export interface ReloadGuardDeps {
  now?: () => number;
  record?: (
    kind: string,
    fields: { scope: string; message: string; boardId: string; extra: Record<string, unknown> },
  ) => unknown;
  breadcrumb?: (kind: string, detail: string) => unknown;
}

export function createReloadGuard(deps: ReloadGuardDeps = {}) {
  const now = deps.now ?? Date.now;
  const windows = new Map<string, { start: number; count: number }>();
  let paused = false;
  let fired = false;

  /** A board was opened with its images; answers whether this load paused sync. */
  function boardLoaded(
    id: string,
    info: { nodes?: number; loaded?: number; via?: string; quiet?: boolean } = {},
  ): boolean {
    const t = now();
    let w = windows.get(id);
    if (!w || t - w.start > RELOAD_WINDOW_MS) {
      w = { start: t, count: 0 };
      windows.set(id, w);
    }
    w.count += 1;
    // The start's own load is in the boot log; a breadcrumb there would be the only write of an untouched start.
    if (!info.quiet)
      try {
        deps.breadcrumb?.(
          'board-load',
          `${id} nodes=${info.nodes ?? 0} loaded=${info.loaded ?? 0}${info.via ? ` via=${info.via}` : ''}`,
        );
      } catch {
        /* diagnostics only */
      }
    if (w.count < RELOAD_LOADS || fired) return false;
    fired = true;
    paused = true;
    try {
      deps.record?.('sync-loop', {
        scope: 'board-load',
        message: `同一画板 60 秒内被加载 ${RELOAD_LOADS} 次，已暂停自动同步`,
        boardId: id,
        extra: { loads: w.count },
      });
    } catch {
      /* paused either way */
    }
    return true;
  }

  return { boardLoaded, isSyncPaused: () => paused };
}

export type ReloadGuard = ReturnType<typeof createReloadGuard>;
