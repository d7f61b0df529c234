/**
 * Two windows' copies of one board brought together: this window's copy and
 * the copy another window stored, each against the last stored copy this
 * window saw (the base). Elements are matched by id, so what only one side
 * changed, added or deleted survives. A node or group is merged field by
 * field (node data one level deeper), so edits of different fields of one
 * node both stay. Where both sides changed the same thing differently, the
 * side that changed later wins and the clash is counted.
 */
import type { Board, CanvasEdge, CanvasGroup, CanvasNode } from '../document/model';
import { isRec } from '../lib/guards';

const MIN_GROUP = 2;
export const RESULT_MAX = 60;
const META = ['name', 'category', 'starred', 'deleted'] as const;

/** Equal as JSON values; shared records short-cut the walk. */
export function same(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!same(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const ra = a as Record<string, unknown>;
  const rb = b as Record<string, unknown>;
  let n = 0;
  for (const k in ra) {
    if (ra[k] === undefined) continue;
    n++;
    if (!same(ra[k], rb[k])) return false;
  }
  for (const k in rb) if (rb[k] !== undefined) n--;
  return n === 0;
}

const ABSENT: unique symbol = Symbol('absent');
type Maybe<T> = T | typeof ABSENT;

interface Tally {
  localLater: boolean;
  clashes: number;
}

/** One value three ways: an unchanged side takes the other's; a clash goes to the later side. */
function pick<T>(b: Maybe<T>, l: Maybe<T>, i: Maybe<T>, t: Tally): Maybe<T> {
  if (l === i || same(l, i)) return l;
  if (same(l, b)) return i;
  if (same(i, b)) return l;
  t.clashes++;
  return t.localLater ? l : i;
}

const valueOf = (r: Record<string, unknown>, k: string): Maybe<unknown> =>
  Object.prototype.hasOwnProperty.call(r, k) && r[k] !== undefined ? r[k] : ABSENT;

/** A field both sides hold that merges by its own rule (no clash); undefined: the usual rule. */
type Joint = (key: string, l: unknown, i: unknown) => unknown;

/**
 * Field by field; `deep` fields that are records on all sides one level
 * further, where `inner` may join fields by their own rule. Answers `l` or
 * `i` itself when all of it came from one side.
 */
function mergeRecord<T extends object>(
  b: T | undefined,
  l: T,
  i: T,
  t: Tally,
  deep: readonly string[] = [],
  inner?: Joint,
  joint?: Joint,
): T {
  const rb = (b ?? {}) as Record<string, unknown>;
  const rl = l as Record<string, unknown>;
  const ri = i as Record<string, unknown>;
  const out: Record<string, unknown> = {};
  let fromL = true;
  let fromI = true;
  const keys = new Set([...Object.keys(rb), ...Object.keys(rl), ...Object.keys(ri)]);
  for (const k of keys) {
    const vb = valueOf(rb, k);
    const vl = valueOf(rl, k);
    const vi = valueOf(ri, k);
    let v: Maybe<unknown> = joint && vl !== ABSENT && vi !== ABSENT ? joint(k, vl, vi) : undefined;
    if (v === undefined) {
      if (deep.includes(k) && isRec(vl) && isRec(vi) && (vb === ABSENT || isRec(vb)))
        v = mergeRecord(vb === ABSENT ? undefined : vb, vl, vi, t, [], undefined, inner);
      else v = pick(vb, vl, vi, t);
    }
    if (!(v === vl || (v === ABSENT && vl === ABSENT))) fromL = false;
    if (!(v === vi || (v === ABSENT && vi === ABSENT))) fromI = false;
    if (v !== ABSENT) out[k] = v;
  }
  if (fromL) return l;
  if (fromI) return i;
  return out as T;
}

type Merge<T> = (b: T | undefined, l: T, i: T, t: Tally) => T;

/**
 * Lists by id: the other window's order, then what only this window added.
 * A side that deleted what the other left alone wins; a deletion against a
 * change is a clash.
 */
function mergeList<T extends { id: string }>(
  base: readonly T[] | null,
  local: readonly T[],
  incoming: readonly T[],
  t: Tally,
  merge: Merge<T>,
): readonly T[] {
  const B = new Map<string, T>();
  for (const x of base ?? []) B.set(x.id, x);
  const L = new Map<string, T>();
  for (const x of local) L.set(x.id, x);
  const seen = new Set<string>();
  const out: T[] = [];
  for (const i of incoming) {
    seen.add(i.id);
    const b = B.get(i.id);
    const l = L.get(i.id);
    if (l) {
      out.push(l === i ? l : merge(b, l, i, t));
      continue;
    }
    if (!b) {
      out.push(i);
      continue;
    }
    // Deleted here.
    if (same(i, b)) continue;
    t.clashes++;
    if (!t.localLater) out.push(i);
  }
  for (const l of local) {
    if (seen.has(l.id)) continue;
    const b = B.get(l.id);
    if (!b) {
      out.push(l);
      continue;
    }
    // Deleted by the other window.
    if (same(l, b)) continue;
    t.clashes++;
    if (t.localLater) out.push(l);
  }
  return sameItems(out, local) ? local : sameItems(out, incoming) ? incoming : out;
}

const sameItems = <T>(a: readonly T[], b: readonly T[]): boolean =>
  a.length === b.length && a.every((x, k) => x === b[k]);

const equalLists = <T>(a: readonly T[], b: readonly T[]): boolean =>
  a === b || (a.length === b.length && a.every((x, k) => x === b[k] || same(x, b[k])));

/** The other window's list with this window's equal records kept, so unchanged cards keep their identity. */
function takeIncoming<T extends { id: string }>(local: readonly T[], incoming: readonly T[]): readonly T[] {
  if (local === incoming) return local;
  const L = new Map<string, T>();
  for (const x of local) L.set(x.id, x);
  const out = incoming.map((i) => {
    const l = L.get(i.id);
    return l && same(l, i) ? l : i;
  });
  return sameItems(out, local) ? local : sameItems(out, incoming) ? incoming : out;
}

/** Result entries of a generation node: both windows' runs stay (see `mergeEntries`). */
const results: Joint = (k, l, i) => {
  if (k !== 'result' || !Array.isArray(l) || !Array.isArray(i)) return undefined;
  if (same(l, i)) return l;
  const out = mergeEntries(l, i);
  return same(out, l) ? l : same(out, i) ? i : out;
};

const mergeNode: Merge<CanvasNode> = (b, l, i, t) =>
  mergeRecord(b, l, i, t, ['data'], l.type === 'gen' && i.type === 'gen' ? results : undefined);
const mergeEdge: Merge<CanvasEdge> = (b, l, i, t) => pick(b ?? ABSENT, l, i, t) as CanvasEdge;
const mergeGroup: Merge<CanvasGroup> = (b, l, i, t) => mergeRecord(b, l, i, t);

/** Edges whose ends are gone, repeated edges, and group members that are gone leave; a group left with one member goes. */
function tidy(
  nodes: readonly CanvasNode[],
  edges: readonly CanvasEdge[],
  groups: readonly CanvasGroup[],
): { edges: readonly CanvasEdge[]; groups: readonly CanvasGroup[] } {
  const ids = new Set(nodes.map((n) => n.id));
  const pairs = new Set<string>();
  const keptEdges = edges.filter((e) => {
    if (!ids.has(e.from) || !ids.has(e.to)) return false;
    const k = `${e.from}>${e.to}>${e.batchSrcId || ''}`;
    if (pairs.has(k)) return false;
    pairs.add(k);
    return true;
  });
  let groupsChanged = false;
  const keptGroups: CanvasGroup[] = [];
  for (const g of groups) {
    const members = Array.isArray(g.memberIds) ? g.memberIds : [];
    if (members.every((id) => ids.has(id))) {
      keptGroups.push(g);
      continue;
    }
    groupsChanged = true;
    const memberIds = members.filter((id) => ids.has(id));
    if (memberIds.length >= MIN_GROUP) keptGroups.push({ ...g, memberIds });
  }
  return {
    edges: keptEdges.length === edges.length ? edges : keptEdges,
    groups: groupsChanged ? keptGroups : groups,
  };
}

function revivedNodes(
  base: BoardCopy | null,
  local: readonly CanvasNode[],
  merged: readonly CanvasNode[],
): Set<string> {
  const out = new Set<string>();
  if (!base || merged === local) return out;
  const here = new Set(local.map((n) => n.id));
  const before = new Set(base.nodes.map((n) => n.id));
  for (const n of merged) if (!here.has(n.id) && before.has(n.id)) out.add(n.id);
  return out;
}

function withEdgesOf(
  ids: ReadonlySet<string>,
  edges: readonly CanvasEdge[],
  incoming: readonly CanvasEdge[],
): readonly CanvasEdge[] {
  const have = new Set(edges.map((e) => e.id));
  const back = incoming.filter((e) => !have.has(e.id) && (ids.has(e.from) || ids.has(e.to)));
  return back.length ? [...edges, ...back] : edges;
}

const atOf = (e: unknown): number => (isRec(e) && typeof e.at === 'number' && Number.isFinite(e.at) ? e.at : 0);

/** Result entries of both sides: per task variant the later one, ties to `mine`; at most 60, oldest first. */
export function mergeEntries(mine: unknown, theirs: unknown): unknown {
  const a = Array.isArray(mine) ? mine : [];
  const b = Array.isArray(theirs) ? theirs : [];
  if (!b.length) return Array.isArray(mine) ? cap(a) : theirs;
  if (!a.length) return cap(b);
  const byKey = new Map<string, unknown>();
  for (const e of [...a, ...b]) {
    const k = isRec(e) ? `${String(e.promptId)}#${String(e.vi)}` : JSON.stringify(e);
    const had = byKey.get(k);
    if (had === undefined || atOf(e) > atOf(had)) byKey.set(k, e);
  }
  return cap([...byKey.values()]);
}

function cap(list: unknown[]): unknown[] {
  const sorted = list
    .map((e, i) => [e, i] as const)
    .sort((x, y) => atOf(x[0]) - atOf(y[0]) || x[1] - y[1])
    .map(([e]) => e);
  return sorted.length > RESULT_MAX ? sorted.slice(sorted.length - RESULT_MAX) : sorted;
}

/** Incoming nodes, with each generation node's results merged with this window's. */
export function mergeResults(incoming: readonly CanvasNode[], live: readonly CanvasNode[]): CanvasNode[] {
  const mine = new Map(live.filter((n) => n?.type === 'gen').map((n) => [n.id, n] as const));
  if (!mine.size) return incoming as CanvasNode[];
  return incoming.map((n) => {
    const m = n?.type === 'gen' ? mine.get(n.id) : undefined;
    if (!m) return n;
    const result = mergeEntries(m.data?.result, n.data?.result);
    return result === n.data?.result ? n : { ...n, data: { ...n.data, result } };
  });
}

export type BoardGraph = Pick<Board, 'nodes' | 'edges' | 'groups'>;
export type BoardCopy = BoardGraph & Partial<Omit<Board, 'nodes' | 'edges' | 'groups'>>;

export interface MergeResult<B extends BoardCopy> {
  board: B;
  /** Things both windows changed differently. */
  clashes: number;
  /** The result holds changes of this window the other's copy lacks: it still needs saving. */
  keptLocal: boolean;
}

/**
 * `local` is this window's copy, `incoming` the other window's, `base` the
 * last stored copy this window saw (null when none: then nothing counts as
 * deleted and every difference is a clash). `localLater`: this window's
 * changes are the later ones. Arrays of `local` come back as they are where
 * the result has the same records, so a caller can tell by identity whether
 * anything on screen changes.
 */
export function mergeBoard<B extends BoardCopy>(
  base: BoardCopy | null,
  local: B,
  incoming: BoardCopy,
  opts: { localLater: boolean },
): MergeResult<B> {
  const t: Tally = { localLater: opts.localLater, clashes: 0 };
  // Lists known to hold the other window's records (or equal ones).
  const taken = new Set<unknown>();
  const list = <T extends { id: string }>(
    b: readonly T[] | undefined,
    l: readonly T[],
    i: readonly T[],
    m: Merge<T>,
  ): readonly T[] => {
    if (b !== l) return mergeList(b ?? null, l, i, t, m);
    // Nothing changed here: the other window's list, this window's equal records kept.
    const out = takeIncoming(l, i);
    taken.add(out);
    return out;
  };
  const nodes = list(base?.nodes, local.nodes ?? [], incoming.nodes ?? [], mergeNode);
  let rawEdges = list(base?.edges, local.edges ?? [], incoming.edges ?? [], mergeEdge);
  // A node deleted here that the other window's later change brought back gets the edges its deletion took.
  const revived = revivedNodes(base, local.nodes ?? [], nodes);
  if (revived.size) rawEdges = withEdgesOf(revived, rawEdges, incoming.edges ?? []);
  const rawGroups = list(base?.groups, local.groups ?? [], incoming.groups ?? [], mergeGroup);
  const { edges, groups } = tidy(nodes, rawEdges, rawGroups);
  const board: Record<string, unknown> = { ...incoming, ...local };
  const rb = (base ?? {}) as Record<string, unknown>;
  const rl = local as Record<string, unknown>;
  const ri = incoming as Record<string, unknown>;
  for (const k of META) {
    const v = pick(valueOf(rb, k), valueOf(rl, k), valueOf(ri, k), t);
    if (v === ABSENT) delete board[k];
    else board[k] = v;
  }
  const used = Math.max(Number(local.lastUsed) || 0, Number(incoming.lastUsed) || 0);
  if (used) board.lastUsed = used;
  board.nodes = nodes;
  board.edges = edges;
  board.groups = groups;
  const keptLocal =
    META.some((k) => !same(valueOf(board, k), valueOf(ri, k))) ||
    [
      [nodes, incoming.nodes],
      [edges, incoming.edges],
      [groups, incoming.groups],
    ].some(([mine, theirs]) => !taken.has(mine) && !equalLists(mine as unknown[], (theirs ?? []) as unknown[]));
  return { board: board as B, clashes: t.clashes, keptLocal };
}

/**
 * The stored copy of each board this window last saw, and the one before its
 * own last save: when another window's save turns out to have been made
 * without seeing it, that older copy is what both started from.
 */
export function createBoardBases() {
  const cur = new Map<string, BoardCopy>();
  const prev = new Map<string, BoardCopy>();
  return {
    get: (id: string): BoardCopy | null => cur.get(id) ?? null,
    /** Before this window's own last save. */
    before: (id: string): BoardCopy | null => prev.get(id) ?? cur.get(id) ?? null,
    /** A copy seen in storage (read, or another window's). */
    seen(id: string, b: BoardCopy): void {
      cur.set(id, b);
      prev.delete(id);
    },
    /** A copy this window wrote. */
    wrote(id: string, b: BoardCopy): void {
      const old = cur.get(id);
      if (old) prev.set(id, old);
      cur.set(id, b);
    },
    forget(id: string): void {
      cur.delete(id);
      prev.delete(id);
    },
  };
}

export type BoardBases = ReturnType<typeof createBoardBases>;
