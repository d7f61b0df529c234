/**
 * The page's task graph over the board's document layer, and the cached task
 * list the configuration node cards ask for on every render.
 */
import type { CanvasEdge, CanvasNode } from '../document/model';
import {
  batchJoinedText,
  batchSrcText,
  compareCanvasImageOrder,
  compareCanvasTextOrder,
  isBatchSrc,
  nodeOwnText,
  sortByPosition,
} from '../document/text';
import { standardSizeOf } from './sizePolicy';
import {
  create,
  dedupeTaskRefs,
  refArgsOf,
  wDedupeTaskIds,
  type GenTask,
  type TaskGraph,
  type TaskGraphIndex,
} from './taskGraph';

let graph: TaskGraph | null = null;
try {
  graph = create({
    sortByPosition,
    compareCanvasImageOrder,
    compareCanvasTextOrder,
    dedupeTaskRefs,
    isBatchSrc,
    batchJoinedText,
    batchSrcText,
    wDedupeTaskIds,
    refArgsOf,
    standardSizeOf,
  });
} catch (e) {
  console.error('[qvu][task-graph] 初始化失败:', e);
}

function ready<K extends keyof TaskGraph>(name: K): TaskGraph[K] {
  if (!graph || typeof graph[name] !== 'function') throw new Error('[qvu][task-graph] 模块未就绪: ' + name);
  return graph[name];
}

export const buildGenerationTasks = (cfg: CanvasNode, nodes: readonly CanvasNode[], edges: readonly CanvasEdge[]) =>
  ready('buildGenerationTasksV2')(cfg, nodes, edges);

const PER_NODES_ARRAY = 8;

interface Kept {
  cfgId: string;
  edges: readonly CanvasEdge[];
  ix: TaskGraphIndex;
  key?: string;
  tasks: GenTask[];
}

const results = new WeakMap<readonly CanvasNode[], Kept[]>();
let last: { cfg: CanvasNode; nodes: readonly CanvasNode[]; edges: readonly CanvasEdge[]; tasks: GenTask[] } | null =
  null;

/**
 * The same tasks as buildGenerationTasks, kept per nodes array (at most 8).
 * A kept list is found by its arrays, else by the key of the configuration
 * node's upstream, which is only made when arrays differ: a first build never
 * pays for it.
 */
export function cachedGenerationTasks(
  cfg: CanvasNode,
  nodes: readonly CanvasNode[],
  edges: readonly CanvasEdge[],
): GenTask[] {
  if (last && last.cfg === cfg && last.nodes === nodes && last.edges === edges) return last.tasks;
  let kept = results.get(nodes);
  if (!kept) results.set(nodes, (kept = []));
  const mine = kept.filter((k) => k.cfgId === cfg.id);
  let hit = mine.find((k) => k.edges === edges);
  if (!hit) {
    const ix = ready('createTaskGraphIndex')(nodes, edges);
    let key: string | undefined;
    if (mine.length) {
      const keyOf = ready('upstreamCacheKey');
      key = keyOf(cfg, ix);
      hit = mine.find((k) => (k.key ??= keyOf(cfg, k.ix)) === key);
    }
    if (!hit) {
      hit = { cfgId: cfg.id, edges, ix, key, tasks: ready('tasksOn')(cfg, ix) };
      kept.push(hit);
      if (kept.length > PER_NODES_ARRAY) kept.shift();
    }
  }
  const tasks = hit.tasks;
  last = { cfg, nodes, edges, tasks };
  return tasks;
}

/** The image nodes feeding a node, over all of its values. */
export function nodePreviewRefsV2(
  node: CanvasNode,
  nodes: readonly CanvasNode[],
  edges: readonly CanvasEdge[],
): CanvasNode[] {
  const g = ready('createTaskGraphIndex');
  const ix = g(nodes, edges);
  const values = ready('resolveNodeTaskValues')(node.id, ix);
  return ready('orderedUniqueRefNodes')(values.flatMap((v) => v.refNodes));
}

export function nodeInheritOf(
  node: CanvasNode,
  nodes: readonly CanvasNode[],
  edges: readonly CanvasEdge[],
): { text: string; own: boolean; sourceNodeId: string; more: number; hasUpstream: boolean } {
  const up = ready('inheritedTextOf')(node.id, nodes, edges);
  const hasUpstream = !!(up.sourceNodeId || up.text);
  if (nodeOwnText(node)) return { text: '', own: true, sourceNodeId: up.sourceNodeId, more: up.more, hasUpstream };
  return { ...up, own: false, hasUpstream };
}

export const QVUTaskGraphPage = Object.freeze({
  graph: () => graph,
  buildGenerationTasks,
  cachedGenerationTasks,
  nodePreviewRefsV2,
  nodeInheritOf,
});
