/**
 * Turns whatever a board file, a sync, a backup or an older version stored into
 * a graph the canvas can trust. A node that needs no repair keeps its identity,
 * so normalising an already-clean graph costs no re-render.
 */
import { requireDeps } from '../lib/inject';
import { cloneDefaultValue, hasNodeType, isPluginTypeId, KIND_DEFAULTS, KIND_HEIGHTS } from './kinds';
import {
  bgPaletteName,
  UNKNOWN_TYPE,
  type CanvasEdge,
  type CanvasGroup,
  type CanvasNode,
  type NodeData,
} from './model';
import { uid as defaultUid, type UidSource } from './uid';
import { type Rec, isRec } from '../lib/guards';

export interface NormalizeDeps {
  NODE_H: Readonly<Record<string, number>>;
  DEFAULTS: Readonly<Record<string, NodeData>>;
  hasType: (type: string) => boolean;
  /** Whether a text is a real CSS colour; the page's own check when omitted. */
  isColor?: (v: string) => boolean;
  uid?: UidSource;
}

export interface Normalizer {
  normalizeNodes(nodes: unknown): CanvasNode[];
  normalizeEdges(edges: unknown, nodeIds?: ReadonlySet<string>): CanvasEdge[];
  normalizeGroups(groups: unknown): CanvasGroup[];
  migrateGenTaskIds(
    nodes: readonly CanvasNode[],
    edges: readonly CanvasEdge[],
  ): { nodes: CanvasNode[]; changed: boolean };
  /** All steps over a whole graph; `migrated` says the board wants saving at once. */
  normalizeGraph(graph: { nodes?: unknown; edges?: unknown; groups?: unknown } | null | undefined): {
    nodes: CanvasNode[];
    edges: CanvasEdge[];
    groups: CanvasGroup[];
    migrated: boolean;
  };
}

const own = (o: object, k: string) => Object.prototype.hasOwnProperty.call(o, k);

