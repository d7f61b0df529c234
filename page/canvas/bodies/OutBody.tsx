/** The output body: the batch run button, the progress line and the result groups of the producers feeding it. */
import { ArrowDownToLine } from 'lucide';
import { memo, useMemo } from 'react';
import type { CanvasEdge, CanvasNode } from '../../document/model';
import { incomingOf, nodeMapOf, upstreamOf } from '../../document/graphIndex';
import { isImageProducer } from '../../document/kinds';
import { cachedGenerationTasks } from '../../generation/tasks';
import { variantsOf } from '../../generation/results';
import { canvasActions } from '../actions';
import { Icon } from '../Icon';
import { canvasFacade } from '../active';
import { runOutSources } from '../runs';
import type { RunSnapshot } from '../runState';
import { outGroups, producerOrder, sizeCaption, type OutGroups, type OutItem, type OutProducer } from './outGroups';
import { pictureDragProps } from './pictureDrag';
import { downloadPicture, useDisplaySrc } from './pictures';
import { countBodyRender } from './testHooks';
import type { NodeBodyProps } from './types';

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v);
const WAIT_SHOWN_MS = 1500;

/** The enabled image producers feeding the node. */
export function outSources(id: string, nodes: readonly CanvasNode[], edges: readonly CanvasEdge[]): CanvasNode[] {
  const ins = incomingOf(edges).get(id) ?? [];
  const byId = nodeMapOf(nodes);
  const seen = new Set<string>();
  const out: CanvasNode[] = [];
  for (const e of ins) {
    const n = byId.get(e.from);
    if (!n || seen.has(n.id) || !isImageProducer(n) || n.data?.enabled === false) continue;
    seen.add(n.id);
    out.push(n);
  }
  return out;
}

function tasksOfProducer(n: CanvasNode, nodes: readonly CanvasNode[], edges: readonly CanvasEdge[]) {
  if (n.type === 'gen') {
    try {
      return cachedGenerationTasks(n, nodes, edges);
    } catch {
      return [];
    }
  }
  // Other producers have no task list: every stored task is a current one.
  const ids: string[] = [];
  for (const e of Array.isArray(n.data.result) ? n.data.result : [])
    if (isObj(e) && !ids.includes(String(e.promptId ?? ''))) ids.push(String(e.promptId ?? ''));
  return ids.map((id) => ({ id, title: '', text: 'x' }));
}

/** The groups shown for an output node over the current graph. */
export function outGroupsOf(id: string, nodes: readonly CanvasNode[], edges: readonly CanvasEdge[]): OutGroups {
  const producers: OutProducer[] = outSources(id, nodes, edges).map((n) => ({
    id: n.id,
    x: n.x,
    y: n.y,
    tasks: tasksOfProducer(n, nodes, edges),
    result: n.data.result,
  }));
  return outGroups(producers);
}

/** Every picture of an output node, in the order shown (for the preview). */
export function outPictures(id: string): unknown[] {
  const g = canvasFacade().snapshot();
  return outGroupsOf(id, g.nodes, g.edges).groups.flatMap((gr) => gr.items.map((i) => i.src));
}

const taskOn = (data: Obj, id: string) => !(isObj(data.taskActive) && data.taskActive[id] === false);

function taskCount(sources: readonly CanvasNode[], nodes: readonly CanvasNode[], edges: readonly CanvasEdge[]): number {
  let n = 0;
  for (const s of sources) {
    if (s.type !== 'gen') continue;
    for (const t of tasksOfProducer(s, nodes, edges))
      if (String(t.text ?? '').trim() && taskOn(s.data, t.id)) n += variantsOf(s.data, t.id);
  }
  return n;
}

export function waitText(ms: number): string {
  const s = Math.floor(ms / 1000);
  if (s < 60) return s + ' 秒';
  const m = Math.floor(s / 60);
  return m + ' 分 ' + String(s % 60).padStart(2, '0') + ' 秒';
}

interface Running {
  own: boolean;
  groups: number;
  total: number;
  done: number;
  waitMs: number;
}

const isRun = (v: unknown): v is RunSnapshot => isObj(v) && typeof v.busy === 'boolean';

/**
 * The node's own run, else the runs of its sources together. `own` is the
 * node's run snapshot, `incoming` those of the nodes feeding it in edge order.
 */
function runningOf(
  own: unknown,
  incoming: unknown,
  ids: readonly string[],
  sources: readonly CanvasNode[],
): Running | null {
  if (isRun(own) && own.busy)
    return { own: true, groups: own.groups || sources.length, total: own.total, done: own.done, waitMs: own.waitMs };
  const runs = Array.isArray(incoming) ? incoming : [];
  const counted = new Set<string>();
  const r: Running = { own: false, groups: 0, total: 0, done: 0, waitMs: 0 };
  for (let i = 0; i < ids.length; i++) {
    const s = runs[i] as unknown;
    if (!isRun(s) || !s.busy || counted.has(ids[i]) || !sources.some((n) => n.id === ids[i])) continue;
    counted.add(ids[i]);
    r.groups++;
    r.total += s.total;
    r.done += s.done;
    r.waitMs = Math.max(r.waitMs, s.waitMs);
  }
  return r.groups ? r : null;
}

