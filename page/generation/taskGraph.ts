/**
 * The tasks of a configuration node: one per distinct prompt value that
 * reaches it along the board's edges, each with the reference images that
 * reach it the same way. Resolution is memoised per node and batch selection
 * within one build, so shared upstream (stacked diamonds) is walked once.
 */
import { incomingOf, isCommitted, nodeMapOf } from '../document/graphIndex';
import type { CanvasEdge, CanvasNode, NodeData } from '../document/model';

type Node = CanvasNode;
type Edge = CanvasEdge;
type Lookup = ReadonlyMap<string, Node>;
type Cmp = (a: Node, b: Node) => number;

export interface RefArg {
  type: 'local' | 'data' | 'url';
  name?: string;
  value?: unknown;
  id?: string;
}

export interface Diagnostics {
  cycles: string[];
  disabledSources: string[];
}

export interface ResolvedValue {
  sourceNodeId: string;
  ownerNodeId: string;
  title: string;
  text: string;
  refNodes: Node[];
  diagnostics: Diagnostics;
}

export interface GenTask {
  id: string;
  dedupeBase: string;
  sourceNodeId: string;
  edgeId: string;
  title: string;
  text: string;
  refs: RefArg[];
  diagnostics: Diagnostics;
}

export interface TaskGraphIndex {
  nodes: readonly Node[];
  edges: readonly Edge[];
  byId: Lookup;
  incomingByNode: ReadonlyMap<string, readonly Edge[]>;
  outgoingByNode: ReadonlyMap<string, readonly Edge[]>;
}

export interface TaskGraphDeps {
  sortByPosition: (list: readonly Node[]) => Node[];
  compareCanvasImageOrder: Cmp;
  compareCanvasTextOrder: Cmp;
  dedupeTaskRefs: (refs: readonly RefArg[]) => RefArg[];
  isBatchSrc: (node: Node, edges: readonly Edge[], nodes: Lookup) => boolean;
  batchJoinedText: (data: NodeData | null | undefined, text: string) => string;
  batchSrcText: (node: Node, edges: readonly Edge[], nodes: Lookup) => string;
  wDedupeTaskIds: <T extends { id: string }>(tasks: T[]) => T[];
  refArgsOf: (node: Node) => RefArg | null;
  standardSizeOf: (data: unknown) => string;
}

const DEP_NAMES: readonly (keyof TaskGraphDeps)[] = [
  'sortByPosition',
  'compareCanvasImageOrder',
  'compareCanvasTextOrder',
  'dedupeTaskRefs',
  'isBatchSrc',
  'batchJoinedText',
  'batchSrcText',
  'wDedupeTaskIds',
  'refArgsOf',
  'standardSizeOf',
];

export const COMBINE_SEP = ', ';
export const ALBUM_CHUNK = 12;

const text = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');
const enabled = (n: Node | undefined): n is Node => !!n && n.data?.enabled !== false;
const isImage = (n: Node) => n.type === 'ref';

function ownTextOf(n: Node): string {
  const r = n.data?.result as { text?: unknown } | null | undefined;
  return text(r?.text) || text(n.data?.text);
}

const NO_DIAG: Diagnostics = Object.freeze({
  cycles: Object.freeze([]) as unknown as string[],
  disabledSources: Object.freeze([]) as unknown as string[],
});

const hasDiag = (p: Diagnostics) => p.cycles.length > 0 || p.disabledSources.length > 0;

function mergeDiag(list: readonly ResolvedValue[], extra: Diagnostics = NO_DIAG): Diagnostics {
  // Most values met nothing: they share one empty record.
  let any = hasDiag(extra);
  for (let i = 0; !any && i < list.length; i++) any = hasDiag(list[i].diagnostics);
  if (!any) return NO_DIAG;
  const cycles = new Set<string>(extra.cycles);
  const off = new Set<string>(extra.disabledSources);
  for (const v of list) {
    for (const c of v.diagnostics.cycles) cycles.add(c);
    for (const d of v.diagnostics.disabledSources) off.add(d);
  }
  return { cycles: [...cycles], disabledSources: [...off] };
}