const DEFAULT_W: Record<string, number> = { layer: 520, gen: 480, out: 420 };
// Substitutions parse as colours but are not one; they would let style text
// from elsewhere into a card.
const NOT_A_COLOUR = /(var|env|attr|url|image|expression)\s*\(|[;{}<>\\]/i;
const MAX_COLOUR_LEN = 120;

// Without a style engine (unit tests, workers) only plain forms pass.
const PLAIN_COLOUR = /^(#[0-9a-f]{3,4}|#[0-9a-f]{6}|#[0-9a-f]{8}|[a-z]{3,30}|(rgba?|hsla?)\(\s*[-0-9.%\s,/]+\))$/i;

/** The best colour check this environment has. */
export function detectColorCheck(): (v: string) => boolean {
  const css = (globalThis as { CSS?: { supports?: (p: string, v: string) => boolean } }).CSS;
  if (css && typeof css.supports === 'function') return (v) => css.supports!('color', v);
  return (v) => PLAIN_COLOUR.test(v);
}

function makeBgCheck(isColor: (v: string) => boolean): (v: unknown) => boolean {
  const cache = new Map<string, boolean>();
  return (v) => {
    if (typeof v !== 'string') return false;
    if (bgPaletteName(v)) return true;
    let ok = cache.get(v);
    if (ok === undefined) {
      const t = v.trim();
      try {
        ok = t.length > 0 && t.length <= MAX_COLOUR_LEN && !NOT_A_COLOUR.test(t) && isColor(t);
      } catch {
        ok = false;
      }
      if (cache.size > 500) cache.clear();
      cache.set(v, ok);
    }
    return ok;
  };
}

function finiteCoord(v: unknown): number | null {
  if (typeof v === 'number' && Number.isFinite(v)) return null;
  const n = typeof v === 'string' && v.trim() ? Number(v) : NaN;
  return Number.isFinite(n) ? n : 0;
}

export function create(deps: NormalizeDeps): Normalizer {
  const d = requireDeps<NormalizeDeps>('QVUCanvasNormalize', deps, ['NODE_H', 'DEFAULTS', 'hasType']);
  const uid = d.uid ?? defaultUid;
  const bgOk = makeBgCheck(d.isColor ?? detectColorCheck());
  const defaultsOf = (type: string): NodeData | null => (own(d.DEFAULTS, type) ? d.DEFAULTS[type] : null);

  /** Ids of the raw list, built only when a fresh id is needed. */
  function lazyTaken(list: unknown[]): { has(id: string): boolean } {
    let all: Set<string> | null = null;
    return {
      has(id) {
        if (!all) {
          all = new Set();
          for (const r of list) if (isRec(r) && typeof r.id === 'string') all.add(r.id);
        }
        return all.has(id);
      },
    };
  }

  /** A missing or repeated id gets a fresh one, so deletion and selection never hit two records. */
  function idFor(r: Rec, seen: Set<string>, prefix: string, taken: { has(id: string): boolean }): string | null {
    const id = r.id;
    if (typeof id === 'string' && id && !seen.has(id)) {
      seen.add(id);
      return null;
    }
    let fresh = uid(prefix, taken);
    while (seen.has(fresh)) fresh = uid(prefix, taken);
    seen.add(fresh);
    return fresh;
  }

  function normalizeNode(raw: Rec, seen: Set<string>, taken: { has(id: string): boolean }): CanvasNode | null {
    const rawType = raw.type;
    if (typeof rawType !== 'string' || !rawType) return null;
    const data0 = isRec(raw.data) ? raw.data : null;
    let data: Rec = data0 ?? {};
    let dataCopied = !data0;
    const edit = (): Rec => {
      if (!dataCopied) {
        data = { ...data };
        dataCopied = true;
      }
      return data;
    };

    let type = rawType;
    if (!isPluginTypeId(type) && !d.hasType(type)) type = data.variant ? 'plugin' : UNKNOWN_TYPE;

    const defaults = isPluginTypeId(type) ? null : defaultsOf(type);
    if (defaults) {
      let missing: string[] | null = null;
      for (const k in defaults) if (!(k in data)) (missing ??= []).push(k);
      if (missing) {
        // Defaults first, stored fields over them, as the field order of a fresh node.
        const merged: Rec = {};
        for (const k in defaults) merged[k] = k in data ? data[k] : cloneDefaultValue(defaults[k]);
        data = Object.assign(merged, data);
        dataCopied = true;
      }
    }
    if (type === UNKNOWN_TYPE && data.__raw !== true) edit().__raw = true;

    if (type === 'ref') {
      const images = data.images;
      if (Array.isArray(images) && images.length > 0) {
        const first = isRec(images[0]) ? images[0] : {};
        const o = edit();
        o.url = first.url ?? '';
        o.data = first.data ?? null;
        o.name = first.name ?? '';
      }
      if ('images' in data || 'urlInput' in data) {
        const o = edit();
        delete o.images;
        delete o.urlInput;
      }
      if (!data.url && !data.data && !data.localName && data.localName !== null) edit().localName = null;
    }

    if ('bg' in data && !bgOk(data.bg)) delete edit().bg;

    const fix: Partial<CanvasNode> = {};
    let fixed = false;
    const id = idFor(raw, seen, 'n', taken);
    if (id) {
      fix.id = id;
      fixed = true;
    }
    if (type !== rawType) {
      fix.type = type;
      fixed = true;
    }
    const x = finiteCoord(raw.x);
    if (x !== null) {
      fix.x = x;
      fixed = true;
    }
    const y = finiteCoord(raw.y);
    if (y !== null) {
      fix.y = y;
      fixed = true;
    }
    if (!raw.w && own(DEFAULT_W, type)) {
      fix.w = DEFAULT_W[type];
      fixed = true;
    }

    if (!fixed && data === data0) return raw as unknown as CanvasNode;
    const node = { ...raw, ...fix, data } as CanvasNode;
    return node;
  }

  function normalizeNodes(nodes: unknown): CanvasNode[] {
    if (!Array.isArray(nodes)) return [];
    const seen = new Set<string>();
    const taken = lazyTaken(nodes);
    const out: CanvasNode[] = [];
    for (const raw of nodes) {
      if (!isRec(raw)) continue;
      const n = normalizeNode(raw, seen, taken);
      if (n) out.push(n);
    }
    return out;
  }

  function normalizeEdges(edges: unknown, nodeIds?: ReadonlySet<string>): CanvasEdge[] {
    if (!Array.isArray(edges)) return [];
    const seen = new Set<string>();
    const taken = lazyTaken(edges);
    const out: CanvasEdge[] = [];
    for (const e of edges) {
      if (!isRec(e) || !e.from || !e.to || typeof e.from !== 'string' || typeof e.to !== 'string') continue;
      if (nodeIds && (!nodeIds.has(e.from) || !nodeIds.has(e.to))) continue;
      const id = idFor(e, seen, 'e', taken);
      out.push((id ? { ...e, id } : e) as unknown as CanvasEdge);
    }
    return out;
  }

  function normalizeGroups(groups: unknown): CanvasGroup[] {
    if (!Array.isArray(groups)) return [];
    const seen = new Set<string>();
    const taken = lazyTaken(groups);
    const out: CanvasGroup[] = [];
    for (const g of groups) {
      if (!isRec(g) || !Array.isArray(g.memberIds)) continue;
      const id = idFor(g, seen, 'g', taken);
      out.push((id ? { ...g, id } : g) as unknown as CanvasGroup);
    }
    return out;
  }

  function migrateGenTaskIds(
    nodes: readonly CanvasNode[],
    edges: readonly CanvasEdge[],
  ): { nodes: CanvasNode[]; changed: boolean } {
    let changed = false;
    let byTarget: Map<string, CanvasEdge[]> | null = null;
    const out = nodes.map((n) => {
      if (n.type !== 'gen') return n;
      const active = isRec(n.data.taskActive) ? n.data.taskActive : null;
      const variants = isRec(n.data.taskVariants) ? n.data.taskVariants : null;
      const nonEmpty = (o: Rec | null) => !!o && Object.keys(o).length > 0;
      if (!nonEmpty(active) && !nonEmpty(variants)) return n;
      if (!byTarget) {
        byTarget = new Map();
        for (const e of edges) {
          if (!e.batchSrcId) continue;
          const list = byTarget.get(e.to);
          if (list) list.push(e);
          else byTarget.set(e.to, [e]);
        }
      }
      const incoming = byTarget.get(n.id);
      if (!incoming) return n;
      const copyKeys = (o: Rec | null): Rec | null => {
        if (!o) return null;
        let next: Rec | null = null;
        for (const e of incoming) {
          const oldKey = e.batchSrcId as string;
          const newKey = `${oldKey}@${e.from}`;
          if (own(o, oldKey) && !own(next ?? o, newKey)) (next ??= { ...o })[newKey] = o[oldKey];
        }
        return next;
      };
      const a = copyKeys(active);
      const v = copyKeys(variants);
      if (!a && !v) return n;
      changed = true;
      return { ...n, data: { ...n.data, ...(a ? { taskActive: a } : {}), ...(v ? { taskVariants: v } : {}) } };
    });
    return { nodes: out, changed };
  }

  function normalizeGraph(graph: { nodes?: unknown; edges?: unknown; groups?: unknown } | null | undefined) {
    const g = isRec(graph) ? graph : {};
    const nodes = normalizeNodes(g.nodes);
    const ids = new Set<string>();
    for (const n of nodes) ids.add(n.id);
    const edges = normalizeEdges(g.edges, ids);
    const groups = normalizeGroups(g.groups);
    const m = migrateGenTaskIds(nodes, edges);
    return { nodes: m.nodes, edges, groups, migrated: m.changed };
  }

  return { normalizeNodes, normalizeEdges, normalizeGroups, migrateGenTaskIds, normalizeGraph };
}

/** The page's normaliser over the live kind registry. */
export function createCanvasNormalizer(extra: Pick<NormalizeDeps, 'isColor' | 'uid'> = {}): Normalizer {
  return create({ NODE_H: KIND_HEIGHTS, DEFAULTS: KIND_DEFAULTS, hasType: hasNodeType, ...extra });
}

export const QVUCanvasNormalize = { create };
