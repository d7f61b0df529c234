/**
 * The save-recovery record: the graph of a board whose save failed, kept until
 * a save succeeds or the user dismisses it. A retry writes the snapshot back
 * into the board it came from, never into whichever board is open now.
 */
import type { CanvasEdge, CanvasGroup, CanvasNode } from '../document/model';
import { key } from '../lib/keys';
import { pageErrorFrom, type PageErrorResult } from './errorResult';
import { arr, messageOf } from '../lib/guards';

export const SAVE_RECOVERY_KEY = key('qvu_web_save_recovery');

export interface SaveRecoveryRecord {
  at: number;
  snapshot: { nodes: CanvasNode[]; edges: CanvasEdge[]; groups: CanvasGroup[] };
  error: PageErrorResult;
  wsId: string;
}

export type Answer = { ok: true; id?: string } | { ok: false; error: string };

export interface SaveRecoveryDeps {
  keys: {
    get<T = unknown>(k: string, fallback?: T): T;
    set(k: string, v: unknown): boolean;
    remove(k: string): boolean;
  };
  now?: () => number;
  /** Refuses while the board list on screen was not read from storage. */
  guard: () => Answer;
  /** Whether the board list names this board. */
  boardExists: (wsId: string) => boolean;
  saveBoard: (wsId: string, snapshot: SaveRecoveryRecord['snapshot']) => Answer | Promise<Answer>;
  saveAsNew: (snapshot: SaveRecoveryRecord['snapshot']) => Answer | Promise<Answer>;
  /** Called after the snapshot is stored, so an open board can show it. */
  onSaved?: (wsId: string, snapshot: SaveRecoveryRecord['snapshot']) => void;
}

export interface SaveRecoveryView {
  record: SaveRecoveryRecord | null;
  busy: boolean;
  /** The record's board is gone: the snapshot can only become a new board. */
  boardMissing: boolean;
  /** Why the last retry failed, "" when it did not. */
  failure: string;
}

export function parseRecord(v: unknown): SaveRecoveryRecord | null {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
  const r = v as Record<string, unknown>;
  const s = (r.snapshot && typeof r.snapshot === 'object' ? r.snapshot : null) as Record<string, unknown> | null;
  if (!s || !Array.isArray(s.nodes)) return null;
  return {
    at: typeof r.at === 'number' ? r.at : 0,
    snapshot: { nodes: arr(s.nodes), edges: arr(s.edges), groups: arr(s.groups) },
    error: pageErrorFrom(r.error ?? '保存失败', 'storage'),
    wsId: typeof r.wsId === 'string' ? r.wsId : '',
  };
}

export function createSaveRecovery(deps: SaveRecoveryDeps) {
  const now = deps.now ?? Date.now;
  let view: SaveRecoveryView = { record: read(), busy: false, boardMissing: false, failure: '' };
  let listeners: ((v: SaveRecoveryView) => void)[] = [];

  function read(): SaveRecoveryRecord | null {
    try {
      return parseRecord(deps.keys.get(SAVE_RECOVERY_KEY, null));
    } catch {
      return null;
    }
  }

  function set(patch: Partial<SaveRecoveryView>): void {
    view = { ...view, ...patch };
    for (const fn of listeners) {
      try {
        fn(view);
      } catch {
        /* one listener must not stop the rest */
      }
    }
  }

  /** For the saving code: a board save failed. Answers whether the record was kept. */
  function store(input: {
    wsId: string;
    snapshot: { nodes?: unknown; edges?: unknown; groups?: unknown };
    error?: unknown;
  }): boolean {
    const rec: SaveRecoveryRecord = {
      at: now(),
      snapshot: {
        nodes: arr(input.snapshot?.nodes),
        edges: arr(input.snapshot?.edges),
        groups: arr(input.snapshot?.groups),
      },
      error: pageErrorFrom(input.error ?? '保存失败', 'storage'),
      wsId: String(input.wsId ?? ''),
    };
    let ok: boolean;
    try {
      ok = deps.keys.set(SAVE_RECOVERY_KEY, rec);
    } catch {
      ok = false;
    }
    set({ record: rec, boardMissing: false, failure: '' });
    return ok;
  }

  /** For the saving code: a save of this board (or of the whole list) succeeded. */
  function saved(wsId?: string): void {
    const rec = view.record ?? read();
    if (!rec || (wsId !== undefined && rec.wsId && wsId !== rec.wsId)) return;
    clear();
  }

  function clear(): void {
    try {
      deps.keys.remove(SAVE_RECOVERY_KEY);
    } catch {
      /* the banner goes anyway; the next start shows it again */
    }
    set({ record: null, busy: false, boardMissing: false, failure: '' });
  }

  async function attempt(fn: (rec: SaveRecoveryRecord) => Answer | Promise<Answer>): Promise<Answer> {
    const rec = view.record;
    if (!rec) return { ok: false, error: '没有待恢复的快照' };
    if (view.busy) return { ok: false, error: '正在保存' };
    const allowed = deps.guard();
    if (!allowed.ok) {
      set({ failure: allowed.error });
      return allowed;
    }
    set({ busy: true, failure: '' });
    let answer: Answer;
    try {
      answer = await fn(rec);
    } catch (e) {
      answer = { ok: false, error: messageOf(e, '保存失败') };
    }
    if (answer.ok) {
      try {
        deps.onSaved?.(answer.id ?? rec.wsId, rec.snapshot);
      } catch {
        /* the snapshot is stored; showing it is secondary */
      }
      clear();
    } else {
      set({ busy: false, failure: answer.error || '保存失败' });
    }
    return answer;
  }

  /** Writes the snapshot into its own board; a board that no longer exists is not guessed at. */
  function retry(): Promise<Answer> {
    const rec = view.record;
    if (rec && deps.guard().ok && !deps.boardExists(rec.wsId)) {
      set({ boardMissing: true });
      return Promise.resolve({ ok: false, error: '原画布已不存在' });
    }
    return attempt((r) => deps.saveBoard(r.wsId, r.snapshot));
  }

  const saveAsNew = (): Promise<Answer> => attempt((r) => deps.saveAsNew(r.snapshot));

  return {
    view: () => view,
    subscribe(fn: (v: SaveRecoveryView) => void): () => void {
      listeners = [...listeners, fn];
      return () => {
        listeners = listeners.filter((f) => f !== fn);
      };
    },
    store,
    saved,
    retry,
    saveAsNew,
    dismiss: clear,
    reload: () => set({ record: read(), boardMissing: false, failure: '' }),
  };
}

export type SaveRecovery = ReturnType<typeof createSaveRecovery>;