function uniqueById(list: readonly Node[]): Node[] {
  if (list.length < 2) return list.filter(Boolean);
  const seen = new Set<string>();
  const out: Node[] = [];
  for (const n of list) {
    if (!n || seen.has(n.id)) continue;
    seen.add(n.id);
    out.push(n);
  }
  return out;
}

/** Image nodes, real or virtual, a node adds of its own: album items or a style reference. */
export function ownImagesOf(n: Node): Node[] {
  const d = n.data ?? {};
  const virtual = (id: string, data: NodeData): Node => ({ id, type: 'ref', x: n.x, y: n.y, w: n.w, h: n.h, data });
  if (d.outKind === 'images') {
    const items = Array.isArray(d.items) ? (d.items as unknown[]) : [];
    let start = 0;
    let end = items.length;
    if (d.onlyPage === true && Array.isArray(d.pageRange)) {
      start = Math.max(0, Math.floor(Number(d.pageRange[0])) || 0);
      end = Math.min(items.length, Math.max(start, Math.floor(Number(d.pageRange[1])) || 0));
    }
    const out: Node[] = [];
    for (let i = start; i < end; i++) {
      const it = items[i] as Record<string, unknown> | null;
      if (!it || typeof it !== 'object' || it.on === false) continue;
      const src = it.src || it.ref || it.data;
      if (!src) continue;
      const name = text(it.name) || '图 ' + (i + 1);
      out.push(virtual(n.id + ':ref:' + i, typeof src === 'string' ? { data: src, name } : { url: src, name }));
    }
    return out;
  }
  if (d.refOn === true && text(d.refUrl))
    return [virtual(n.id + ':ref', { url: text(d.refUrl), name: text(d.refName) || 'style-ref' })];
  return [];
}

/** One reference argument per image node; null when the node carries no picture. */
export function refArgsOf(node: Node): RefArg | null {
  const d = node?.data ?? {};
  if (d.localName) return { type: 'local', name: String(d.localName) };
  if (d.data) return { type: 'data', value: d.data, name: text(d.name) || 'ref.png' };
  if (typeof d.url === 'string' && d.url.trim()) return { type: 'url', value: d.url.trim() };
  if (d.url && typeof d.url !== 'string') return { type: 'data', value: d.url, name: text(d.name) || 'ref.png' };
  return null;
}

/** Keeps the first reference of each id, else value, else name. */
export function dedupeTaskRefs(refs: readonly RefArg[]): RefArg[] {
  const seen = new Set<unknown>();
  return refs.filter((r) => {
    const k = r.id ?? r.value ?? r.name;
    if (seen.has(k)) return false;
    seen.add(k);
    return true;
  });
}

/** A repeated task id becomes id#dupN, so results and check-boxes never mix two tasks. */
export function wDedupeTaskIds<T extends { id: string }>(tasks: T[]): T[] {
  const used = new Set<string>();
  const count = new Map<string, number>();
  return tasks.map((t) => {
    const seen = count.get(t.id) ?? 0;
    count.set(t.id, seen + 1);
    if (!used.has(t.id)) {
      used.add(t.id);
      return t;
    }
    let n = Math.max(1, seen);
    while (used.has(t.id + '#dup' + n)) n++;
    const id = t.id + '#dup' + n;
    console.warn('[qvu] 任务 id 冲突：', t.id, '→', id);
    used.add(id);
    return { ...t, id };
  });
}

export interface ResumePlanInput {
  targets: readonly { id: string }[];
  resultArr?: readonly unknown[] | null;
  doneVariants?: Readonly<Record<string, readonly number[]>> | null;
  variantsOfTask: (task: { id: string }) => number;
}

