/**
 * The editing commands over the active board: node edits, deletion,
 * duplication, adding nodes, switching on and off, tidying, replacing a
 * node's picture with its persistence check, and the demo board. Every
 * command reads the live graph when called.
 */
import { boxOf, hOf, type Point } from '../geometry';
import { markCommitted, nodeIndexOf, nodeMapOf, shareNodeIndex } from '../../document/graphIndex';
import {
  KIND_BOX_W,
  cloneNodeDefaults,
  hasNodeType,
  isImageProducer,
  nodeWidth,
  pluginTypeId,
} from '../../document/kinds';
import type { CanvasEdge, CanvasGroup, CanvasNode, NodeData } from '../../document/model';
import { deleteEdgeOf, deleteNodesOf, groupOfNode } from '../../document/ops';
import {
  copyOffset as placeCopyOffset,
  findSpot as placeFindSpot,
  placeAtDrop as placeDrop,
  type CopyOffset,
} from '../placement';
import { graphIds, uid as defaultUid } from '../../document/uid';
import { resultPictureOf } from '../../generation/results';
import type { Notice, Outcome, WorkbenchContext } from './ports';
import { tidyPositions } from './tidy';

export { KIND_BOX_W };
export const PLUGIN_NODE_W = 264;

export const MSG = Object.freeze({
  toggleNone: '请先选择节点，再按 M 启用/停用',
  tidyLocked: '自动布局已锁定，请先解锁',
  tidyNone: '请先选择要微调的节点',
  tidyNothing: '选中节点已经整齐且没有重叠',
  tidyDone: '已微调选中节点（保留顺序并消除重叠）',
  badImage: '图片数据无效',
  noNode: '原节点不存在',
  saveReverted: '保存失败，已恢复原图；请检查磁盘空间或资料目录权限',
  svgFailed: '转换失败：SVG 参考图已按原地址插入，模型可能无法识别（图床未开放跨域或图片已失效）',
  noGallery: '图库尚未就绪，暂不能刷新或删除输出',
});

export const DEMO_PROMPT = '一只戴耳机听歌的橘猫，赛博朋克霓虹街景，扁平插画风格，高细节，柔和光影';

/** The demonstration board: a reference and a prompt feeding a configuration and its output. */
export function demoGraph(): { nodes: CanvasNode[]; edges: CanvasEdge[] } {
  return {
    nodes: [
      // One row, left to right in the order the data flows, so no card covers another or an edge.
      { id: 'n0', type: 'ref', x: 60, y: 160, data: cloneNodeDefaults('ref') },
      { id: 'n1', type: 'prompt', x: 400, y: 160, data: { ...cloneNodeDefaults('prompt'), text: DEMO_PROMPT } },
      { id: 'n2', type: 'gen', x: 740, y: 60, w: 480, data: cloneNodeDefaults('gen') },
      { id: 'n3', type: 'out', x: 1300, y: 130, w: 420, data: cloneNodeDefaults('out') },
    ],
    edges: [
      { id: 'e0', from: 'n0', to: 'n1' },
      { id: 'e1', from: 'n1', to: 'n2' },
      { id: 'e2', from: 'n2', to: 'n3' },
    ],
  };
}

/** Data of a copy: a result is dropped (any kind's, or only an image producer's). */
export function copyData(n: CanvasNode, producersOnly: boolean): NodeData {
  const data: NodeData = { ...n.data };
  if (producersOnly ? isImageProducer(n) : data.result != null) data.result = null;
  return data;
}

export interface CopiedNodes {
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  idMap: Map<string, string>;
}

/** Copies nodes and the edges among them, with new ids, moved by (dx, dy). */
export function copyNodesWithEdges(
  nodes: readonly CanvasNode[],
  edges: readonly CanvasEdge[],
  dx: number,
  dy: number,
  producersOnly: boolean,
  taken: Set<string>,
  takenEdges: Set<string>,
  uid = defaultUid,
): CopiedNodes {
  const idMap = new Map<string, string>();
  const out: CanvasNode[] = [];
  for (const n of nodes) {
    const id = uid('n', taken);
    taken.add(id);
    idMap.set(n.id, id);
    out.push({ ...n, id, x: n.x + dx, y: n.y + dy, data: copyData(n, producersOnly) });
  }
  const copiedEdges: CanvasEdge[] = [];
  for (const e of edges) {
    const from = idMap.get(e.from),
      to = idMap.get(e.to);
    if (!from || !to) continue;
    const id = uid('e', takenEdges);
    takenEdges.add(id);
    copiedEdges.push({ id, from, to });
  }
  return { nodes: out, edges: copiedEdges, idMap };
}

