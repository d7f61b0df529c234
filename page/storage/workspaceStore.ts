/**
 * QVUWorkspaceStore: the board list on disk — a small index under
 * `qvu_web_workspaces` and one key per board. Reads assemble the list and
 * never throw; saves run one at a time, keep boards a stale writer did not
 * know, and only rewrite boards whose serialised record changed. A board
 * listed under an id that may not become a key is kept as damaged: listed,
 * never read, written or removed.
 */
import { isBigDataUrl } from '../document/history';
import { uid } from '../document/uid';
import type { Board, BoardList } from '../document/model';
import { requireDeps } from '../lib/inject';
import { key, keyFor } from '../lib/keys';
import type { LocalStore } from './local';
import { createRecordTexts, oneByteText } from './recordTexts';
import { isSafeBoardId } from './workspaceList';
import { type Rec, arr, isRec, messageOf } from '../lib/guards';

export const INDEX_KEY = key('qvu_web_workspaces');
export const FULL_KEY = key('qvu_web_workspaces_full');
export const LEGACY_KEY = key('qvu_web_workspaces_legacy');
export const RECOVERY_KEY = key('qvu_web_save_recovery');
export const boardKey = (id: string): string => keyFor('qvu_ws_', id);

export const DEFAULT_NAME = '未命名画布';
export const PRUNE_EVERY_MS = 30_000;
/** Purged board ids the index remembers, newest last; ids are never reused, so old ones only cost room. */
export const PURGED_MAX = 500;
/** Longest stretch of a save's serialising before the page gets a turn. */
export const WARM_SLICE_MS = 8;
export const LIGHT_FAILED = '同步保存轻量工作台快照失败';
export const WARN_IMAGES_UNAVAILABLE = '图片本地缓存暂时不可用，已保存画布结构；图片可在存储恢复后重新载入';
export const WARN_IMAGES_PARTIAL = '部分图片写入本地存储失败（空间或隐私模式），已保留画布结构';
export const QUOTA_ERROR =
  '浏览器本地存储空间不足，画布未能保存。请到设置→图片保存清理图库、或删除部分图片节点/不用的画布后重试。';
export const INDEX_UNREADABLE = '读不到已保存的画布列表，本次未保存（避免覆盖）';

export interface Summary {
  id: string;
  name: string;
  nodeCount: number;
  edgeCount: number;
  category: string;
  starred: boolean;
  deleted: boolean;
  lastUsed: number;
}

/** `dropped`: boards of the payload purged in another window; not written, the page lets them go. */
export type SaveAnswer =
  { ok: true; rev: number; warn?: string; kept?: string[]; dropped?: string[] } | { ok: false; error: string };

/** What a full save is given; `revive`: purged boards it brings back on purpose (a restore). */
export interface SavePayload {
  workspaces?: unknown;
  activeId?: unknown;
  revive?: readonly string[];
}

/** What a list operation changes; everything else stays as stored. */
export interface ListChange {
  /** List fields per board. */
  fields?: ReadonlyMap<string, Partial<Pick<Summary, 'name' | 'category' | 'starred' | 'deleted'>>>;
  /** The wanted order; boards it does not name follow in their stored order. */
  order?: readonly string[];
  /** Boards removed for good. */
  purge?: readonly string[];
  /** A new board, written whole. */
  add?: Board;
  /** The active board to store when the stored one is purged. */
  activeId?: string;
  /** The boards this page lists; stored ones beyond them are told back as kept. */
  known?: readonly string[];
}

/** `ids`: the boards listed in storage now, in order; `added`: the new board's id as stored. */
export type ListAnswer =
  { ok: true; rev: number; ids: string[]; added?: string; kept?: string[] } | { ok: false; error: string };

/** `purged`: ids the index names as purged for good, newest last. */
export type ReadAnswer =
  { ok: true; list: BoardList | null; incomplete: string[]; purged?: string[] } | { ok: false; error: string };

export interface WorkspaceStoreDeps {
  /** Result-returning key space (failures told apart from absence). */
  keys: Pick<LocalStore, 'get' | 'set' | 'remove' | 'rawSet'> & Partial<Pick<LocalStore, 'rawGet'>>;
  /** Boards stay with inline images when the file store holds the data. */
  fileStoreEnabled?: () => boolean;
  // slim, markCache and sanitize build new values and never change their input (records are
  // immutable), so the light and full copies share every board they leave alone.
  /** Generation results reduced to what must persist, per board list. */
  slim?: (boards: Board[]) => Board[];
  /** Big inline images replaced by browser-cache references (their writes started). */
  markCache?: (boards: Board[]) => Board[];
  /** Big inline images of node data, url and result moved into the image store. */
  sanitize?: (list: { workspaces: Board[] }) => Promise<{ workspaces: Board[]; __sanitizeFailed?: true }>;
  /** The image-store sweep (throttled by the image store). */
  sweep?: () => Promise<unknown>;
  record?: (kind: string, fields: { scope: string; message: string; extra?: Record<string, unknown> }) => unknown;
  /** Runs `fn` when the page is idle (the image sweep after a save). */
  whenIdle?: (fn: () => void) => void;
  /** A revision this page wrote, with its mark (see `revisionMark`). */
  onOwnRev?: (rev: number, mark: string) => void;
  /** Names this writer in the index; two windows can write the same revision number at once. */
  writerId?: string;
}

/**
 * A stored revision as one window tells it from another's: the number with the
 * writer that stored it. Windows read and bump `rev` at the same time, so the
 * number alone can name two different saves.
 */
export function revisionMark(idx: { rev?: unknown; writer?: unknown }): string {
  return typeof idx.writer === 'string' && idx.writer ? `${String(idx.rev)}@${idx.writer}` : String(idx.rev);
}

