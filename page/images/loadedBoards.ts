/**
 * Which boards keep their images loaded: at most two, the most recent last;
 * boards open in tabs are never pushed out. (Repeated loads of one board are
 * the board store's reload guard's business.)
 */
import type { CanvasNode } from '../document/model';
import { collectRefKeys } from './value';

export const LOADED_BOARDS_MAX = 2;

export interface BoardImages {
  id: string;
  nodes?: readonly CanvasNode[] | null;
}

export interface LoadedBoardsDeps {
  /** Forgets display entries (object URLs) of these display keys. */
  release: (displayKeys: string[]) => void;
  /** A board pushed out of memory: its big inline images become references. */
  onEvicted?: (boardId: string) => void;
}

export function createLoadedBoards(deps: LoadedBoardsDeps) {
  let loaded: string[] = [];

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
      try {
        deps.onEvicted?.(id);
      } catch {
        /* memory only */
      }
    }
    return evicted;
  }

  /** A board became active; answers the boards pushed out. */
  function boardLoaded(id: string, boards: readonly BoardImages[], tabs: readonly string[] = []): string[] {
    const was = loaded.includes(id);
    const evicted = evict([id, ...tabs], boards, was ? LOADED_BOARDS_MAX : LOADED_BOARDS_MAX - 1);
    loaded = [...loaded.filter((x) => x !== id), id];
    return evicted;
  }

  return {
    boardLoaded,
    evict,
    loaded: (): readonly string[] => loaded.slice(),
  };
}