export function resumeVariantPlan(input: ResumePlanInput): {
  kept: { id: string }[];
  missing: Map<string, Set<number>>;
} {
  const done = new Map<string, Set<number>>();
  const mark = (id: string, vi: number) => {
    let s = done.get(id);
    if (!s) done.set(id, (s = new Set()));
    s.add(vi);
  };
  for (const e of input.resultArr ?? []) {
    const r = e as { promptId?: unknown; vi?: unknown; items?: unknown } | null;
    if (!r || typeof r.promptId !== 'string' || !Array.isArray(r.items)) continue;
    if (r.items.some((it) => (it as { ok?: unknown } | null)?.ok === true)) mark(r.promptId, Number(r.vi) || 0);
  }
  for (const [id, list] of Object.entries(input.doneVariants ?? {}))
    if (Array.isArray(list)) for (const vi of list) mark(id, Number(vi));
  const kept: { id: string }[] = [];
  const missing = new Map<string, Set<number>>();
  for (const t of input.targets) {
    const count = Math.max(0, Math.floor(input.variantsOfTask(t)) || 0);
    const m = new Set<number>();
    for (let i = 0; i < count; i++) if (!done.get(t.id)?.has(i)) m.add(i);
    if (m.size) {
      kept.push(t);
      missing.set(t.id, m);
    }
  }
  return { kept, missing };
}

interface ResolveOptions {
  selectedBatchSourceId?: string;
  stack?: Set<string>;
}

