/**
 * QVUSessionsStore: the open boards' sessions (graph, viewport, undo
 * history), at most five, least recently used pushed out first. The active
 * session is never pushed out.
 */
import { requireDeps } from '../lib/inject';

export const W_SESSION_MAX = 5;

export interface SessionLike {
  id?: string;
  nodes?: unknown;
  edges?: unknown;
  groups?: unknown;
  dirty?: boolean;
}

export interface SessionSeed {
  nodes?: unknown;
  edges?: unknown;
  groups?: unknown;
}

export interface SessionsDeps<S extends SessionLike> {
  makeSession: (id: string) => S;
  onEvict?: (id: string, session: S) => void;
  log?: (kind: string, detail: string) => void;
  max?: number;
}

export function createSessionsStore<S extends SessionLike>(input: SessionsDeps<S>) {
  const deps = requireDeps<SessionsDeps<S>>('QVUSessionsStore', input, ['makeSession']);
  const max = deps.max ?? W_SESSION_MAX;
  const sessions = new Map<string, S>();
  let recency: string[] = [];
  let activeId = '';

  const touch = (id: string): void => {
    if (!sessions.has(id)) return;
    recency = [...recency.filter((x) => x !== id), id];
  };

  function ensure(id: string, seed?: SessionSeed | null): S {
    let s = sessions.get(id);
    if (!s) {
      s = deps.makeSession(id);
      if (seed) {
        if (seed.nodes !== undefined) s.nodes = seed.nodes;
        if (seed.edges !== undefined) s.edges = seed.edges;
        if (seed.groups !== undefined) s.groups = seed.groups;
      }
      sessions.set(id, s);
      recency.push(id);
    }
    return s;
  }

  function evict(): string[] {
    const out: string[] = [];
    while (recency.length > max) {
      const victim = recency[0];
      if (victim === activeId) break;
      const s = sessions.get(victim);
      try {
        if (s) deps.onEvict?.(victim, s);
      } catch {
        try {
          deps.log?.('sessions-evict-failed', victim);
        } catch {
          /* logging only */
        }
      }
      sessions.delete(victim);
      recency = recency.slice(1);
      out.push(victim);
    }
    return out;
  }

  return {
    get: (id: string): S | undefined => sessions.get(id),
    has: (id: string): boolean => sessions.has(id),
    ids: (): string[] => [...sessions.keys()],
    /** Sessions, least recently used first. */
    values: (): S[] => recency.map((id) => sessions.get(id)!).filter(Boolean),
    size: (): number => sessions.size,
    getActiveId: (): string => activeId,
    lruIds: (): string[] => recency.slice(),
    ensure,
    open(id: string, seed?: SessionSeed | null): S {
      const s = ensure(id, seed);
      activeId = id;
      touch(id);
      evict();
      return s;
    },
    setActive(id: string): void {
      activeId = id;
    },
    touch,
    evict,
    drop(id: string): boolean {
      const had = sessions.delete(id);
      recency = recency.filter((x) => x !== id);
      if (activeId === id) activeId = '';
      return had;
    },
    markAllClean(): void {
      for (const s of sessions.values()) s.dirty = false;
    },
    dirtyIds: (): string[] => [...sessions].filter(([, s]) => s.dirty).map(([id]) => id),
  };
}

export type SessionsStore<S extends SessionLike> = ReturnType<typeof createSessionsStore<S>>;

export const QVUSessionsStore = Object.freeze({ create: createSessionsStore, W_SESSION_MAX });
