/**
 * QVUWorkspaceList: the home view's board list operations. Pure functions
 * over an array of boards; none changes its input.
 */
import type { Board } from '../document/model';

export const SYNC_ALIGN_GRACE_MS = 12_000;

/** Board ids become storage keys and file names: "ws", then a short run of safe characters. */
export const SAFE_BOARD_ID = /^ws[A-Za-z0-9_.-]{0,94}$/;
export const isSafeBoardId = (id: unknown): id is string =>
  typeof id === 'string' && SAFE_BOARD_ID.test(id) && !id.includes('..');

export type BoardLike = Pick<Board, 'id'> & Partial<Omit<Board, 'id'>>;

const idSet = (ids: string | readonly string[]): Set<string> => new Set(typeof ids === 'string' ? [ids] : ids);

function patch<B extends BoardLike>(list: readonly B[], ids: string | readonly string[], fn: (b: B) => B): B[] {
  const want = idSet(ids);
  return list.map((b) => (want.has(b.id) ? fn(b) : b));
}

export const assignCategory = <B extends BoardLike>(
  list: readonly B[],
  ids: string | readonly string[],
  category: string,
): B[] => patch(list, ids, (b) => ({ ...b, category: typeof category === 'string' ? category : '' }));

export const toggleStar = <B extends BoardLike>(list: readonly B[], id: string): B[] =>
  patch(list, id, (b) => ({ ...b, starred: !b.starred }));

export const setDeleted = <B extends BoardLike>(list: readonly B[], id: string, flag: boolean): B[] =>
  patch(list, id, (b) => ({ ...b, deleted: !!flag }));

export const rename = <B extends BoardLike>(list: readonly B[], id: string, name: string): B[] =>
  patch(list, id, (b) => ({ ...b, name: String(name ?? '') }));

export const upsert = <B extends BoardLike>(list: readonly B[], id: string, fields: Partial<B>): B[] =>
  list.some((b) => b.id === id) ? patch(list, id, (b) => ({ ...b, ...fields, id })) : [...list, { ...fields, id } as B];

export const remove = <B extends BoardLike>(list: readonly B[], id: string): B[] => list.filter((b) => b.id !== id);

export const emptyTrash = <B extends BoardLike>(list: readonly B[]): B[] => list.filter((b) => !b.deleted);

/** The board at `from` lands before the board that was at `to`. */
export function move<B>(list: readonly B[], from: number, to: number): B[] {
  const out = list.slice();
  if (!Number.isInteger(from) || from < 0 || from >= list.length || from === to || !Number.isInteger(to)) return out;
  const [item] = out.splice(from, 1);
  const at = Math.max(0, Math.min(out.length, to > from ? to - 1 : to));
  out.splice(at, 0, item);
  return out;
}

export function uniqueCopyName(list: readonly BoardLike[], name: string, now: () => number = Date.now): string {
  const taken = new Set(list.map((b) => b.name));
  if (!taken.has(name)) return name;
  for (let i = 2; i <= 999; i++) if (!taken.has(`${name} ${i}`)) return `${name} ${i}`;
  return `${name} ${now()}`;
}

export function categories(list: readonly BoardLike[], extra: readonly string[] = []): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  const add = (c: unknown) => {
    if (typeof c !== 'string' || !c || seen.has(c)) return;
    seen.add(c);
    out.push(c);
  };
  for (const c of extra ?? []) add(c);
  for (const b of list) if (!b.deleted) add(b.category);
  return out;
}

const catOf = (b: BoardLike): string => (typeof b.category === 'string' ? b.category : '');

export function filterView<B extends BoardLike>(
  list: readonly B[],
  opts: { view?: string; search?: string } = {},
): B[] {
  const view = opts.view ?? '';
  let out: B[];
  if (view === 'trash') out = list.filter((b) => b.deleted);
  else if (view === 'starred') out = list.filter((b) => b.starred && !b.deleted);
  else if (view === 'none') out = list.filter((b) => !b.deleted && !catOf(b));
  else if (view.startsWith('cat:')) out = list.filter((b) => !b.deleted && catOf(b) === view.slice(4));
  else if (view === 'recent')
    out = list.filter((b) => !b.deleted).sort((a, b) => (Number(b.lastUsed) || 0) - (Number(a.lastUsed) || 0));
  else out = list.filter((b) => !b.deleted);
  const q = (opts.search ?? '').trim().toLowerCase();
  return q
    ? out.filter((b) =>
        String(b.name ?? '')
          .toLowerCase()
          .includes(q),
      )
    : out;
}

