/**
 * The clipboard record of copied nodes and its system-clipboard flavours:
 * plain text for other programs, and HTML carrying the record for windows of
 * the app. A record read back from the system clipboard is foreign input
 * unless it is the one this profile wrote.
 */
import { isRec, type Rec } from '../lib/guards';
import type { CanvasEdge, CanvasGroup, CanvasNode, NodeData } from '../document/model';
import type { Normalizer } from '../document/normalize';
import { scrubImportedData } from '../images/foreignData';

export const CLIP_APP = 'tavun';
export const CLIP_TYPE = 'qvu-clipboard';
export const MARK = 'qvu:graph:v1:';
export const CLIPBOARD_TTL_MS = 600_000;
export const CLIP_KEY = 'qvu_clipboard';
/** Longest Base64 payload decoded; a copy keeps its pictures as references, so a real one is far smaller. */
export const PAYLOAD_MAX = 32 * 1024 * 1024;
export const PLAIN_MAX = 20_000;
export const HTML_PREVIEW_MAX = 200;

export interface ClipRecord {
  app: string;
  type: string;
  at: number;
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  groups: CanvasGroup[];
}

export function isValidRecord(r: unknown): r is ClipRecord {
  return (
    isRec(r) &&
    r.app === CLIP_APP &&
    r.type === CLIP_TYPE &&
    Array.isArray(r.nodes) &&
    r.nodes.length > 0 &&
    typeof r.at === 'number' &&
    r.at > 0
  );
}

/** Replaces a big inline value of a node's field by its stored reference (or answers it unchanged). */
export type BigValue = (value: unknown, nodeId: string, field: string) => unknown;

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The record of the selected nodes that exist; null when none does. */
export function clipboardOf(
  graph: { nodes: readonly CanvasNode[]; edges: readonly CanvasEdge[]; groups: readonly CanvasGroup[] },
  ids: readonly string[],
  at: number,
  bigValue: BigValue = (v) => v,
): ClipRecord | null {
  const set = new Set(ids);
  const chosen = graph.nodes.filter((n) => set.has(n.id));
  if (!chosen.length) return null;
  const minX = Math.min(...chosen.map((n) => (finite(n.x) ? n.x : 0)));
  const minY = Math.min(...chosen.map((n) => (finite(n.y) ? n.y : 0)));
  const nodes = chosen.map((n) => {
    const data: NodeData = {};
    for (const [k, v] of Object.entries(n.data ?? {})) data[k] = bigValue(v, n.id, k);
    return { ...n, x: (finite(n.x) ? n.x : 0) - minX, y: (finite(n.y) ? n.y : 0) - minY, data };
  });
  const edges = graph.edges.filter((e) => set.has(e.from) && set.has(e.to)).map((e) => ({ ...e }));
  const groups = graph.groups
    .filter((g) => g.memberIds.some((m) => set.has(m)))
    .map((g) => ({ ...g, memberIds: g.memberIds.filter((m) => set.has(m)) }));
  return { app: CLIP_APP, type: CLIP_TYPE, at, nodes, edges, groups };
}

// ---- text and Base64 ----