/** The replacement patch of a node's picture: the previous one is kept in `orig`. */
export function replacementPatch(data: NodeData, dataUrl: string): NodeData {
  let orig = data.orig;
  if (!orig) {
    if (typeof data.data === 'string' && data.data.startsWith('data:')) orig = data.data;
    else if (typeof data.url === 'string' && data.url) orig = data.url;
    else orig = data.orig ?? null;
  }
  return { orig, data: dataUrl, url: '' };
}

const isDataUrl = (v: unknown): v is string => typeof v === 'string' && v.startsWith('data:');

/** Successful result pictures (addresses, or stored pictures a service sent as data) of the enabled producers feeding an `out` node. */
export function resultUrlsOf(
  outId: string,
  nodes: readonly CanvasNode[],
  edges: readonly CanvasEdge[],
): (string | { __blob: string })[] {
  const map = nodeMapOf(nodes);
  const urls: (string | { __blob: string })[] = [];
  for (const e of edges) {
    if (e.to !== outId) continue;
    const src = map.get(e.from);
    if (!src || !isImageProducer(src) || src.data?.enabled === false) continue;
    const entries = Array.isArray(src.data.result) ? src.data.result : [];
    for (const entry of entries as { items?: unknown }[]) {
      const items = Array.isArray(entry?.items) ? entry.items : [];
      for (const it of items) {
        const pic = resultPictureOf(it);
        if (pic) urls.push(pic);
      }
    }
  }
  return urls;
}