/** A turn for input and rendering: timers can be clamped or throttled for far longer than a frame. */
function yieldToPage(): Promise<void> {
  const s = (globalThis as { scheduler?: { yield?: () => Promise<void> } }).scheduler;
  if (typeof s?.yield === 'function') return s.yield();
  return new Promise((resolve) => {
    const c = new MessageChannel();
    c.port1.onmessage = () => {
      c.port1.close();
      resolve();
    };
    c.port2.postMessage(null);
  });
}

const idleCallback = (fn: () => void): void => {
  const ric = (globalThis as { requestIdleCallback?: (cb: () => void, o?: { timeout: number }) => unknown })
    .requestIdleCallback;
  if (ric) ric(fn, { timeout: 5000 });
  else setTimeout(fn, 0);
};

const newWriterId = (): string => Math.random().toString(36).slice(2, 10) + Date.now().toString(36);

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

/** The purged ids an index names; an index without them (older writers) names none. */
export function purgedOf(idx: unknown): string[] {
  return isRec(idx) ? arr<unknown>(idx.purged).filter((id): id is string => typeof id === 'string' && id !== '') : [];
}

/** The stored purged ids with `added` as the newest, within the cap. */
function withPurged(stored: readonly string[], added: Iterable<string>): string[] {
  const fresh = new Set(added);
  return [...stored.filter((id) => !fresh.has(id)), ...fresh].slice(-PURGED_MAX);
}
const validRev = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v >= 1;

export function summaryOf(b: Partial<Board> & { id: string }): Summary {
  return {
    id: b.id,
    name: typeof b.name === 'string' ? b.name : DEFAULT_NAME,
    nodeCount: arr(b.nodes).length,
    edgeCount: arr(b.edges).length,
    category: text(b.category),
    starred: b.starred === true,
    deleted: b.deleted === true,
    lastUsed: typeof b.lastUsed === 'number' ? b.lastUsed : 0,
  };
}

/** What goes under `qvu_ws_<id>`. */
export function recordOf(b: Partial<Board> & { id: string }): Rec {
  const s = summaryOf(b);
  return {
    id: b.id,
    name: s.name,
    nodes: arr(b.nodes),
    edges: arr(b.edges),
    groups: arr(b.groups),
    category: s.category,
    starred: s.starred,
    deleted: s.deleted,
    lastUsed: s.lastUsed,
  };
}

/** A board whose id may not become a key gets a fresh one; everything else stays. */
export function withSafeIds<B extends { id?: unknown }>(boards: readonly B[]): B[] {
  const taken = new Set(boards.map((b) => String(b?.id)));
  return boards.map((b) => {
    if (isSafeBoardId(b?.id)) return b;
    const id = uid('ws', taken);
    taken.add(id);
    return { ...b, id };
  });
}

/** Rebuilds `v` with `fn` applied to every big inline image in it; untouched parts keep their identity. */
function mapBigImages(v: unknown, fn: (dataUrl: string) => unknown, depth = 0): unknown {
  if (isBigDataUrl(v)) return fn(v);
  if (!v || typeof v !== 'object' || depth > 64) return v;
  if (Array.isArray(v)) {
    let out: unknown[] | null = null;
    v.forEach((x, i) => {
      const y = mapBigImages(x, fn, depth + 1);
      if (y !== x) (out ??= v.slice())[i] = y;
    });
    return out ?? v;
  }
  let out: Rec | null = null;
  for (const [k, x] of Object.entries(v)) {
    const y = mapBigImages(x, fn, depth + 1);
    if (y !== x) (out ??= { ...(v as Rec) })[k] = y;
  }
  return out ?? v;
}

/** Big inline images in node data handed to `cacheRef` (its answer takes their place); other boards and nodes stay shared. */
export function withCacheRefs(
  boards: readonly Board[],
  cacheRef: (dataUrl: string, nodeId: string, field: string) => unknown,
): Board[] {
  return boards.map((b) => {
    let nodes: Board['nodes'] | null = null;
    arr<Board['nodes'][number]>(b.nodes).forEach((n, i) => {
      if (!isRec(n) || !isRec(n.data)) return;
      const data = markFields(n.data, n.id, cacheRef);
      if (data !== n.data) (nodes ??= b.nodes.slice())[i] = { ...n, data: data as typeof n.data };
    });
    return nodes ? { ...b, nodes } : b;
  });
}

function markFields(
  data: Rec,
  nodeId: string,
  cacheRef: (dataUrl: string, nodeId: string, field: string) => unknown,
): Rec {
  let out: Rec | null = null;
  for (const [field, v] of Object.entries(data)) {
    const y = mapBigImages(v, (x) => cacheRef(x, nodeId, field));
    if (y !== v) (out ??= { ...data })[field] = y;
  }
  return out ?? data;
}

const shapeOf = (b: Board): string => {
  const s = summaryOf(b);
  return JSON.stringify([s.name, s.category, s.starred, s.deleted, s.lastUsed]);
};

