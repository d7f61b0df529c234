/**
 * QVUWorkspacePurge: removing boards for good. Trash and restore are list
 * flags; only a purge removes a board, and the next full save is told so that
 * its union guard does not bring the board back.
 */
import type { Board } from '../document/model';
import { requireDeps } from '../lib/inject';

export const KEEP_ONE = '至少保留一个画布';

export interface PurgeDeps {
  /** The board list now. */
  list: () => readonly Board[];
  activeId: () => string;
  /** Open tabs: their ids and how one is closed or opened. */
  tabs?: { close(id: string): void; open(id: string): void };
  sessions?: { drop(id: string): unknown };
  loadedBoards?: { drop(id: string): unknown };
  /** Ids the next save must not keep. */
  purgeIntent: { add(id: string): unknown };
  setList: (list: Board[]) => void;
  /** Stores the purge; `list` is what remains listed here. */
  persist: (list: Board[], activeId: string, purged: string[]) => unknown;
  toast: (text: string, type: 'ok' | 'err' | 'info') => void;
  activate: (id: string) => void;
  loadBoard?: (id: string) => unknown;
  releaseImages?: (id: string) => void;
}

export type PurgeAnswer = { ok: true; purged: string[]; activeId: string } | { ok: false; error: string };

export function createWorkspacePurge(input: PurgeDeps) {
  const deps = requireDeps<PurgeDeps>('QVUWorkspacePurge', input, [
    'list',
    'activeId',
    'purgeIntent',
    'setList',
    'persist',
    'toast',
    'activate',
  ]);
  const quiet = (fn: () => unknown) => {
    try {
      fn();
    } catch {
      /* one part of the tidy-up must not stop the rest */
    }
  };

  /** Everything this page holds for a board besides its record. */
  function dropLocalStateOf(id: string): void {
    quiet(() => deps.tabs?.close(id));
    quiet(() => deps.releaseImages?.(id));
    quiet(() => deps.sessions?.drop(id));
    quiet(() => deps.loadedBoards?.drop(id));
  }

  function finish(remaining: Board[], purged: string[]): PurgeAnswer {
    deps.setList(remaining);
    for (const id of purged) dropLocalStateOf(id);
    let activeId = deps.activeId();
    if (purged.includes(activeId)) {
      activeId = (remaining.find((b) => !b.deleted) ?? remaining[0]).id;
      deps.activate(activeId);
      quiet(() => deps.tabs?.open(activeId));
      quiet(() => deps.loadBoard?.(activeId));
    }
    void Promise.resolve(deps.persist(remaining, activeId, purged)).catch(() => {
      /* the save reports its own failure */
    });
    return { ok: true, purged, activeId };
  }

  function purgeWs(id: string): PurgeAnswer {
    const list = deps.list();
    if (!list.some((b) => b.id === id)) return { ok: false, error: '画布不存在' };
    const remaining = list.filter((b) => b.id !== id);
    if (!remaining.some((b) => !b.deleted)) {
      deps.toast(KEEP_ONE, 'err');
      return { ok: false, error: KEEP_ONE };
    }
    deps.purgeIntent.add(id);
    return finish(remaining, [id]);
  }

  function emptyTrash(): PurgeAnswer {
    const list = deps.list();
    const purged = list.filter((b) => b.deleted).map((b) => b.id);
    const remaining = list.filter((b) => !b.deleted);
    if (remaining.length === 0) {
      deps.toast(KEEP_ONE, 'err');
      return { ok: false, error: KEEP_ONE };
    }
    for (const id of purged) deps.purgeIntent.add(id);
    return finish(remaining, purged);
  }

  return { purgeWs, emptyTrash, dropLocalStateOf };
}

export const QVUWorkspacePurge = Object.freeze({ create: createWorkspacePurge, KEEP_ONE });