export function encodeText(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

/** UTF-8 text of a Base64 payload; null when it is not one. */
export function decodeText(b64: string): string | null {
  try {
    const bin = atob(b64);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

const payloadOf = (r: ClipRecord): string =>
  encodeText(JSON.stringify({ app: r.app, type: r.type, at: r.at, nodes: r.nodes, edges: r.edges, groups: r.groups }));

const escapeHtml = (s: string) =>
  s.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!);

export function plainFor(r: ClipRecord): string {
  const prompt = r.nodes.find((n) => n.type === 'prompt' && typeof n.data?.text === 'string' && n.data.text.trim());
  if (prompt) return (prompt.data.text as string).slice(0, PLAIN_MAX);
  const named = r.groups.find((g) => typeof g.name === 'string' && g.name);
  return r.nodes.length + ' 个节点' + (named ? '（' + named.name + '）' : '');
}

export function htmlFor(r: ClipRecord): string {
  const payload = payloadOf(r);
  return (
    '<!--' +
    MARK +
    payload +
    '--><div data-qvu-graph="' +
    payload +
    '">' +
    escapeHtml(plainFor(r).slice(0, HTML_PREVIEW_MAX)) +
    '</div>'
  );
}

/** The Base64 payload an HTML flavour carries, cleaned; null when there is none or it is too long. */
export function payloadIn(html: unknown): string | null {
  if (typeof html !== 'string' || !html) return null;
  let raw: string | null = null;
  const at = html.indexOf(MARK);
  if (at >= 0) {
    const end = html.indexOf('-->', at);
    raw = html.slice(at + MARK.length, end < 0 ? html.length : end);
  } else {
    const m = /data-qvu-graph\s*=\s*(?:"([^"]*)"|'([^']*)')/.exec(html);
    if (m) raw = m[1] ?? m[2] ?? '';
  }
  // Checked before the cleaning pass, so a huge paste costs one length check only.
  if (raw === null || raw.length > PAYLOAD_MAX * 2) return null;
  const clean = raw.replace(/[^A-Za-z0-9+/=]/g, '');
  return clean && clean.length <= PAYLOAD_MAX ? clean : null;
}

/** The raw record in an HTML flavour: not yet checked or repaired. */
export function decodeRaw(html: unknown): Rec | null {
  const payload = payloadIn(html);
  if (!payload) return null;
  const text = decodeText(payload);
  if (text === null) return null;
  try {
    const v: unknown = JSON.parse(text);
    return isRec(v) ? v : null;
  } catch {
    return null;
  }
}

/** The record an HTML flavour carries, as written (checked for shape only); null when there is none. */
export function decode(html: unknown): ClipRecord | null {
  const raw = decodeRaw(html);
  return isValidRecord(raw) ? raw : null;
}

// ---- records from outside ----

const finitePositive = (v: unknown) => finite(v) && v > 0;

/**
 * A record as the canvas may take it: nodes need a type, data is an object,
 * coordinates and sizes are finite, kinds and colours repaired as for any
 * stored board. Untrusted records lose stored references and local file names.
 */
export function repairRecord(raw: unknown, opts: { trusted: boolean; normalizer: Normalizer }): ClipRecord | null {
  if (!isRec(raw) || raw.app !== CLIP_APP || raw.type !== CLIP_TYPE || !Array.isArray(raw.nodes)) return null;
  const at = raw.at;
  if (!finite(at) || at <= 0) return null;
  const pre: Rec[] = [];
  for (const n of raw.nodes) {
    if (!isRec(n) || typeof n.type !== 'string' || !n.type) continue;
    const data = isRec(n.data) ? n.data : {};
    const rec: Rec = {
      ...n,
      id: typeof n.id === 'string' ? n.id : '',
      x: finite(n.x) ? n.x : 0,
      y: finite(n.y) ? n.y : 0,
      data: opts.trusted ? data : (scrubImportedData(data) as Rec),
    };
    for (const k of ['w', 'h']) if (k in rec && !finitePositive(rec[k])) delete rec[k];
    pre.push(rec);
  }
  const ids = new Set(pre.map((n) => n.id));
  const nodes = opts.normalizer.normalizeNodes(pre);
  if (!nodes.length) return null;
  const str = (v: unknown) => typeof v === 'string' && v !== '';
  const edges = (Array.isArray(raw.edges) ? raw.edges : [])
    .filter((e): e is Rec => isRec(e) && str(e.from) && str(e.to) && ids.has(e.from as string))
    .map((e) => {
      const out: CanvasEdge = { id: str(e.id) ? (e.id as string) : '', from: e.from as string, to: e.to as string };
      if (str(e.batchSrcId)) out.batchSrcId = e.batchSrcId as string;
      return out;
    });
  const groups = (Array.isArray(raw.groups) ? raw.groups : [])
    .filter((g): g is Rec => isRec(g) && Array.isArray(g.memberIds))
    .map((g) => {
      const out: CanvasGroup = {
        id: str(g.id) ? (g.id as string) : '',
        name: typeof g.name === 'string' ? g.name : '',
        memberIds: (g.memberIds as unknown[]).filter((m): m is string => typeof m === 'string'),
      };
      if (isRec(g.pad)) {
        const p = g.pad;
        const n = (x: unknown) => (finite(x) ? x : 0);
        out.pad = { t: n(p.t), r: n(p.r), b: n(p.b), l: n(p.l) };
      }
      return out;
    });
  return { app: CLIP_APP, type: CLIP_TYPE, at, nodes, edges, groups };
}

/** Whether two records are the same copy (the same JSON text). */
export function sameRecord(a: unknown, b: unknown): boolean {
  if (!isRec(a) || !isRec(b) || a.at !== b.at) return false;
  const text = (r: Rec) =>
    JSON.stringify({ app: r.app, type: r.type, at: r.at, nodes: r.nodes, edges: r.edges, groups: r.groups });
  return text(a) === text(b);
}