export function counts(list: readonly BoardLike[]): { recent: number; starred: number; none: number; trash: number } {
  let recent = 0,
    starred = 0,
    none = 0,
    trash = 0;
  for (const b of list) {
    if (b.deleted) {
      trash++;
      continue;
    }
    recent++;
    if (b.starred) starred++;
    if (!catOf(b)) none++;
  }
  return { recent, starred, none, trash };
}

export const countInCategory = (list: readonly BoardLike[], category: string): number =>
  list.filter((b) => !b.deleted && catOf(b) === category).length;

export function liveTabIds(list: readonly BoardLike[], ids: readonly string[]): string[] {
  const have = new Set(list.map((b) => b.id));
  return (ids ?? []).filter((id) => have.has(id));
}

const GEOM_FIELDS = new Set(['x', 'y', 'w', 'h']);

/**
 * The comparison text of a board: its whole serialised content, so any
 * change (category, group names, edge fields, any node field) shows. Without
 * `geom` the node positions and sizes are left out.
 */
export function boardSignature(board: BoardLike | null | undefined, opts: { geom?: boolean } = {}): string {
  if (!board || typeof board !== 'object') return '';
  const geom = opts.geom !== false;
  const nodes = Array.isArray(board.nodes) ? board.nodes : [];
  try {
    return JSON.stringify({
      id: board.id,
      name: board.name ?? '',
      category: catOf(board),
      starred: !!board.starred,
      deleted: !!board.deleted,
      nodes: geom
        ? nodes
        : nodes.map((n) =>
            Object.fromEntries(Object.entries((n ?? {}) as object).filter(([k]) => !GEOM_FIELDS.has(k))),
          ),
      edges: Array.isArray(board.edges) ? board.edges : [],
      groups: Array.isArray(board.groups) ? board.groups : [],
    });
  } catch {
    return '';
  }
}

export interface SyncAlignInput {
  now: number;
  lastSelfSaveAt: number;
  incomingRev: unknown;
  appliedRev: unknown;
  graceMs?: number;
  /** Revisions this window wrote itself; when given, only those count as its own. */
  ownRevs?: { has(rev: string): boolean } | null;
}

/**
 * True when an incoming revision needs no apply step: it is the one already
 * applied, or this window wrote it. Without `ownRevs` any revision within the
 * grace period after this window's save is taken for its own.
 */
export function syncAlignOnly(input: SyncAlignInput): boolean {
  const incoming = String(input.incomingRev);
  if (incoming === String(input.appliedRev)) return true;
  if (input.ownRevs) return input.ownRevs.has(incoming);
  const grace = typeof input.graceMs === 'number' ? input.graceMs : SYNC_ALIGN_GRACE_MS;
  const since = input.now - input.lastSelfSaveAt;
  return Number.isFinite(since) && since >= 0 && since < grace;
}

export function sameBoardContent(a: BoardLike | null | undefined, b: BoardLike | null | undefined): boolean {
  const sa = boardSignature(a, { geom: false });
  return sa !== '' && sa === boardSignature(b, { geom: false });
}

/** The revisions one window wrote, newest kept; old ones fall out. */
export function createOwnRevs(max = 64) {
  const revs: string[] = [];
  const numberOf = (mark: string) => mark.split('@')[0];
  return {
    add(rev: unknown): void {
      revs.push(String(rev));
      if (revs.length > max) revs.splice(0, revs.length - max);
    },
    has: (rev: string): boolean => revs.includes(String(rev)),
    /** Another writer stored the same revision number as this window (marks `number@writer`): this window's index was overwritten. */
    overwritten(rev: string): boolean {
      const mark = String(rev);
      return (
        mark.includes('@') &&
        !revs.includes(mark) &&
        revs.some((r) => r.includes('@') && numberOf(r) === numberOf(mark))
      );
    },
  };
}

export const QVUWorkspaceList = Object.freeze({
  SYNC_ALIGN_GRACE_MS,
  isSafeBoardId,
  assignCategory,
  toggleStar,
  setDeleted,
  rename,
  upsert,
  remove,
  emptyTrash,
  move,
  uniqueCopyName,
  categories,
  filterView,
  counts,
  countInCategory,
  liveTabIds,
  boardSignature,
  syncAlignOnly,
  sameBoardContent,
  createOwnRevs,
});
