/**
 * Canvas files (".qvu.json"): a board or a selection written out with its
 * pictures inlined, and read back as fresh nodes. A file is foreign input:
 * it never names local files for the app to read, and cannot reach object
 * prototypes.
 */
import { sameEdgeExists } from '../document/connect';
import { cloneNodeDefaults, hasNodeType, nodeTypeH } from '../document/kinds';
import type { CanvasEdge, CanvasGroup, CanvasNode, GroupPad, NodeData } from '../document/model';
import type { Normalizer } from '../document/normalize';
import type { UidSource } from '../document/uid';
import { type Rec, isRec } from '../lib/guards';
import { isStoredRef, scrubImportedData } from '../images/foreignData';

export const CANVAS_APP = 'tavun';
export const CANVAS_FILE_VERSION = 2;
export const CANVAS_SCHEMA = 1;
export const CANVAS_EXT = '.qvu.json';
export const APPEND_STEP = 48;
export const APPEND_TRIES = 80;
export const DEFAULT_W = 264;
export const MISSING_H = 220;

export const MSG = Object.freeze({
  invalid: '画布数据格式无效',
  tooNew: '画布数据版本过新，请升级应用后再导入',
  unsupported: '画布版本不受支持',
  wrongApp: '文件格式不正确（应为 .qvu.json）',
  noNodes: '未识别到可导入的节点',
});

const FORBIDDEN = new Set(['__proto__', 'constructor', 'prototype']);

/** A copy without members that could reach a prototype, at any depth. */
export function stripPrototypeKeys(v: unknown, depth = 0): unknown {
  if (depth > 200) return null;
  if (Array.isArray(v)) return v.map((x) => stripPrototypeKeys(x, depth + 1));
  if (!isRec(v)) return v;
  const out: Rec = {};
  for (const k of Object.keys(v)) {
    if (FORBIDDEN.has(k)) continue;
    out[k] = stripPrototypeKeys(v[k], depth + 1);
  }
  return out;
}

export type Migrated =
  { ok: true; value: Rec & { nodes: unknown[]; edges: unknown[]; groups: unknown[] } } | { ok: false; error: string };

/** The canvas document's migration: version checked, prototype keys removed, arrays made arrays. */
export function migrateCanvas(raw: unknown): Migrated {
  if (!isRec(raw)) return { ok: false, error: MSG.invalid };
  const sv = raw.schemaVersion;
  if (typeof sv === 'number' && sv > CANVAS_SCHEMA) return { ok: false, error: MSG.tooNew };
  if (sv !== undefined && typeof sv !== 'number') return { ok: false, error: MSG.unsupported };
  const v = stripPrototypeKeys(raw) as Rec;
  const arr = (x: unknown) => (Array.isArray(x) ? x : []);
  return {
    ok: true,
    value: { ...v, schemaVersion: CANVAS_SCHEMA, nodes: arr(v.nodes), edges: arr(v.edges), groups: arr(v.groups) },
  };
}

// ---- file names ----