export function createWorkspaceStore(input: WorkspaceStoreDeps) {
  const deps = requireDeps<WorkspaceStoreDeps>('QVUWorkspaceStore', input, ['keys']);
  const { keys } = deps;
  const writer = deps.writerId ?? newWriterId();
  const whenIdle = deps.whenIdle ?? idleCallback;
  const ownRev = (rev: number) => {
    try {
      deps.onOwnRev?.(rev, revisionMark({ rev, writer }));
    } catch {
      /* the answer still carries it */
    }
  };
  // Element texts kept across saves: a one-node edit serialises one node, not the board.
  const recordText = createRecordTexts();
  const textOf = (b: Board): string => recordText(recordOf(b));
  const record = (kind: string, fields: { scope: string; message: string; extra?: Record<string, unknown> }) => {
    try {
      deps.record?.(kind, fields);
    } catch {
      /* diagnostics never decide a save */
    }
  };
  /**
   * The serialised record last written per board in this page session. The
   * whole text is the signature: comparing it is exact and cheaper than hashing it.
   */
  const written = new Map<string, string>();
  /** Boards the user purged that no full save has left out yet; the union guard must not bring them back. */
  const purgeIntent = new Set<string>();
  /** The arrays and fields of the last record signed per board, with its text and signature. */
  const shapes = new Map<string, { nodes: unknown; edges: unknown; groups: unknown; meta: string; text: string }>();
  let lastSweepAt = -Infinity;
  /** The mark of the index this store last wrote; any other stored index means another writer came between. */
  let lastMark = '';
  let queue: Promise<unknown> = Promise.resolve();

  // ---- reading ----

  function readIndex(): { ok: true; value: unknown } | { ok: false; error: string } {
    const r = keys.get<unknown>(INDEX_KEY, null);
    return r.ok ? { ok: true, value: r.value } : { ok: false, error: r.error?.message || '读取失败' };
  }

  function fullFallback(): Map<string, Board> {
    const r = keys.get<unknown>(FULL_KEY, null);
    const out = new Map<string, Board>();
    if (!r.ok || !isRec(r.value)) return out;
    for (const b of arr<Rec>(r.value.workspaces)) {
      if (isRec(b) && typeof b.id === 'string' && arr(b.nodes).length > 0) out.set(b.id, b as unknown as Board);
    }
    return out;
  }

  /** A stored record, parsed from its one-byte form so every string in it is one-byte too; null when absent or unreadable. */
  function readRecord(key: string): unknown {
    if (!keys.rawGet) {
      const p = keys.get<unknown>(key, null);
      return p.ok ? p.value : null;
    }
    const r = keys.rawGet<null>(key, null);
    if (!r.ok || typeof r.value !== 'string' || r.value === '') return null;
    try {
      return JSON.parse(oneByteText(r.value));
    } catch {
      return null;
    }
  }

  /** What the index tells of a board whose record may not be read. */
  function damagedEntry(s: Rec): Board {
    return {
      id: s.id as string,
      name: typeof s.name === 'string' ? s.name : DEFAULT_NAME,
      nodes: [],
      edges: [],
      groups: [],
      category: text(s.category),
      starred: s.starred === true,
      deleted: s.deleted === true,
      lastUsed: typeof s.lastUsed === 'number' ? s.lastUsed : 0,
      damaged: true,
    };
  }

  function assemble(idx: Rec): { list: BoardList; incomplete: string[]; purged: string[] } {
    const summaries = arr<unknown>(idx.workspaces).filter(
      (s): s is Rec => isRec(s) && typeof s.id === 'string' && s.id !== '',
    );
    const missing: number[] = [];
    const boards: Board[] = summaries.map((s, i) => {
      const id = s.id as string;
      // An id that may not become a key is never read as one: the board is listed as damaged.
      if (!isSafeBoardId(id)) return damagedEntry(s);
      const value = readRecord(boardKey(id));
      const rec = isRec(value) && Array.isArray(value.nodes) ? value : null;
      const body: Rec = rec ?? { name: s.name, category: s.category, nodes: [], edges: [], groups: [] };
      if (Number(s.nodeCount) > 0 && arr(body.nodes).length === 0) missing.push(i);
      return {
        ...body,
        id,
        name: typeof body.name === 'string' ? body.name : typeof s.name === 'string' ? s.name : DEFAULT_NAME,
        nodes: arr(body.nodes),
        edges: arr(body.edges),
        groups: arr(body.groups),
        category: typeof s.category === 'string' ? s.category : text(body.category),
        starred: s.starred === true,
        deleted: s.deleted === true,
        lastUsed: typeof s.lastUsed === 'number' ? s.lastUsed : 0,
      } as Board;
    });
    const incomplete: string[] = [];
    if (missing.length) {
      // Only the boards that came back empty are taken from the older full list.
      const full = fullFallback();
      for (const i of missing) {
        const old = full.get(boards[i].id);
        if (old) {
          const s = summaries[i];
          boards[i] = {
            ...old,
            id: boards[i].id,
            nodes: arr(old.nodes),
            edges: arr(old.edges),
            groups: arr(old.groups),
            starred: s.starred === true,
            deleted: s.deleted === true,
            lastUsed: typeof s.lastUsed === 'number' ? s.lastUsed : 0,
            category: typeof s.category === 'string' ? s.category : text(old.category),
          };
        } else {
          incomplete.push(boards[i].id);
        }
      }
    }
    // With every board damaged there is still one to open: a new empty board, stored at the first save.
    if (boards.length && boards.every((b) => b.damaged)) {
      const taken = new Set(boards.map((b) => b.id));
      const id = taken.has('ws_default') ? uid('ws', taken) : 'ws_default';
      boards.push({ id, name: '工作台 1', nodes: [], edges: [], groups: [] });
    }
    const named = typeof idx.activeId === 'string' ? idx.activeId : '';
    const activeId =
      named && !boards.some((b) => b.id === named && b.damaged)
        ? named
        : (boards.find((b) => !b.damaged)?.id ?? boards[0]?.id ?? '');
    return {
      list: { schemaVersion: 1, workspaces: boards, activeId, rev: validRev(idx.rev) ? idx.rev : 1 },
      incomplete,
      purged: purgedOf(idx),
    };
  }

  /** The stored list; null when none is stored. A storage failure is told apart. */
  function read(): ReadAnswer {
    const idx = readIndex();
    if (!idx.ok) return idx;
    const v = idx.value;
    if (!isRec(v) || !Array.isArray(v.workspaces)) return { ok: true, list: null, incomplete: [] };
    if (v.store === 'ws-keys') return { ok: true, ...assemble(v) };
    // An older list kept every board inline.
    const boards = withSafeIds(
      v.workspaces.filter((b): b is Board => isRec(b) && typeof b.id === 'string' && b.id !== ''),
    );
    const old: BoardList = {
      schemaVersion: 1,
      workspaces: boards.map((b) => ({ ...b, nodes: arr(b.nodes), edges: arr(b.edges), groups: arr(b.groups) })),
      activeId:
        typeof v.activeId === 'string' && boards.some((b) => b.id === v.activeId) ? v.activeId : (boards[0]?.id ?? ''),
      rev: validRev(v.rev) ? v.rev : 1,
    };
    if (!old.workspaces.some((b) => b.nodes.length > 0))
      return { ok: true, list: old.workspaces.length ? old : null, incomplete: [] };
    const w = writeBoardsNow(old.workspaces, { activeId: old.activeId, rev: old.rev, purged: purgedOf(v) });
    if (!w.ok) return { ok: true, list: old, incomplete: [] };
    keys.set(LEGACY_KEY, v);
    const again = readIndex();
    return again.ok && isRec(again.value)
      ? { ok: true, ...assemble(again.value) }
      : { ok: true, list: old, incomplete: [] };
  }

  // ---- writing ----

  interface WriteResult {
    ok: boolean;
    error: string;
  }
  /** `signed`: the write may be skipped when the same text was written before. */
  interface Prepared {
    id: string;
    summary: Summary;
    text: string;
    signed: boolean;
  }

  /** Records serialised once; `signIt` false for writes that must reach the disk whatever was written before. */
  function prepare(boards: readonly Board[], signIt = true): Prepared[] {
    const out: Prepared[] = [];
    for (const b of boards) {
      if (!isSafeBoardId(b.id)) continue;
      // Same arrays and fields as a record already built: same text, no need to build it again.
      const shape = shapeOf(b);
      const seen = shapes.get(b.id);
      if (seen && seen.nodes === b.nodes && seen.edges === b.edges && seen.groups === b.groups && seen.meta === shape) {
        out.push({ id: b.id, summary: summaryOf(b), text: seen.text, signed: signIt });
        continue;
      }
      const text = textOf(b);
      shapes.set(b.id, { nodes: b.nodes, edges: b.edges, groups: b.groups, meta: shape, text });
      out.push({ id: b.id, summary: summaryOf(b), text, signed: signIt });
    }
    return out;
  }

  /** What the index says besides its boards; `purged` carries the stored ids forward with this write's. */
  interface IndexMeta {
    activeId: string;
    rev: number;
    purged: readonly string[];
  }

  /**
   * Writes the changed boards, then the index. `keep` are stored summaries
   * of boards kept by the union guard: their records stay as stored.
   */
  function writePrepared(
    prepared: readonly Prepared[],
    meta: IndexMeta,
    keep: readonly Summary[] = [],
    order?: readonly string[],
  ): WriteResult {
    let ok = true;
    let error = '';
    const fresh = new Map<string, string>();
    for (const p of prepared) {
      if (p.signed && written.get(p.id) === p.text) continue;
      const w = keys.rawSet(boardKey(p.id), p.text);
      if (w.ok) {
        if (p.signed) fresh.set(p.id, p.text);
        else written.delete(p.id);
      } else {
        ok = false;
        error ||= w.error?.message || '写入失败';
        written.delete(p.id);
      }
    }
    let summaries = [...prepared.map((p) => p.summary), ...keep];
    if (order) {
      const pos = new Map(order.map((id, i) => [id, i] as const));
      const at = (id: string) => pos.get(id) ?? order.length;
      summaries = summaries.sort((a, b) => at(a.id) - at(b.id));
    }
    // A board the index lists is no longer purged: only a restore lists one on purpose.
    const listed = new Set(summaries.map((s) => s.id));
    const purged = meta.purged.filter((id) => !listed.has(id));
    const index = {
      schemaVersion: 1,
      store: 'ws-keys',
      activeId: meta.activeId,
      rev: meta.rev,
      writer,
      workspaces: summaries,
      ...(purged.length ? { purged } : {}),
    };
    const wi = keys.set(INDEX_KEY, index);
    if (!wi.ok) {
      ok = false;
      error ||= wi.error?.message || '写入失败';
    } else {
      for (const [id, text] of fresh) written.set(id, text);
      // The safety copy follows every index that made it to disk; a stale one is worse than none.
      if (!keys.set(LEGACY_KEY, index).ok) keys.remove(LEGACY_KEY);
    }
    return { ok, error };
  }

  /** Synchronous form for conversions: nothing is signed, so the next save writes every board once. */
  function writeBoardsNow(boards: readonly Board[], meta: IndexMeta): WriteResult {
    return writePrepared(prepare(boards, false), meta);
  }

  /** The per-board write with elision (no revision change of its own). */
  async function writeList(list: { workspaces: Board[]; activeId: string; rev: number }): Promise<WriteResult> {
    const boards = withSafeIds(list.workspaces.filter((b) => b && typeof b.id === 'string' && b.id !== ''));
    const idx = readIndex();
    return writePrepared(prepare(boards), {
      activeId: list.activeId,
      rev: list.rev,
      purged: idx.ok ? purgedOf(idx.value) : [],
    });
  }

  function storedIndexSummaries(v: unknown): Summary[] {
    if (!isRec(v)) return [];
    return arr<unknown>(v.workspaces)
      .filter((s): s is Rec => isRec(s) && typeof s.id === 'string' && s.id !== '')
      .map((s) =>
        v.store === 'ws-keys'
          ? {
              ...summaryOf(s as unknown as Board),
              nodeCount: Number(s.nodeCount) || 0,
              edgeCount: Number(s.edgeCount) || 0,
            }
          : summaryOf(s as unknown as Board),
      );
  }

  /** Serialises what is new in the boards in slices, the page running between them: a first save of a big board is no long task. */
  async function warmTexts(boards: readonly unknown[]): Promise<void> {
    for (const b of boards) {
      if (!isRec(b) || !isSafeBoardId(b.id)) continue;
      const rec = recordOf(b as unknown as Board);
      while (!recordText.warm(rec, performance.now() + WARM_SLICE_MS)) await yieldToPage();
    }
  }

  /** What one full save writes, worked out over one read of the index. */
  interface SavePlan {
    /** The payload's boards, then boards kept from an older single-record list. */
    boards: Board[];
    /** Boards kept from an older single-record list (their records are written with the payload's). */
    keptInline: Board[];
    /** Stored summaries of boards the payload lacks: listed again, their records left as stored. */
    keep: Summary[];
    keptIds: string[];
    /** Purged ids this save leaves out: their records go once it succeeds. */
    purged: string[];
    /** Boards of the payload purged in another window: never written. */
    dropped: string[];
    meta: IndexMeta;
    /** The payload's order, damaged boards in their places. */
    order: string[];
  }

  /** A payload's boards to write, and the damaged ones it lists, which are never written. */
  interface PayloadBoards {
    boards: Board[];
    damaged: Board[];
    order: string[];
  }

  /** Damaged: flagged so, or listed in the stored index under that very id (a copy of the list may have lost the flag). */
  function payloadBoards(payload: { workspaces?: unknown }, stored: unknown): PayloadBoards {
    const listed = arr<Board>(payload.workspaces).filter((b) => isRec(b) && typeof b.id === 'string' && b.id !== '');
    const indexed = new Set(storedIndexSummaries(stored).map((s) => s.id));
    const damaged = listed.filter((b) => !isSafeBoardId(b.id) && (b.damaged === true || indexed.has(b.id)));
    // Any other unsafe id is a new board from elsewhere: its content is written under a fresh id.
    const rest = listed.filter((b) => !damaged.includes(b));
    const boards = withSafeIds(rest);
    const idOf = new Map(rest.map((b, i) => [b, boards[i].id] as const));
    return { boards, damaged, order: listed.map((b) => idOf.get(b) ?? b.id) };
  }

  /**
   * Keep-unknown guard, next revision and active board of the payload's
   * boards over the stored index. A board the index names as purged and no
   * longer lists was purged in another window: ids are never reused, so a
   * payload listing it is stale, unless it brings the board back on purpose.
   */
  function planSave(
    payload: PayloadBoards,
    wantActive: unknown,
    stored: unknown,
    revive: readonly string[] = [],
  ): SavePlan {
    const oldInline = isRec(stored) && stored.store !== 'ws-keys';
    const summaries = storedIndexSummaries(stored);
    const tombs = purgedOf(stored);
    const listedNow = new Set(summaries.map((s) => s.id));
    const gone = new Set(tombs.filter((id) => !listedNow.has(id) && !revive.includes(id)));
    const boards = gone.size ? payload.boards.filter((b) => !gone.has(b.id)) : payload.boards;
    const dropped = payload.boards.filter((b) => gone.has(b.id)).map((b) => b.id);
    const have = new Set(boards.map((b) => b.id));
    const keep: Summary[] = [];
    // Damaged boards the page lists keep what the index knows of their records; the list's own fields are the page's.
    if (!oldInline) {
      const known = new Map(summaries.map((s) => [s.id, s] as const));
      for (const b of payload.damaged) {
        const s = known.get(b.id);
        if (!s || have.has(b.id)) continue;
        have.add(b.id);
        keep.push({ ...summaryOf(b), nodeCount: s.nodeCount, edgeCount: s.edgeCount });
      }
    }
    const keptIds: string[] = [];
    const fromOldList: Rec[] = [];
    for (const s of summaries) {
      if (have.has(s.id) || purgeIntent.has(s.id)) continue;
      have.add(s.id);
      if (oldInline) {
        const b = arr<Rec>((stored as Rec).workspaces).find((x) => isRec(x) && x.id === s.id);
        if (b) fromOldList.push(b);
      } else {
        keep.push(s);
        keptIds.push(s.id);
      }
    }
    // An older list held every board inline: an id that may not become a key gets a fresh one, as a read converts it.
    const keptInline = withSafeIds(fromOldList).map(
      (b) => ({ ...b, nodes: arr(b.nodes), edges: arr(b.edges), groups: arr(b.groups) }) as unknown as Board,
    );
    keptIds.push(...keptInline.map((b) => b.id));
    const all = [...boards, ...keptInline];
    const opens = (id: unknown): id is string => typeof id === 'string' && have.has(id) && isSafeBoardId(id);
    const activeId = opens(wantActive) ? wantActive : (all[0]?.id ?? keep.find((s) => opens(s.id))?.id ?? '');
    const purged = [...purgeIntent].filter((id) => !have.has(id));
    return {
      boards: all,
      keptInline,
      keep,
      keptIds,
      purged,
      dropped,
      meta: {
        activeId,
        rev: isRec(stored) && validRev(stored.rev) ? stored.rev + 1 : 1,
        purged: withPurged(tombs, purged),
      },
      order: dropped.length ? payload.order.filter((id) => !gone.has(id)) : payload.order,
    };
  }

  function recordKept(ids: readonly string[]): void {
    if (!ids.length) return;
    record('index-union-keep', {
      scope: 'workspace-write',
      message: `索引并集守卫：补回 ${ids.length} 块被漏掉的画板`,
      extra: { kept: ids.slice(0, 5) },
    });
  }

  /** Results slimmed and big inline images as browser-cache references: small enough to land at once. */
  function lightCopy(boards: Board[]): Board[] {
    let light = boards;
    try {
      light = deps.slim ? deps.slim(light) : light;
    } catch {
      /* the unslimmed copy is still a valid board */
    }
    if (!deps.fileStoreEnabled?.()) {
      try {
        light = deps.markCache ? deps.markCache(light) : light;
      } catch {
        /* images stay inline */
      }
    }
    return light;
  }

  /** Big inline images moved into the image store; a failure leaves them inline and says so. */
  async function sanitizeCopy(boards: Board[]): Promise<{ workspaces: Board[]; __sanitizeFailed?: true }> {
    try {
      return deps.sanitize ? await deps.sanitize({ workspaces: boards }) : { workspaces: boards };
    } catch {
      return { workspaces: boards, __sanitizeFailed: true };
    }
  }

  /** A save that reached the disk: purged records go, the revision is this writer's. */
  function finish(plan: SavePlan, answer: SaveAnswer & { ok: true }, tellKept = true): SaveAnswer {
    // Only the purges this save carried out are done: a save queued before a purge still lists the board.
    for (const id of plan.purged) {
      purgeIntent.delete(id);
      // A damaged board's record is never addressed, not even to remove it.
      if (isSafeBoardId(id)) keys.remove(boardKey(id));
      written.delete(id);
    }
    lastMark = revisionMark({ rev: plan.meta.rev, writer });
    ownRev(plan.meta.rev);
    if (tellKept && plan.keptIds.length) answer.kept = plan.keptIds;
    if (plan.dropped.length) answer.dropped = plan.dropped;
    return answer;
  }

  /** The full copy did not fit: the light copy again, then once more after dropping repair copies. */
  async function fallBack(plan: SavePlan, light: readonly Prepared[], error: string): Promise<SaveAnswer> {
    const again = writePrepared(light, plan.meta, plan.keep, plan.order);
    if (again.ok) {
      await sweepIfComplete();
      return finish(plan, { ok: true, warn: WARN_IMAGES_UNAVAILABLE, rev: plan.meta.rev });
    }
    // Make room: copies that only exist for repairs go first.
    for (const k of [LEGACY_KEY, FULL_KEY, RECOVERY_KEY]) keys.remove(k);
    const last = writePrepared(light, plan.meta, plan.keep, plan.order);
    record('save-fail', { scope: 'workspace-write', message: '画布写入失败（浏览器本地存储空间不足）' });
    if (last.ok) return finish(plan, { ok: true, warn: WARN_IMAGES_UNAVAILABLE, rev: plan.meta.rev });
    const why = (last.error || again.error || error || '').slice(0, 120) || '存储已满';
    return { ok: false, error: `${QUOTA_ERROR}（${why}）` };
  }

  /** The index as stored, to tell whether anyone wrote it since. */
  function indexText(): string {
    if (keys.rawGet) {
      const r = keys.rawGet<null>(INDEX_KEY, null);
      return r.ok ? String(r.value) : '';
    }
    const r = keys.get<unknown>(INDEX_KEY, null);
    return r.ok ? JSON.stringify(r.value) : '';
  }

  /** Another writer saved since this store last did: what it remembers writing may no longer be on disk. */
  function forgetIfOtherWriter(stored: unknown): void {
    if (!isRec(stored) || revisionMark(stored) !== lastMark) written.clear();
  }

  /**
   * The copies a plan made over another index, fitted to a plan over the
   * index now: the payload's boards stay, boards kept from an older list follow
   * the new plan (unsanitised when only it kept them, as a conversion writes them).
   */
  function fitTo(plan: SavePlan, copies: readonly Board[]): Board[] {
    const want = new Set(plan.boards.map((b) => b.id));
    const have = new Set(copies.map((b) => b.id));
    return [...copies.filter((b) => want.has(b.id)), ...plan.keptInline.filter((b) => !have.has(b.id))];
  }

  async function fullSave(payload: SavePayload): Promise<SaveAnswer> {
    await warmTexts(arr<unknown>(payload.workspaces));
    const idx = readIndex();
    if (!idx.ok) return { ok: false, error: INDEX_UNREADABLE + '（' + idx.error.slice(0, 120) + '）' };
    forgetIfOtherWriter(idx.value);
    const boards = payloadBoards(payload, idx.value);
    const revive = arr<string>(payload.revive);
    let plan = planSave(boards, payload.activeId, idx.value, revive);

    let lightBoards = lightCopy(plan.boards);
    const lightWrite = writePrepared(prepare(lightBoards), plan.meta, plan.keep, plan.order);
    const seen = indexText();

    const sanitized = await sanitizeCopy(plan.boards);
    let fullBoards = sanitized.workspaces;
    // Other windows saved while the images were stored: their index is the one to build on, or
    // writing this plan would drop the boards they added and take the revision backwards.
    if (indexText() !== seen) {
      const again = readIndex();
      if (!again.ok) return { ok: false, error: INDEX_UNREADABLE + '（' + again.error.slice(0, 120) + '）' };
      written.clear();
      plan = planSave(boards, payload.activeId, again.value, revive);
      fullBoards = fitTo(plan, fullBoards);
      lightBoards = fitTo(plan, lightBoards);
    }
    recordKept(plan.keptIds);
    const light = prepare(lightBoards);
    const full = writePrepared(prepare(fullBoards), plan.meta, plan.keep, plan.order);
    if (full.ok) {
      await sweepIfComplete();
      const rev = plan.meta.rev;
      return finish(
        plan,
        sanitized.__sanitizeFailed ? { ok: true, warn: WARN_IMAGES_PARTIAL, rev } : { ok: true, rev },
      );
    }
    return fallBack(plan, light, full.error || (lightWrite.ok ? '' : LIGHT_FAILED));
  }

  /** The sweep deletes what no board mentions, so it runs only over a list that read back whole. */
  async function sweepIfComplete(): Promise<void> {
    const sweep = deps.sweep;
    if (!sweep) return;
    // The image store sweeps at most every 30 s; reading every board to find that out would cost each save.
    const t = Date.now();
    if (t - lastSweepAt < PRUNE_EVERY_MS) return;
    lastSweepAt = t;
    // Reading and scanning every board takes tens of milliseconds: not in the save's task, which
    // often follows a gesture, but when the page is idle. The save's answer does not wait for it.
    whenIdle(() => {
      const r = read();
      if (!r.ok || !r.list || r.list.workspaces.length === 0 || r.incomplete.length > 0) return;
      sweep().catch(() => {
        /* the next save sweeps again */
      });
    });
  }

  /**
   * Writes one board's graph (or a new board) and leaves every other record
   * as stored; for repairs that must not carry a stale copy of other boards.
   */
  async function saveOneNow(
    id: string | null,
    graph: { nodes?: unknown; edges?: unknown; groups?: unknown },
    name: string,
  ): Promise<{ ok: true; id: string; rev: number } | { ok: false; error: string }> {
    const idx = readIndex();
    if (!idx.ok) return { ok: false, error: idx.error };
    const stored = idx.value;
    if (isRec(stored) && stored.store !== 'ws-keys' && Array.isArray(stored.workspaces)) {
      const r = read();
      if (!r.ok) return r;
    }
    const again = readIndex();
    if (!again.ok) return { ok: false, error: again.error };
    const v = again.value;
    const summaries = storedIndexSummaries(v);
    const targetId = id ?? uid('ws', new Set([...summaries.map((x) => x.id), ...purgedOf(v)]));
    const at = summaries.findIndex((x) => x.id === targetId);
    if (id !== null && (at < 0 || !isSafeBoardId(id))) return { ok: false, error: '画布不存在' };
    const prev = at >= 0 ? keys.get<unknown>(boardKey(targetId), null) : null;
    const rec: Rec = prev?.ok && isRec(prev.value) ? prev.value : {};
    const base: Rec = at >= 0 ? { ...summaries[at], ...rec } : { name };
    // As a read assembles it: a summary that names no category leaves the record's.
    const listed = at >= 0 ? arr<Rec>((v as Rec).workspaces).find((x) => isRec(x) && x.id === targetId) : undefined;
    const board = {
      ...base,
      id: targetId,
      nodes: arr(graph.nodes),
      edges: arr(graph.edges),
      groups: arr(graph.groups),
      category: typeof listed?.category === 'string' ? listed.category : text(rec.category),
      starred: at >= 0 && summaries[at].starred,
      deleted: at >= 0 && summaries[at].deleted,
      lastUsed: at >= 0 ? summaries[at].lastUsed : 0,
    } as unknown as Board;
    const rev = isRec(v) && validRev(v.rev) ? v.rev + 1 : 1;
    const activeId = isRec(v) && typeof v.activeId === 'string' && v.activeId ? v.activeId : targetId;
    const order = [...summaries.map((x) => x.id), ...(at < 0 ? [targetId] : [])];
    forgetIfOtherWriter(v);
    const w = writePrepared(
      prepare([board]),
      { activeId, rev, purged: purgedOf(v) },
      summaries.filter((x) => x.id !== targetId),
      order,
    );
    if (!w.ok) return { ok: false, error: w.error || '画布写入失败' };
    lastMark = revisionMark({ rev, writer });
    ownRev(rev);
    return { ok: true, id: targetId, rev };
  }

  /**
   * A list operation written onto the index as stored now: only the fields
   * it names change, a rename also in the board's record, a purge drops the
   * board, a new board is written with its entry. Every other board stays as
   * stored, whatever this page holds of it. The revision is not this page's
   * own: its list learns the stored one like another window's.
   */
  async function changeListNow(change: ListChange): Promise<ListAnswer> {
    const first = readIndex();
    if (!first.ok) return { ok: false, error: INDEX_UNREADABLE + '（' + first.error.slice(0, 120) + '）' };
    // An older single-record list is converted first; a read leaves one without any node as it is.
    if (!isRec(first.value) || first.value.store !== 'ws-keys') {
      const r = read();
      if (!r.ok) return r;
      const again = readIndex();
      if (r.list && again.ok && isRec(again.value) && again.value.store !== 'ws-keys') {
        const w = writeBoardsNow(r.list.workspaces, {
          activeId: r.list.activeId,
          rev: r.list.rev,
          purged: purgedOf(again.value),
        });
        if (!w.ok) return { ok: false, error: w.error || '画布写入失败' };
      }
    }
    const idx = readIndex();
    if (!idx.ok) return { ok: false, error: INDEX_UNREADABLE + '（' + idx.error.slice(0, 120) + '）' };
    const v = idx.value;
    if (!isRec(v) || v.store !== 'ws-keys') return { ok: false, error: INDEX_UNREADABLE };
    forgetIfOtherWriter(v);
    const purge = new Set(change.purge ?? []);
    const summaries = storedIndexSummaries(v).filter((x) => !purge.has(x.id));
    const prepared: Prepared[] = [];
    const keep: Summary[] = [];
    for (const s of summaries) {
      const f = change.fields?.get(s.id);
      const next: Summary = f ? { ...s, ...f } : s;
      // The record holds the name a read shows; its graph is written back as stored.
      const rec = f && f.name !== undefined && isSafeBoardId(s.id) ? readRecord(boardKey(s.id)) : null;
      if (isRec(rec) && Array.isArray(rec.nodes) && rec.name !== next.name) {
        const [p] = prepare([{ ...(rec as unknown as Board), id: s.id, name: next.name }], false);
        prepared.push({ ...p, summary: { ...next, nodeCount: p.summary.nodeCount, edgeCount: p.summary.edgeCount } });
      } else keep.push(next);
    }
    const ids = summaries.map((x) => x.id);
    let added: string | undefined;
    const tombs = purgedOf(v);
    if (change.add) {
      const taken = new Set([...ids, ...tombs]);
      const id = taken.has(change.add.id) ? uid('ws', taken) : change.add.id;
      prepared.push(...prepare([{ ...change.add, id }]));
      added = id;
      ids.push(id);
    }
    const wanted = change.order?.filter((id) => ids.includes(id)) ?? [];
    const order = [...wanted, ...ids.filter((id) => !wanted.includes(id))];
    const named = typeof v.activeId === 'string' ? v.activeId : '';
    const activeId = named && ids.includes(named) ? named : (change.activeId ?? ids[0] ?? '');
    const rev = validRev(v.rev) ? v.rev + 1 : 1;
    const w = writePrepared(prepared, { activeId, rev, purged: withPurged(tombs, purge) }, keep, order);
    if (!w.ok) return { ok: false, error: w.error || '画布写入失败' };
    lastMark = revisionMark({ rev, writer });
    for (const id of purge) {
      purgeIntent.delete(id);
      if (isSafeBoardId(id)) keys.remove(boardKey(id));
      written.delete(id);
    }
    const known = change.known ? new Set(change.known) : null;
    const kept = known ? order.filter((id) => !known.has(id)) : [];
    recordKept(kept);
    return { ok: true, rev, ids: order, ...(added ? { added } : {}), ...(kept.length ? { kept } : {}) };
  }

  /**
   * The page is going away: the list written now, without waiting for the
   * queue or the image store. Boards another writer listed stay.
   */
  function saveSync(payload: SavePayload): SaveAnswer {
    try {
      const idx = readIndex();
      if (!idx.ok) return { ok: false, error: INDEX_UNREADABLE };
      const plan = planSave(payloadBoards(payload, idx.value), payload.activeId, idx.value, arr(payload.revive));
      const w = writePrepared(prepare(plan.boards, false), plan.meta, plan.keep, plan.order);
      if (!w.ok) return { ok: false, error: w.error || '画布写入失败' };
      return finish(plan, { ok: true, rev: plan.meta.rev }, false);
    } catch (e) {
      return { ok: false, error: messageOf(e) || '画布写入失败' };
    }
  }

  function enqueue<T>(fn: () => Promise<T>, fail: (e: unknown) => T): Promise<T> {
    const run = queue.then(fn).catch(fail);
    queue = run;
    return run;
  }

  /** Saves run one after another in arrival order. */
  function save(payload: SavePayload): Promise<SaveAnswer> {
    return enqueue(
      () => fullSave(payload),
      (e): SaveAnswer => ({ ok: false, error: messageOf(e) || '画布保存失败' }),
    );
  }

  /** A list operation, in turn with the saves. */
  const changeList = (change: ListChange): Promise<ListAnswer> =>
    enqueue(
      () => changeListNow(change),
      (e): ListAnswer => ({ ok: false, error: messageOf(e) || '画布保存失败' }),
    );

  const saveOne = (
    id: string | null,
    graph: { nodes?: unknown; edges?: unknown; groups?: unknown },
    name = DEFAULT_NAME,
  ) =>
    enqueue(
      () => saveOneNow(id, graph, name),
      (e) => ({ ok: false as const, error: messageOf(e) || '画布保存失败' }),
    );

  /** The storage entry `workspaces`. */
  function api(payload?: unknown): BoardList | { rev: number; mark: string } | Promise<SaveAnswer> | null {
    if (isRec(payload) && payload.light === true) {
      const idx = readIndex();
      if (idx.ok && isRec(idx.value) && typeof idx.value.rev === 'number')
        return { rev: idx.value.rev, mark: revisionMark(idx.value) };
      const r = read();
      return r.ok ? r.list : null;
    }
    if (isRec(payload) && 'workspaces' in payload) return save(payload);
    return readOrDefault();
  }

  /** The list, or the default list written when nothing is stored. A failed read answers null and writes nothing. */
  function readOrDefault(): BoardList | null {
    const r = read();
    if (!r.ok) return null;
    if (r.list && r.list.workspaces.length) return r.list;
    const board: Board = { id: 'ws_default', name: '工作台 1', nodes: [], edges: [], groups: [] };
    const list: BoardList = { schemaVersion: 1, workspaces: [board], activeId: board.id, rev: 1 };
    writeBoardsNow(list.workspaces, { activeId: list.activeId, rev: list.rev, purged: r.purged ?? [] });
    return list;
  }

  return {
    read,
    readOrDefault,
    api,
    save,
    /** One board's graph into its record (id null: a new board named `name`); the other records stay as stored. */
    saveBoard: (id: string, graph: { nodes?: unknown; edges?: unknown; groups?: unknown }) => saveOne(id, graph),
    addBoard: (graph: { nodes?: unknown; edges?: unknown; groups?: unknown }, name: string) =>
      saveOne(null, graph, name),
    writeList,
    saveSync,
    changeList,
    /** Ids the user purged; the next save that leaves them out drops them for good. */
    intendPurge(ids: Iterable<string>): void {
      for (const id of ids) purgeIntent.add(id);
    },
    purgeIntent: (): ReadonlySet<string> => new Set(purgeIntent),
  };
}

export type WorkspaceStore = ReturnType<typeof createWorkspaceStore>;

export const QVUWorkspaceStore = Object.freeze({
  create: createWorkspaceStore,
  summaryOf,
  recordOf,
  withSafeIds,
  revisionMark,
});