const OutPicture = memo(function OutPicture({ nodeId, item, index }: { nodeId: string; item: OutItem; index: number }) {
  const shown = useDisplaySrc(item.src);
  return (
    <figure
      className="qvu-out-item"
      title="拖到画布生成参考图 · 双击预览"
      {...pictureDragProps(() => item.src)}
      onDoubleClick={(e) => {
        e.stopPropagation();
        canvasActions().openImagePreview(nodeId, index);
      }}
    >
      <div className="qvu-out-thumb">
        {shown.src ? <img src={shown.src} alt="" draggable={false} loading="lazy" decoding="async" /> : null}
        <button
          type="button"
          className="qvu-out-dl"
          title="下载"
          aria-label="下载"
          onPointerDown={(e) => e.stopPropagation()}
          onDoubleClick={(e) => e.stopPropagation()}
          onClick={(e) => {
            e.stopPropagation();
            void downloadPicture(item.src);
          }}
        >
          <Icon node={ArrowDownToLine} size={14} />
        </button>
      </div>
      <figcaption>{sizeCaption(item.width, item.height)}</figcaption>
    </figure>
  );
});

export function OutBody({ node, nodes, edges, busy, progress }: NodeBodyProps) {
  countBodyRender(node.id);
  const sources = useMemo(() => outSources(node.id, nodes, edges), [node.id, nodes, edges]);
  const result = useMemo(() => outGroupsOf(node.id, nodes, edges), [node.id, nodes, edges]);
  const count = useMemo(() => taskCount(sources, nodes, edges), [sources, nodes, edges]);
  const ids = (incomingOf(edges).get(node.id) ?? []).map((e) => e.from);
  const run = runningOf(busy, progress, ids, sources);
  let index = 0;
  return (
    <div className="qvu-node-body qvu-out-body">
      <button
        type="button"
        className="qvu-out-run"
        disabled={!!run?.own || count === 0}
        title={
          '批量出图：生成各来源生图节点勾选的任务，共 ' +
          count +
          ' 张（取消任务卡左侧复选框可跳过，不影响其他生图节点）'
        }
        onClick={() => void runOutSources(node.id)}
      >
        {run?.own ? '⏳ 出图中' : '批量出图（' + count + ' 张）'}
      </button>
      {run ? (
        <div className="qvu-out-progress">
          {'生成中 · ' +
            run.groups +
            ' 组 · 共 ' +
            run.total +
            ' 张 · 已完成 ' +
            run.done +
            ' 张 · 剩余 ' +
            Math.max(0, run.total - run.done) +
            ' 张' +
            (run.waitMs >= WAIT_SHOWN_MS ? ' · 已等 ' + waitText(run.waitMs) : '')}
        </div>
      ) : null}
      {result.groups.length ? (
        result.groups.map((g) => (
          <section key={g.key} className={'qvu-out-group' + (g.stale ? ' qvu-out-stale-group' : '')}>
            <div className="qvu-out-group-title" title={g.label}>
              {g.title}
            </div>
            <div className="qvu-out-grid">
              {g.items.map((it) => {
                const k = index++;
                return <OutPicture key={k + ':' + String(it.src)} nodeId={node.id} item={it} index={k} />;
              })}
            </div>
          </section>
        ))
      ) : !run ? (
        <div className="qvu-out-empty">
          {sources.length ? '暂无出图结果' : '连接生图节点后，结果按任务分组显示在这里'}
        </div>
      ) : null}
      {result.staleCount > 0 ? (
        <div className="qvu-out-stale">{'另有 ' + result.staleCount + ' 张来自已变更的任务（排在最后）'}</div>
      ) : null}
    </div>
  );
}

/**
 * The producers feeding the node and what their groups are built from: their
 * data, their order on the board, and their own inputs (which decide their tasks).
 */
OutBody.derive = (node: CanvasNode, nodes: readonly CanvasNode[], edges: readonly CanvasEdge[]) => {
  const sources = outSources(node.id, nodes, edges);
  const order = [...sources]
    .sort(producerOrder)
    .map((n) => n.id)
    .join('\n');
  const ups = sources.filter((n) => n.type === 'gen').map((n) => upstreamOf(n.id, nodes, edges));
  return [order, sources.map((n) => n.data), ups.flatMap((u) => u.nodes), ups.flatMap((u) => u.edges)];
};
