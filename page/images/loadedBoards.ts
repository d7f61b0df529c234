/**
 * Which boards keep their images loaded: at most two, the most recent last;
 * boards open in tabs are never pushed out. A board loaded over and over in a
 * short time is a sync loop: it is reported once and automatic sync pauses.
 */
import type { CanvasNode } from '../canvas/model';
import { collectRefKeys } from './value';

export const LOADED_BOARDS_MAX = 2;
export const SYNC_LOOP_WINDOW_MS = 60_000;
export const SYNC_LOOP_LOADS = 7;

export interface BoardImages { id: string; nodes?: readonly CanvasNode[] | null }

export interface LoadedBoardsDeps {
  /** Forgets display entries (object URLs) of these display keys. */
  release: (displayKeys: string[]) => void;
  /** A board pushed out of memory: its big inline images become references. */
  onEvicted?: (boardId: string) => void;
  report?: (kind: string, message: string) => void;
  now?: () => number;
}

export function createLoadedBoards(deps: LoadedBoardsDeps) {
  const now = deps.now ?? Date.now;
  let loaded: string[] = [];
  const loads = new Map<string, number[]>();
  let syncPaused = false;
  let reported = false;

  const keysOf = (ids: readonly string[], boards: readonly BoardImages[]): Set<string> => {
    const out = new Set<string>();
    for (const b of boards) if (b && ids.includes(b.id)) for (const n of b.nodes ?? []) collectRefKeys(n?.data, out);
    return out;
  };

  /** Keeps at most `limit` boards loaded; answers the ids pushed out. */
  function evict(keep: readonly string[], boards: readonly BoardImages[], limit: number): string[] {
    const evicted: string[] = [];
    while (loaded.length > Math.max(0, limit)) {
      const victim = loaded.find((id) => !keep.includes(id));
      if (victim === undefined) break;
      loaded = loaded.filter((id) => id !== victim);
      evicted.push(victim);
    }
    if (!evicted.length) return evicted;
    // An image the remaining boards still show keeps its object URL.
    const staying = keysOf([...loaded, ...keep], boards);
    const gone = [...keysOf(evicted, boards)].filter((k) => !staying.has(k));
    if (gone.length) deps.release(gone);
    for (const id of evicted) {
      try { deps.onEvicted?.(id); } catch { /* memory only */ }
    }
    return evicted;
  }

  /** A board became active; answers the boards pushed out. */
  function boardLoaded(id: string, boards: readonly BoardImages[], tabs: readonly string[] = []): string[] {
    const was = loaded.includes(id);
    const evicted = evict([id, ...tabs], boards, was ? LOADED_BOARDS_MAX : LOADED_BOARDS_MAX - 1);
    loaded = [...loaded.filter((x) => x !== id), id];
    const t = now();
    const recent = [...(loads.get(id) ?? []).filter((at) => t - at < SYNC_LOOP_WINDOW_MS), t];
    loads.set(id, recent);
    if (recent.length >= SYNC_LOOP_LOADS && !reported) {
      reported = true;
      syncPaused = true;
      try { deps.report?.('sync-loop', `同一画板 60 秒内被加载 ${recent.length} 次，已暂停自动同步`); } catch { /* still paused */ }
    }
    return evicted;
  }

  return {
    boardLoaded,
    evict,
    loaded: (): readonly string[] => loaded.slice(),
    syncPaused: () => syncPaused,
  };
}