export function create(deps: Partial<TaskGraphDeps> | null | undefined) {
  for (const name of DEP_NAMES)
    if (typeof deps?.[name] !== 'function') throw new Error('QVUTaskGraph 缺少注入依赖: ' + name);
  const d = deps as TaskGraphDeps;

  /** Lookups shared with the document layer: built once per committed array. */
  function createTaskGraphIndex(nodes: readonly Node[], edges: readonly Edge[]): TaskGraphIndex {
    let outgoing: Map<string, Edge[]> | null = null;
    return {
      nodes,
      edges,
      byId: nodeMapOf(nodes),
      incomingByNode: incomingOf(edges),
      get outgoingByNode() {
        if (!outgoing) {
          outgoing = new Map();
          for (const e of edges) {
            if (!e || !e.from || !e.to) continue;
            const l = outgoing.get(e.from);
            if (l) l.push(e);
            else outgoing.set(e.from, [e]);
          }
        }
        return outgoing;
      },
    };
  }

  // Memo of one build: per index, per node and batch selection. A result that
  // met a cycle depends on the path it was reached by, so it is not kept.
  const memos = new WeakMap<TaskGraphIndex, { values: Map<string, ResolvedValue[]>; cycleHits: number }>();
  const memoOf = (ix: TaskGraphIndex) => {
    let m = memos.get(ix);
    if (!m) memos.set(ix, (m = { values: new Map(), cycleHits: 0 }));
    return m;
  };

  function sortedIncoming(id: string, ix: TaskGraphIndex): Edge[] {
    const all = ix.incomingByNode.get(id);
    if (!all) return [];
    const list = all.filter((e) => e && e.from && ix.byId.has(e.from));
    if (list.length < 2) return list;
    return list.sort((ea, eb) => {
      const a = ix.byId.get(ea.from)!;
      const b = ix.byId.get(eb.from)!;
      return isImage(a) && isImage(b) ? d.compareCanvasImageOrder(a, b) : d.compareCanvasTextOrder(a, b);
    });
  }

  function batchCandidates(batch: Node, ix: TaskGraphIndex): Node[] {
    const out: Node[] = [];
    for (const e of sortedIncoming(batch.id, ix)) {
      const s = ix.byId.get(e.from)!;
      if (enabled(s) && !out.includes(s) && d.isBatchSrc(s, ix.edges, ix.byId)) out.push(s);
    }
    return out;
  }

  function resolveNodeTaskValues(id: string, ix: TaskGraphIndex, opts: ResolveOptions = {}): ResolvedValue[] {
    const node = ix.byId.get(id);
    if (!enabled(node)) return [];
    const memo = memoOf(ix);
    const stack = opts.stack ?? new Set<string>();
    if (stack.has(id)) {
      memo.cycleHits++;
      return [
        {
          sourceNodeId: id,
          ownerNodeId: id,
          title: '',
          text: '',
          refNodes: [],
          diagnostics: { cycles: [id], disabledSources: [] },
        },
      ];
    }
    const key = id + '\u0000' + (opts.selectedBatchSourceId ?? '');
    const hit = memo.values.get(key);
    if (hit) return hit;
    const hitsBefore = memo.cycleHits;
    stack.add(id);
    let out: ResolvedValue[];
    try {
      out = valuesOf(node, ix, stack, opts.selectedBatchSourceId);
    } finally {
      stack.delete(id);
    }
    if (memo.cycleHits === hitsBefore) memo.values.set(key, out);
    return out;
  }

  function valuesOf(node: Node, ix: TaskGraphIndex, stack: Set<string>, selected?: string): ResolvedValue[] {
    const id = node.id;
    const data = node.data ?? {};
    const title = text(data.title);
    const upstream = (): { values: ResolvedValue[]; diag: Diagnostics } => {
      const values: ResolvedValue[] = [];
      let diag = NO_DIAG;
      for (const e of sortedIncoming(id, ix)) {
        const s = ix.byId.get(e.from)!;
        if (s.data?.enabled === false) {
          if (diag === NO_DIAG) diag = { cycles: [], disabledSources: [] };
          if (!diag.disabledSources.includes(s.id)) diag.disabledSources.push(s.id);
          continue;
        }
        values.push(...resolveNodeTaskValues(s.id, ix, { selectedBatchSourceId: e.batchSrcId, stack }));
      }
      return { values, diag };
    };

    if (node.type === 'ref')
      return [{ sourceNodeId: id, ownerNodeId: id, title, text: '', refNodes: [node], diagnostics: NO_DIAG }];

    if (node.type === 'prompt' || node.type === 'textout' || node.type === 'llm') {
      const { values: up, diag } = upstream();
      const own = ownTextOf(node);
      const shared = uniqueById(up.flatMap((v) => v.refNodes));
      const withText = up.filter((v) => v.text);
      const diagnostics = mergeDiag(up, diag);
      if (!withText.length)
        return [{ sourceNodeId: id, ownerNodeId: id, title, text: own, refNodes: shared, diagnostics }];
      return withText.map((v) => ({
        sourceNodeId: own ? id : v.sourceNodeId || id,
        ownerNodeId: id,
        title: title || v.title,
        text: own || v.text,
        refNodes: uniqueById([...v.refNodes, ...shared]),
        diagnostics,
      }));
    }

    if (node.type === 'combine') {
      const { values: up, diag } = upstream();
      const sourceOf = (v: ResolvedValue) => ix.byId.get(v.sourceNodeId) ?? ix.byId.get(v.ownerNodeId);
      const sorted = up
        .map((v, i) => ({ v, i, n: sourceOf(v) }))
        .sort((a, b) => (a.n && b.n ? d.compareCanvasTextOrder(a.n, b.n) : 0) || a.i - b.i)
        .map((x) => x.v);
      const groups = new Map<string, ResolvedValue[]>();
      for (const v of sorted) {
        const k = v.ownerNodeId || v.sourceNodeId;
        const g = groups.get(k);
        if (g) g.push(v);
        else groups.set(k, [v]);
      }
      const sep = typeof data.sep === 'string' && data.sep !== '' ? data.sep : COMBINE_SEP;
      const own = text(data.combined);
      const diagnostics = mergeDiag(up, diag);
      const join = (parts: readonly ResolvedValue[]) =>
        own ||
        parts
          .map((v) => v.text)
          .filter(Boolean)
          .join(sep);
      const fanned = [...groups.entries()].filter(([, g]) => g.length > 1);
      if (fanned.length === 1) {
        const [fanKey, fanValues] = fanned[0];
        return fanValues.map((pick, i) => {
          const parts: ResolvedValue[] = [];
          for (const [k, g] of groups) parts.push(...(k === fanKey ? [pick] : g));
          return {
            sourceNodeId: id + '#' + i,
            ownerNodeId: id,
            title,
            text: join(parts),
            refNodes: uniqueById(parts.flatMap((v) => v.refNodes)),
            diagnostics,
          };
        });
      }
      return [
        {
          sourceNodeId: id,
          ownerNodeId: id,
          title,
          text: join(sorted),
          refNodes: uniqueById(sorted.flatMap((v) => v.refNodes)),
          diagnostics,
        },
      ];
    }

    if (node.type === 'batch') {
      let cands = batchCandidates(node, ix);
      const only = selected ? cands.find((c) => c.id === selected) : undefined;
      if (only) cands = [only];
      return cands.flatMap((c) =>
        resolveNodeTaskValues(c.id, ix, { stack }).map((v) => ({ ...v, text: d.batchJoinedText(data, v.text) })),
      );
    }

    if (node.type === 'relay') {
      const { values: up, diag } = upstream();
      const diagnostics = mergeDiag(up, diag);
      const loose = uniqueById(up.filter((v) => !v.text).flatMap((v) => v.refNodes));
      const seen = new Set<string>();
      const out: ResolvedValue[] = [];
      for (const v of up) {
        if (!v.text) continue;
        const k = v.sourceNodeId + '\u0000' + v.text;
        if (seen.has(k)) continue;
        seen.add(k);
        out.push({ ...v, refNodes: uniqueById([...v.refNodes, ...loose]), diagnostics });
      }
      if (out.length) return out;
      if (loose.length) return [{ sourceNodeId: id, ownerNodeId: id, title, text: '', refNodes: loose, diagnostics }];
      return [];
    }

    const { values: up, diag } = upstream();
    const diagnostics = mergeDiag(up, diag);
    const ownImages = ownImagesOf(node);
    const own = ownTextOf(node);
    if (data.outKind === 'images' && ownImages.length) {
      const t = own || up.find((v) => v.text)?.text || '';
      if (data.albumMode === 'batch') {
        const out: ResolvedValue[] = [];
        for (let c = 0; c * ALBUM_CHUNK < ownImages.length; c++)
          out.push({
            sourceNodeId: id + '#b' + c,
            ownerNodeId: id,
            title,
            text: t,
            refNodes: ownImages.slice(c * ALBUM_CHUNK, (c + 1) * ALBUM_CHUNK),
            diagnostics,
          });
        return out;
      }
      return ownImages.map((img) => ({
        sourceNodeId: id + '#' + img.id.slice(img.id.lastIndexOf(':') + 1),
        ownerNodeId: id,
        title,
        text: t,
        refNodes: [img],
        diagnostics,
      }));
    }
    if (!up.length) return [{ sourceNodeId: id, ownerNodeId: id, title, text: own, refNodes: ownImages, diagnostics }];
    return up.map((v) => ({
      ...v,
      ownerNodeId: id,
      refNodes: ownImages.length ? uniqueById([...v.refNodes, ...ownImages]) : v.refNodes,
      diagnostics,
    }));
  }

  function orderedUniqueRefNodes(nodes: readonly Node[]): Node[] {
    return d.sortByPosition(uniqueById(nodes));
  }

  function buildGenerationTasksV2(cfg: Node, nodes: readonly Node[], edges: readonly Edge[]): GenTask[] {
    return tasksOn(cfg, createTaskGraphIndex(nodes, edges));
  }

  function tasksOn(cfg: Node, ix: TaskGraphIndex): GenTask[] {
    const incoming = (ix.incomingByNode.get(cfg.id) ?? []).filter((e) => e && e.from);
    const direct: Node[] = [];
    for (const e of incoming) {
      const s = ix.byId.get(e.from);
      if (enabled(s) && isImage(s)) direct.push(s);
    }
    const ordered = incoming
      .map((e, i) => ({ e, i, s: ix.byId.get(e.from) }))
      .filter((x): x is { e: Edge; i: number; s: Node } => enabled(x.s) && !isImage(x.s))
      .sort((a, b) => a.s.y - b.s.y || a.s.x - b.s.x || a.i - b.i);
    const tasks: GenTask[] = [];
    for (const { e, s } of ordered) {
      const values = resolveNodeTaskValues(s.id, ix, { selectedBatchSourceId: e.batchSrcId });
      values.forEach((v, u) => {
        const images = orderedUniqueRefNodes([...v.refNodes, ...direct]);
        if (!v.text && !images.length) return;
        const refs = d.dedupeTaskRefs(images.map(d.refArgsOf).filter((r): r is RefArg => !!r));
        let taskId: string;
        let base: string;
        if (s.type === 'batch' && e.batchSrcId) taskId = base = e.batchSrcId + '@' + s.id;
        else if (s.type === 'relay') taskId = base = (v.ownerNodeId || v.sourceNodeId) + '@' + s.id;
        else taskId = base = values.length > 1 ? s.id + '@' + u : s.id;
        tasks.push({
          id: taskId,
          dedupeBase: base,
          sourceNodeId: v.sourceNodeId || s.id,
          edgeId: e.id,
          title: v.title || text(s.data?.title) || text(s.data?.name),
          text: v.text,
          refs,
          diagnostics: v.diagnostics,
        });
      });
    }
    const seen = new Set<string>();
    const unique = tasks.filter((t) => {
      const sig = t.refs.map((r) => r.type + ':' + String(r.value ?? r.name ?? '')).join('|');
      const k = t.dedupeBase + '\u0000' + t.text + '\u0000' + sig;
      if (seen.has(k)) return false;
      seen.add(k);
      return true;
    });
    return d.wDedupeTaskIds(unique);
  }

  function inheritedTextOf(
    id: string,
    nodes: readonly Node[],
    edges: readonly Edge[],
  ): { text: string; sourceNodeId: string; more: number } {
    const ix = createTaskGraphIndex(nodes, edges);
    const found: { text: string; src: string }[] = [];
    for (const e of sortedIncoming(id, ix)) {
      const s = ix.byId.get(e.from)!;
      if (!enabled(s) || isImage(s)) continue;
      for (const v of resolveNodeTaskValues(s.id, ix, { selectedBatchSourceId: e.batchSrcId }))
        if (v.text && !found.some((f) => f.text === v.text)) found.push({ text: v.text, src: v.sourceNodeId || s.id });
    }
    if (!found.length) return { text: '', sourceNodeId: '', more: 0 };
    return { text: found[0].text, sourceNodeId: found[0].src, more: found.length - 1 };
  }

  // Committed records never change, so a node's part of a key is made once.
  const nodeKeys = new WeakMap<Node, string>();
  const nodeKey = (n: Node, keep: boolean) => {
    let k = keep ? nodeKeys.get(n) : undefined;
    if (k === undefined) {
      k = [n.id, n.type, n.x, n.y, n.w, n.h, JSON.stringify(n.data ?? null)].join(':');
      if (keep) nodeKeys.set(n, k);
    }
    return k;
  };
  const edgeKey = (e: Edge) => [e.id, e.from, e.to, e.batchSrcId].join(':');

  // The key of a pair of arrays is computed once.
  const keyCache = new WeakMap<readonly Node[], WeakMap<readonly Edge[], string>>();
  function graphCacheKey(nodes: readonly Node[], edges: readonly Edge[]): string {
    let byEdges = keyCache.get(nodes);
    const hit = byEdges?.get(edges);
    if (hit !== undefined) return hit;
    const keep = isCommitted(nodes);
    const key = nodes.map((n) => nodeKey(n, keep)).join('|') + '::' + edges.map(edgeKey).join('|');
    if (!byEdges) keyCache.set(nodes, (byEdges = new WeakMap()));
    byEdges.set(edges, key);
    return key;
  }

  /**
   * The key of what a configuration node's tasks can depend on: the nodes
   * upstream of it and the edges into them, in board order. An edit elsewhere
   * on the board leaves it unchanged.
   */
  function upstreamCacheKey(cfg: Node, ix: TaskGraphIndex): string {
    const seen = new Set<string>([cfg.id]);
    const todo = [cfg.id];
    while (todo.length) {
      for (const e of ix.incomingByNode.get(todo.pop()!) ?? []) {
        if (!e || !e.from || seen.has(e.from)) continue;
        seen.add(e.from);
        todo.push(e.from);
      }
    }
    const keep = isCommitted(ix.nodes);
    const ns: string[] = [];
    for (const n of ix.nodes) if (n && seen.has(n.id)) ns.push(nodeKey(n, keep));
    const es: string[] = [];
    for (const e of ix.edges) if (e && e.from && seen.has(e.to)) es.push(edgeKey(e));
    return cfg.id + '::' + ns.join('|') + '::' + es.join('|');
  }

  function combineSourcePairs(
    source: Node,
    edge: Edge,
    edges: readonly Edge[],
    nodes: readonly Node[],
    visited: Set<string> = new Set(),
  ): { n: Node; text: string }[] {
    const ix = createTaskGraphIndex(nodes, edges);
    const pairs = (s: Node | undefined, e: Edge): { n: Node; text: string }[] => {
      if (!enabled(s) || isImage(s)) return [];
      if (s.type === 'relay') {
        if (visited.has(s.id)) return [];
        visited.add(s.id);
        return sortedIncoming(s.id, ix).flatMap((ie) => pairs(ix.byId.get(ie.from), ie));
      }
      if (s.type === 'batch') {
        const cands = batchCandidates(s, ix).sort(
          (a, b) => a.y - b.y || a.x - b.x || String(a.id).localeCompare(String(b.id)),
        );
        const pick = (e.batchSrcId && cands.find((c) => c.id === e.batchSrcId)) || cands[0];
        return pick ? [{ n: pick, text: d.batchJoinedText(s.data, d.batchSrcText(pick, ix.edges, ix.byId)) }] : [];
      }
      const t = d.batchSrcText(s, ix.edges, ix.byId);
      return t ? [{ n: s, text: t }] : [];
    };
    return pairs(source, edge);
  }

  function nodeRefsOf(node: Node, edges: readonly Edge[], nodes: readonly Node[]): Node[] {
    const ix = createTaskGraphIndex(nodes, edges);
    const visited = new Set<string>();
    const sourcesOf = (n: Node) =>
      sortedIncoming(n.id, ix)
        .map((e) => ({ e, s: ix.byId.get(e.from)! }))
        .filter((x) => enabled(x.s));
    const walk = (n: Node | undefined): Node[] => {
      if (!enabled(n) || visited.has(n.id)) return [];
      visited.add(n.id);
      const srcs = sourcesOf(n);
      const direct = orderedUniqueRefNodes(srcs.filter((x) => isImage(x.s)).map((x) => x.s));
      const imagesOf = (s: Node) => (isImage(s) ? [s] : walk(s));
      const nonImage = srcs.filter((x) => !isImage(x.s));
      switch (n.type) {
        case 'relay': {
          const bySrc = [...srcs].sort((a, b) => d.compareCanvasImageOrder(a.s, b.s));
          return orderedUniqueRefNodes(bySrc.flatMap((x) => imagesOf(x.s)));
        }
        case 'prompt':
          return uniqueById([...direct, ...nonImage.flatMap((x) => walk(x.s))]);
        case 'textout': {
          const llm = nonImage.find((x) => x.s.type === 'llm');
          const llmPrompt = llm && sourcesOf(llm.s).find((x) => x.s.type === 'prompt');
          if (llmPrompt) return walk(llmPrompt.s);
          const batch = nonImage.find((x) => x.s.type === 'batch');
          if (batch) {
            const cands = batchCandidates(batch.s, ix);
            const pick = (batch.e.batchSrcId && cands.find((c) => c.id === batch.e.batchSrcId)) || cands[0];
            return uniqueById([...(pick ? walk(pick) : []), ...direct]);
          }
          const comb = nonImage.find((x) => x.s.type === 'combine');
          if (comb) return uniqueById([...walk(comb.s), ...direct]);
          const others = nonImage.filter((x) => !['llm', 'batch', 'combine'].includes(x.s.type));
          return others.length ? uniqueById([...direct, ...others.flatMap((x) => walk(x.s))]) : direct;
        }
        case 'batch':
          return uniqueById([...batchCandidates(n, ix).flatMap((c) => walk(c)), ...direct]);
        case 'combine':
          return uniqueById([
            ...nonImage
              .filter((x) => x.s.type === 'batch' || d.isBatchSrc(x.s, ix.edges, ix.byId))
              .flatMap((x) => walk(x.s)),
            ...direct,
          ]);
        default:
          return uniqueById([...direct, ...ownImagesOf(n)]);
      }
    };
    return walk(node);
  }

  return Object.freeze({
    createTaskGraphIndex,
    resolveNodeTaskValues,
    tasksOn,
    upstreamCacheKey,
    buildGenerationTasksV2,
    orderedUniqueRefNodes,
    inheritedTextOf,
    graphCacheKey,
    combineSourcePairs,
    nodeRefsOf,
  });
}

export type TaskGraph = ReturnType<typeof create>;

export const QVUWTaskGraph = Object.freeze({ create, resumeVariantPlan });