export function createEditCommands(ctx: WorkbenchContext) {
  const { facade, history } = ctx;
  const uid = ctx.uid ?? defaultUid;
  const graph = () => facade.snapshot();
  const notify = (type: Notice['type'], text: string) => ctx.notify({ type, text });
  const toast = (type: Notice['type'], text: string) => ctx.toast({ type, text });
  const byId = () => nodeMapOf(graph().nodes);

  function cancelRuns(ids: Iterable<string>): void {
    if (!ctx.runs) return; // without the run subsystem nothing can be running
    for (const id of ids) {
      try {
        ctx.runs.cancel(id);
      } catch (e) {
        console.warn('[qvu][workbench] 取消运行失败', e);
      }
    }
  }

  /** Commits new node objects in place of old ones, keeping the id index. */
  function commitNodeMap(
    next: ReadonlyMap<string, CanvasNode>,
    options?: { persist?: boolean; reason?: string },
  ): void {
    const cur = graph().nodes;
    const idx = nodeIndexOf(cur);
    const list = [...cur];
    for (const [id, n] of next) {
      const i = idx.get(id);
      if (i !== undefined) list[i] = n;
    }
    markCommitted(list);
    shareNodeIndex(cur, list);
    facade.updateNodes(list, options);
  }

  const updateNode = (id: string, patch: Partial<NodeData> | null | undefined) => history.updateNode(id, patch);

  function clearGenResults(ids: readonly string[]): void {
    const map = byId();
    const next = new Map<string, CanvasNode>();
    for (const id of ids) {
      const n = map.get(id);
      if (n && isImageProducer(n)) next.set(id, { ...n, data: { ...n.data, result: null } });
    }
    if (next.size) commitNodeMap(next, { reason: 'clear-results' });
  }

  function deleteNodes(ids: readonly string[]): void {
    if (!ids?.length) return;
    cancelRuns(ids);
    history.pushHistory();
    const g = graph();
    const next = deleteNodesOf(g.nodes, g.edges, g.groups, ids);
    ctx.select([]);
    ctx.selectEdge(null);
    facade.commitCanvas(next.nodes, next.edges, next.groups);
  }

  async function deleteEdge(edgeId: string): Promise<Outcome> {
    history.pushHistory();
    const g = graph();
    const edge = g.edges.find((e) => e.id === edgeId);
    if (edge) {
      const map = nodeMapOf(g.nodes);
      const ends = [map.get(edge.from), map.get(edge.to)].filter((n): n is CanvasNode => !!n && isImageProducer(n));
      if (ends.length) clearGenResults(ends.map((n) => n.id));
    }
    // The text rule and the removal in one commit without the debounced save; the save follows at once.
    const cur = graph();
    const next = deleteEdgeOf(cur.nodes, cur.edges, edgeId);
    facade.replace(next.nodes, next.edges, undefined, { persist: false, reason: 'delete-edge' });
    ctx.selectEdge(null);
    return ctx.saveNow();
  }

  function copyOffset(nodes: readonly CanvasNode[]): CopyOffset | null {
    return placeCopyOffset(nodes, ctx.placeContext('copy'));
  }

  /** Moves the view when the copies landed off screen. */
  function applyPan(off: CopyOffset | null): void {
    if (off?.pan) ctx.setViewport(off.pan);
  }

  function duplicateNodes(ids: readonly string[]): string[] {
    const g = graph();
    const want = new Set(ids);
    const chosen = g.nodes.filter((n) => want.has(n.id));
    if (!chosen.length) return [];
    history.pushHistory();
    const off = copyOffset(chosen) ?? { dx: 40, dy: 40, pan: null };
    const copies = copyNodesWithEdges(
      chosen,
      g.edges,
      off.dx,
      off.dy,
      false,
      graphIds(g.nodes),
      graphIds(g.edges),
      uid,
    );
    let groups: readonly CanvasGroup[] = g.groups;
    if (groups.some((gr) => gr.memberIds.some((m) => copies.idMap.has(m)))) {
      groups = groups.map((gr) => {
        const add = gr.memberIds.filter((m) => copies.idMap.has(m)).map((m) => copies.idMap.get(m)!);
        return add.length ? { ...gr, memberIds: [...gr.memberIds, ...add] } : gr;
      });
    }
    facade.commitCanvas(
      [...g.nodes, ...copies.nodes],
      copies.edges.length ? [...g.edges, ...copies.edges] : g.edges,
      groups,
    );
    const newIds = copies.nodes.map((n) => n.id);
    ctx.select(newIds);
    applyPan(off);
    return newIds;
  }

  /** Successful result addresses of the enabled producers feeding an `out` node. */
  const outResultUrls = (outId: string): (string | { __blob: string })[] =>
    resultUrlsOf(outId, graph().nodes, graph().edges);

  const findSpot = (kind: string, seed?: Point | null) => placeFindSpot(kind, ctx.placeContext('spot'), seed ?? null);
  const placeAtDrop = (kind: string, x: number, y: number) => placeDrop(kind, x, y, ctx.placeContext('drop'));

  function makeNode(kind: string, x: number, y: number, data?: NodeData): CanvasNode {
    const id = uid('n', graphIds(graph().nodes));
    const node: CanvasNode = {
      id,
      type: kind,
      x: Math.round(x),
      y: Math.round(y),
      data: { ...cloneNodeDefaults(kind), ...(ctx.kindDefaults?.(kind) ?? {}), ...(data ?? {}) },
    };
    if (KIND_BOX_W[kind]) node.w = KIND_BOX_W[kind];
    return node;
  }

  function addNode(kind: string, x?: number | null, y?: number | null, seed?: Point | null): string {
    const p = Number.isFinite(x) && Number.isFinite(y) ? { x: x as number, y: y as number } : findSpot(kind, seed);
    const node = makeNode(kind, p.x, p.y);
    // One undo step per add, so Ctrl+Z right after it removes that node and nothing else.
    history.pushHistory();
    facade.commitCanvas([...graph().nodes, node]);
    ctx.select([node.id]);
    return node.id;
  }

  function addPluginNode(
    variantId: string,
    x?: number | null,
    y?: number | null,
    extra?: NodeData | null,
  ): string | null {
    const v = ctx.pluginKinds?.variant(variantId) ?? null;
    if (!v) return null;
    const p = Number.isFinite(x) && Number.isFinite(y) ? { x: x as number, y: y as number } : findSpot('plugin');
    const id = uid('n', graphIds(graph().nodes));
    const text = typeof v.defaults?.text === 'string' ? v.defaults.text : '';
    const node: CanvasNode = {
      id,
      type: pluginTypeId(v.pluginId, variantId),
      x: Math.round(p.x),
      y: Math.round(p.y),
      w: v.width && v.width > 0 ? v.width : PLUGIN_NODE_W,
      data: { variant: variantId, pluginId: v.pluginId, text, ...(extra ?? {}) },
    };
    history.pushHistory();
    facade.commitCanvas([...graph().nodes, node]);
    ctx.select([id]);
    return id;
  }

  function toggleEnabled(ids?: readonly string[] | null): void {
    const map = byId();
    const list = (ids?.length ? ids : ctx.selection()).filter((id) => map.has(id));
    if (!list.length) {
      toast('err', MSG.toggleNone);
      return;
    }
    const enable = list.every((id) => map.get(id)!.data?.enabled === false);
    if (!enable) cancelRuns(list.filter((id) => map.get(id)!.data?.enabled !== false));
    const next = new Map<string, CanvasNode>();
    for (const id of list) {
      const n = map.get(id)!;
      if ((n.data?.enabled !== false) !== enable) next.set(id, { ...n, data: { ...n.data, enabled: enable } });
    }
    // One commit for the whole selection: one save and one text-flow pass, not one per node.
    if (next.size) commitNodeMap(next, { reason: 'toggle-enabled' });
    toast('ok', enable ? `已启用 ${list.length} 个节点（参与执行）` : `已停用 ${list.length} 个节点（不参与执行）`);
  }

  async function refineSelection(ids?: readonly string[] | null): Promise<boolean> {
    if (ctx.layoutLocked(ctx.boardId())) {
      toast('err', MSG.tidyLocked);
      return false;
    }
    const want = new Set(ids ?? ctx.selection());
    const chosen = graph().nodes.filter((n) => want.has(n.id));
    if (!chosen.length) {
      toast('err', MSG.tidyNone);
      return false;
    }
    const moved = tidyPositions(chosen, ctx.measured());
    if (!moved.size) {
      toast('ok', MSG.tidyNothing);
      return false;
    }
    history.pushHistory();
    facade.updateNodePositions(moved, { persist: false, reason: 'tidy' });
    toast('ok', MSG.tidyDone);
    await ctx.saveNow();
    return true;
  }

  function setNodeImage(id: string, dataUrl: unknown): boolean {
    if (!isDataUrl(dataUrl)) return false;
    const n = byId().get(id);
    if (!n) return false;
    commitNodeMap(new Map([[id, { ...n, data: { ...n.data, ...replacementPatch(n.data, dataUrl) } }]]), {
      reason: 'replace-image',
    });
    return true;
  }

  /**
   * Replaces a node's picture and proves it reached storage. The stored copy
   * may hold the picture as a reference, so the check compares picture
   * identities (hash and size of the bytes), not texts.
   */
  async function saveNodeImage(id: string, dataUrl: unknown): Promise<Outcome> {
    if (!isDataUrl(dataUrl)) return { ok: false, error: MSG.badImage };
    const n = byId().get(id);
    if (!n) return { ok: false, error: MSG.noNode };
    if (n.data?.data === dataUrl) return { ok: true };
    const boardId = ctx.boardId();
    const before = n.data;
    const patch = replacementPatch(before, dataUrl);
    commitNodeMap(new Map([[id, { ...n, data: { ...before, ...patch } }]]), {
      persist: false,
      reason: 'replace-image',
    });
    let shown = false;
    try {
      const saved = await ctx.saveNow();
      if (saved.ok) {
        const stored = await ctx.readSavedNode(boardId, id);
        shown = !!stored && (await showsPicture(stored.data, patch));
      }
    } catch (e) {
      console.warn('[qvu][workbench] 图片保存校验失败', e);
      shown = false;
    }
    if (shown) return { ok: true };
    const cur = byId().get(id);
    if (cur && boardId === ctx.boardId()) {
      commitNodeMap(new Map([[id, { ...cur, data: before }]]), { reason: 'replace-image-revert' });
    }
    return { ok: false, error: MSG.saveReverted };
  }

  async function sameImage(stored: unknown, wanted: unknown): Promise<boolean> {
    if (stored == null || wanted == null || stored === '' || wanted === '') return false;
    if (stored === wanted) return true;
    if (!ctx.images) return false;
    const [a, b] = await Promise.all([ctx.images.identity(stored), ctx.images.identity(wanted)]);
    return a !== '' && a === b;
  }

  async function showsPicture(data: NodeData | undefined, patch: NodeData): Promise<boolean> {
    if (!data) return false;
    if (await sameImage(data.data, patch.data)) return true;
    // A stored picture under `orig` or `url` counts too: the store may keep the new one there.
    if ((await sameImage(data.orig, patch.data)) || (await sameImage(data.url, patch.data))) return true;
    return false;
  }

  function loadDemo(): void {
    const g = demoGraph();
    facade.replace(g.nodes, g.edges, [], { persist: false, reason: 'demo' });
    ctx.doFit();
  }

  const nodeInGroupOf = (id: string): boolean => !!groupOfNode(graph().groups, id);

  /** The selection's box in world units, for the float bar. */
  function selAnchorOf(ids?: readonly string[]): { cx: number; top: number; bottom: number } | null {
    const want = new Set(ids ?? ctx.selection());
    const chosen = graph().nodes.filter((n) => want.has(n.id));
    const box = boxOf(chosen, ctx.measured());
    if (!box) return null;
    return { cx: (box.minX + box.maxX) / 2, top: box.minY, bottom: box.maxY };
  }

  const galleryMissing = async (): Promise<Outcome> => {
    notify('err', MSG.noGallery);
    return { ok: false, error: MSG.noGallery };
  };

  return {
    updateNode,
    clearGenResults,
    deleteNodes,
    deleteEdge,
    duplicateNodes,
    copyOffset,
    outResultUrls,
    findSpot,
    placeAtDrop,
    makeNode,
    addNode,
    addPluginNode,
    toggleEnabled,
    refineSelection,
    setNodeImage,
    saveNodeImage,
    loadDemo,
    nodeInGroupOf,
    selAnchorOf,
    commitNodeMap,
    refreshOutputs: galleryMissing,
    deleteOutputs: galleryMissing,
    doFit: () => ctx.doFit(),
    hasKind: (kind: string) => hasNodeType(kind),
    nodeBox: (n: CanvasNode) => ({ x: n.x, y: n.y, w: nodeWidth(n), h: hOf(n, ctx.measured()) }),
  };
}

export type EditCommands = ReturnType<typeof createEditCommands>;