export const today = (d = new Date()): string =>
  `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;

/** The typed name made safe for a file name, ending in ".qvu.json" once. */
export function canvasFileName(typed: string | null | undefined, proposal: string): string {
  let name = String(typed ?? '')
    .trim()
    .replace(/[\\/:*?"<>|]/g, '_');
  if (!name) name = proposal;
  name = name.replace(/\.qvu\.json$/i, '');
  return name + CANVAS_EXT;
}

// ---- export ----

const IMAGE_FIELDS = ['data', 'url'] as const;

export type ResolveImage = (value: unknown) => Promise<string>;

async function inlined(v: unknown, resolve: ResolveImage): Promise<unknown> {
  if (!isStoredRef(v)) return v;
  const url = await resolve(v);
  return url || null;
}

/** A node as the file holds it: no run results, pictures as data URLs. */
export async function exportNode(n: CanvasNode, resolve: ResolveImage): Promise<CanvasNode> {
  const data: NodeData = { ...(n.data ?? {}) };
  if (n.type === 'gen') data.result = null;
  for (const f of IMAGE_FIELDS) if (f in data) data[f] = await inlined(data[f], resolve);
  if (data.outKind === 'images' && Array.isArray(data.items)) {
    data.items = await Promise.all(
      data.items.map(async (it: unknown) => {
        if (!isRec(it)) return it;
        const next: Rec = { ...it };
        for (const f of ['src', 'data']) if (f in next) next[f] = await inlined(next[f], resolve);
        return next;
      }),
    );
  }
  return { ...n, data };
}

export interface ExportGroupRecord {
  id: string;
  name: string;
  memberIds: string[];
  pad?: GroupPad;
}

export interface CanvasFileParts {
  graph: { nodes: readonly CanvasNode[]; edges: readonly CanvasEdge[]; groups: readonly CanvasGroup[] };
  group?: ExportGroupRecord;
  now?: Date;
}

const indent = (text: string, by: string) => text.replace(/\n/g, '\n' + by);

/**
 * The file as Blob parts, one node at a time: a board with many inlined
 * pictures never becomes one giant string in the script heap.
 */
export async function canvasFileBlob(parts: CanvasFileParts, resolve: ResolveImage): Promise<Blob> {
  const { graph, group } = parts;
  const head: Rec = {
    app: CANVAS_APP,
    version: CANVAS_FILE_VERSION,
    schemaVersion: CANVAS_SCHEMA,
    exportedAt: (parts.now ?? new Date()).toISOString(),
  };
  if (group) {
    head.exportType = 'group';
    head.exportSummary = { nodes: graph.nodes.length, edges: graph.edges.length, groups: graph.groups.length };
    head.group = group;
  }
  const headText = JSON.stringify(head, null, 1);
  const out: BlobPart[] = [headText.slice(0, -2) + ',\n "nodes": ['];
  for (let i = 0; i < graph.nodes.length; i++) {
    const text = JSON.stringify(await exportNode(graph.nodes[i], resolve), null, 1);
    out.push(new Blob([(i ? ',\n  ' : '\n  ') + indent(text, '  ')]));
  }
  out.push(graph.nodes.length ? '\n ],\n "edges": ' : '],\n "edges": ');
  out.push(indent(JSON.stringify(graph.edges, null, 1), ' '));
  out.push(',\n "groups": ');
  out.push(indent(JSON.stringify(graph.groups, null, 1), ' '));
  out.push('\n}');
  return new Blob(out, { type: 'application/json' });
}

/** The selection as one group: a single board group keeps its id and a non-zero pad. */
export function selectionGroup(
  ids: readonly string[],
  groups: readonly CanvasGroup[],
  name: string,
  uid: UidSource,
): ExportGroupRecord {
  const set = new Set(ids);
  const same = groups.find((g) => g.memberIds.length === set.size && g.memberIds.every((m) => set.has(m)));
  const rec: ExportGroupRecord = { id: same?.id ?? uid('g'), name, memberIds: [...ids] };
  const pad = same?.pad;
  if (pad && (pad.t || pad.r || pad.b || pad.l)) rec.pad = pad;
  return rec;
}

export function selectionGraph(ids: readonly string[], graph: CanvasFileParts['graph']): CanvasFileParts['graph'] {
  const set = new Set(ids);
  return {
    nodes: graph.nodes.filter((n) => set.has(n.id)),
    edges: graph.edges.filter((e) => set.has(e.from) && set.has(e.to)),
    groups: graph.groups.filter((g) => g.memberIds.length > 0 && g.memberIds.every((m) => set.has(m))),
  };
}

// ---- import ----

export { scrubImportedData };

const finitePositive = (v: unknown): number | undefined =>
  typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : undefined;

function padOf(v: unknown): GroupPad | undefined {
  if (!isRec(v)) return undefined;
  const n = (x: unknown) => (typeof x === 'number' && Number.isFinite(x) ? x : 0);
  const p = { t: n(v.t), r: n(v.r), b: n(v.b), l: n(v.l) };
  return p.t || p.r || p.b || p.l ? p : undefined;
}

export interface ImportedGraph {
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  groups: CanvasGroup[];
}

export type CanvasDoc = Rec & { nodes: unknown[]; edges: unknown[]; groups: unknown[] };
export type ParseAnswer = { ok: true; file: CanvasDoc } | { ok: false; error: string };

/** Text to a checked canvas document. */
export function parseCanvasFile(text: string): ParseAnswer {
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch (e) {
    return { ok: false, error: (e as Error)?.message || MSG.invalid };
  }
  const m = migrateCanvas(raw);
  if (!m.ok) return { ok: false, error: m.error || MSG.unsupported };
  const v = m.value;
  if (v.app !== CANVAS_APP || !Array.isArray((raw as Rec).nodes)) return { ok: false, error: MSG.wrongApp };
  return { ok: true, file: v };
}

/** The file's records as new ones: registered kinds only, fresh ids, ends and members mapped. */
export function importGraph(
  file: CanvasDoc,
  deps: {
    uid: UidSource;
    normalizer: Normalizer;
    hasType?: (t: string) => boolean;
    defaultsOf?: (t: string) => NodeData;
  },
): { ok: true; graph: ImportedGraph } | { ok: false; error: string } {
  const hasType = deps.hasType ?? hasNodeType;
  const defaultsOf = deps.defaultsOf ?? cloneNodeDefaults;
  const ids = new Map<string, string>();
  const taken = new Set<string>();
  const fresh = (prefix: string) => {
    const id = deps.uid(prefix, taken);
    taken.add(id);
    return id;
  };
  const raw: Rec[] = [];
  for (const n of file.nodes) {
    if (!isRec(n) || typeof n.type !== 'string' || !hasType(n.type)) continue;
    const id = fresh('n');
    if (typeof n.id === 'string' && n.id) ids.set(n.id, id);
    const data = { ...defaultsOf(n.type), ...(scrubImportedData(isRec(n.data) ? n.data : {}) as Rec) };
    const rec: Rec = { id, type: n.type, x: n.x, y: n.y, data };
    const w = finitePositive(n.w);
    const h = finitePositive(n.h);
    if (w !== undefined) rec.w = w;
    if (h !== undefined) rec.h = h;
    raw.push(rec);
  }
  // Colours, coordinates and kind repairs as for any stored board.
  const nodes = deps.normalizer.normalizeNodes(raw);
  if (!nodes.length) return { ok: false, error: MSG.noNodes };
  const edges: CanvasEdge[] = [];
  for (const e of file.edges) {
    if (!isRec(e)) continue;
    const from = ids.get(String(e.from));
    const to = ids.get(String(e.to));
    if (!from || !to) continue;
    // A fan-out's edges differ only by the source they carry: keep it, mapped, or the edges come back as duplicates.
    const batchSrcId = typeof e.batchSrcId === 'string' && e.batchSrcId ? ids.get(e.batchSrcId) : undefined;
    if (sameEdgeExists(edges, from, to, batchSrcId)) continue;
    edges.push(batchSrcId ? { id: fresh('e'), from, to, batchSrcId } : { id: fresh('e'), from, to });
  }
  const groups: CanvasGroup[] = [];
  const addGroup = (g: Rec, fallbackName: string) => {
    if (!Array.isArray(g.memberIds)) return;
    const memberIds = [...new Set(g.memberIds.map((m) => ids.get(String(m))).filter((m): m is string => !!m))];
    if (memberIds.length < 2) return;
    const out: CanvasGroup = {
      id: fresh('g'),
      name: typeof g.name === 'string' && g.name ? g.name : fallbackName,
      memberIds,
    };
    const pad = padOf(g.pad);
    if (pad) out.pad = pad;
    groups.push(out);
  };
  for (const g of file.groups) if (isRec(g)) addGroup(g, '分组');
  if (file.exportType === 'group' && isRec(file.group)) addGroup(file.group, '导入分组');
  return { ok: true, graph: { nodes, edges, groups } };
}

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

const boxOf = (n: CanvasNode, missingH: (n: CanvasNode) => number): Box => ({
  x: n.x,
  y: n.y,
  w: finitePositive(n.w) ?? DEFAULT_W,
  h: finitePositive(n.h) ?? missingH(n),
});

const overlaps = (a: Box, b: Box) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

/**
 * Append placement: the imported box centred on the target, then moved
 * diagonally in steps until nothing existing is covered (or tries run out).
 */
export function placeAppended(
  nodes: readonly CanvasNode[],
  existing: readonly CanvasNode[],
  target: { x: number; y: number },
  opts: { kindH?: (type: string) => number } = {},
): CanvasNode[] {
  if (!nodes.length) return [];
  const kindH = opts.kindH ?? nodeTypeH;
  const boxes = nodes.map((n) => boxOf(n, (x) => kindH(x.type)));
  const minX = Math.min(...boxes.map((b) => b.x));
  const minY = Math.min(...boxes.map((b) => b.y));
  const maxX = Math.max(...boxes.map((b) => b.x + b.w));
  const maxY = Math.max(...boxes.map((b) => b.y + b.h));
  const dx0 = target.x - (minX + maxX) / 2;
  const dy0 = target.y - (minY + maxY) / 2;
  const others = existing.map((n) => boxOf(n, () => MISSING_H));
  const hits = (s: number) =>
    boxes.some((b) => others.some((o) => overlaps({ ...b, x: b.x + dx0 + s, y: b.y + dy0 + s }, o)));
  let shift = 0;
  for (let i = 0; i < APPEND_TRIES && hits(shift); i++) shift += APPEND_STEP;
  return nodes.map((n) => ({ ...n, x: Math.round(n.x + dx0 + shift), y: Math.round(n.y + dy0 + shift) }));
}
