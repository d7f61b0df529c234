/**
 * The configuration node's body: the settings row, the bulk bar, one card per
 * task (switch, label, timer, count, its action and its errors) and the
 * pictures the node made.
 */
import { ChevronDown, ChevronUp } from 'lucide';
import { memo, useState, type ReactElement } from 'react';
import type { ConfigRecord } from '../../generation/config';
import { isObj, str } from '../../generation/configShape';
import { classifyErr, resultPictureOf, variantsOf, type ResultEntry } from '../../generation/results';
import { cachedGenerationTasks } from '../../generation/tasks';
import type { GenTask } from '../../generation/taskGraph';
import { upstreamOf } from '../../document/graphIndex';
import type { CanvasEdge, CanvasNode, NodeData } from '../../document/model';
import { canvasActions, notice } from '../actions';
import { Icon } from '../Icon';
import { cancelTaskJobs, MSG, runNode } from '../runs';
import { IDLE_RUN, type RunSnapshot, type TaskRunView } from '../runState';
import { SettingsRow } from './genConfig';
import { pictureDragProps } from './pictureDrag';
import { ResultPicture } from './resultPicture';
import { countBodyRender } from './testHooks';
import { rowView } from './genConfig/model';
import type { NodeBodyProps } from './types';
import { updateNodeData } from './update';

export const NO_TASK_TEXT = '请连接 提示词节点（或 文本节点，可连多个，每个生成一个任务）';
const COUNTS = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10];

/** "12s", "3m05s", "1h02m". */
export function fmtDuration(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 60) return s + 's';
  const m = Math.floor(s / 60);
  if (m < 60) return m + 'm' + String(s % 60).padStart(2, '0') + 's';
  return Math.floor(m / 60) + 'h' + String(m % 60).padStart(2, '0') + 'm';
}

const obj = (v: unknown): Record<string, unknown> => (isObj(v) ? v : {});

/** The task's failed items (newest entry per variant), with the variant they came from. */
export function failedItemsOf(result: unknown, taskId: string): { vi: number; error: string }[] {
  const out: { vi: number; error: string }[] = [];
  for (const e of Array.isArray(result) ? (result as ResultEntry[]) : []) {
    if (!isObj(e) || e.promptId !== taskId || !Array.isArray(e.items)) continue;
    for (const it of e.items) if (isObj(it) && !it.ok) out.push({ vi: Number(e.vi) || 0, error: str(it.error) });
  }
  return out.sort((a, b) => a.vi - b.vi);
}

/** A text node of the task that is still empty but will be filled by its polish node. */
function awaitsPolish(task: GenTask, nodes: readonly CanvasNode[], edges: readonly CanvasEdge[]): boolean {
  const src = nodes.find((n) => n.id === task.sourceNodeId);
  if (!src || src.type !== 'textout' || str(src.data.text).trim()) return false;
  return edges.some((e) => e.to === src.id && nodes.find((n) => n.id === e.from)?.type === 'llm');
}

const open = (t: TaskRunView | undefined): t is TaskRunView => !!t && t.state !== 'done' && t.done < t.total;

function endTask(nodeId: string, taskId: string): void {
  const n = cancelTaskJobs(nodeId, taskId);
  notice(n ? 'ok' : 'err', n ? MSG.taskEnding(n) : MSG.taskIdle);
}

async function askEnd(nodeId: string, taskId: string): Promise<void> {
  const yes = await Promise.resolve(
    canvasActions().confirm({
      title: '提前结束任务',
      text: '结束后该任务正在等待的请求不再等待结果（服务商可能已生成，是否重试由你决定）；同批其他任务不受影响。',
      okText: '结束',
    }),
  );
  if (yes) endTask(nodeId, taskId);
}

function retryTask(nodeId: string, taskId: string, vis: readonly number[]): void {
  void runNode(nodeId, taskId, undefined, { resume: { [taskId]: [...new Set(vis)] } });
}

interface TaskCardProps {
  nodeId: string;
  task: GenTask;
  index: number;
  data: NodeData;
  run: TaskRunView | undefined;
  allRunning: boolean;
  available: boolean;
  /** Why the model cannot be used, for the disabled button. */
  modelTip: string;
  polishPending: boolean;
}

const TaskCard = memo(function TaskCard({
  nodeId,
  task,
  index,
  data,
  run,
  allRunning,
  available,
  modelTip,
  polishPending,
}: TaskCardProps): ReactElement {
  const active = obj(data.taskActive)[task.id] !== false;
  const title = task.title.trim();
  const text = task.text.trim();
  const full = title || text || '任务 ' + (index + 1);
  const label = full.length > 14 ? full.slice(0, 14) + '…' : full;
  const count = variantsOf(data, task.id);
  const failed = failedItemsOf(data.result, task.id);
  const openErr = obj(data.failOpen)[task.id] === true;
  const stat = obj(obj(data.taskStats)[task.id]);
  const running = open(run);
  let timer = '';
  if (running) timer = run.done + '/' + run.total + (run.elapsedMs >= 1500 ? ' · ' + fmtDuration(run.elapsedMs) : '');
  else if (Number(stat.images) > 0) timer = stat.images + ' 张 · ' + fmtDuration(Number(stat.ms) || 0);
  const patch = (p: NodeData) => updateNodeData(nodeId, p);
  let action: ReactElement;
  if (running && run.stalled) {
    action = (
      <button
        type="button"
        className="qvu-task-btn qvu-task-end"
        title={
          '已 ' +
          run.idleMin +
          ' 分钟没有新进展：点此提前结束该任务（不影响同批其他任务；服务商可能已生成，是否重试由你决定）'
        }
        onClick={() => endTask(nodeId, task.id)}
      >
        结束
      </button>
    );
  } else if (running) {
    action = (
      <button
        type="button"
        className="qvu-task-btn qvu-task-wait"
        title="提前结束任务"
        onClick={() => void askEnd(nodeId, task.id)}
      >
        <span className="qvu-spin" />
        {run.state === 'queued' ? '排队' : '等待'}
      </button>
    );
  } else {
    action = (
      <button
        type="button"
        className="qvu-task-btn qvu-task-run"
        disabled={allRunning || !available}
        title={allRunning ? '本节点正在批量生成中，请等待或结束后再单独生成' : available ? '生成该任务' : modelTip}
        onClick={() => void runNode(nodeId, task.id)}
      >
        生成
      </button>
    );
  }
  return (
    <div
      className={'qvu-task' + (active ? '' : ' qvu-task-off') + (running ? ' qvu-task-running' : '')}
      data-task-id={task.id}
    >
      <div className="qvu-task-line">
        <input
          type="checkbox"
          className="qvu-task-check"
          checked={active}
          title={active ? '已激活：参与「生成全部 / 输出出图」' : '未激活：不参与「生成全部 / 输出出图」'}
          onChange={() => patch({ taskActive: { ...obj(data.taskActive), [task.id]: !active } })}
        />
        <span className="qvu-task-label" title={(title ? title + '\n' : '') + text}>
          {label}
          {polishPending ? <span className="qvu-task-note"> · 待润色</span> : null}
          {task.refs.length ? <span className="qvu-task-note">{' · ' + task.refs.length + ' 张'}</span> : null}
        </span>
        <span className="qvu-task-timer">{timer}</span>
        <select
          className="qvu-task-count"
          value={count}
          title="该任务每次生成的张数"
          onChange={(e) => patch({ taskVariants: { ...obj(data.taskVariants), [task.id]: Number(e.target.value) } })}
        >
          {COUNTS.map((n) => (
            <option key={n} value={n}>
              {n + ' 张'}
            </option>
          ))}
        </select>
        {action}
        {failed.length && !running ? (
          <button
            type="button"
            className="qvu-task-btn qvu-task-retry"
            title="只重新生成该任务失败的图（有重复计费风险）"
            onClick={() =>
              retryTask(
                nodeId,
                task.id,
                failed.map((f) => f.vi),
              )
            }
          >
            重试
          </button>
        ) : null}
      </div>
      {running ? (
        <div className="qvu-task-bar">
          <div style={{ width: Math.round((run.done / Math.max(1, run.total)) * 100) + '%' }} />
        </div>
      ) : null}
      {failed.length ? (
        <>
          <button
            type="button"
            className="qvu-task-errtoggle"
            onClick={() => patch({ failOpen: { ...obj(data.failOpen), [task.id]: !openErr } })}
          >
            {openErr ? '▾ 收起错误' : '⚠ 查看错误（' + failed.length + '）'}
          </button>
          {openErr ? (
            <div className="qvu-task-errors">
              {failed.map((f, i) => (
                <div key={i} className="qvu-task-err" title={f.error}>
                  {'[' + classifyErr(f.error).tag + '] ' + f.error}
                </div>
              ))}
            </div>
          ) : null}
        </>
      ) : null}
    </div>
  );
});

interface Shot {
  pic: string | { __blob: string };
  key: string;
  w: number;
  h: number;
  label: string;
}

/** The node's pictures, newest first. */
function shotsOf(result: unknown): Shot[] {
  const list = (Array.isArray(result) ? (result as ResultEntry[]) : []).filter(isObj);
  const out: Shot[] = [];
  for (const e of [...list].sort((a, b) => (Number(b.at) || 0) - (Number(a.at) || 0)))
    for (const it of Array.isArray(e.items) ? e.items : []) {
      const pic = resultPictureOf(it);
      if (!pic || !isObj(it)) continue;
      const key = typeof pic === 'string' ? pic : pic.__blob;
      out.push({ pic, key, w: Number(it.width) || 0, h: Number(it.height) || 0, label: str(e.label) });
    }
  return out;
}

const SHOW = 12;
const SHOT_TIP = '拖到画布生成参考图 · 双击预览';
/** The picture a result hands over when dragged onto the canvas. */
const dragSrcOf = (s: Shot): unknown => s.pic;

function Results({ nodeId, result }: { nodeId: string; result: unknown }): ReactElement | null {
  const [all, setAll] = useState(false);
  const shots = shotsOf(result);
  if (!shots.length) return null;
  const shown = all ? shots : shots.slice(0, SHOW);
  return (
    <div className="qvu-gen-results">
      <div className="qvu-gen-results-h">
        {'结果 ' + shots.length + ' 张'}
        {shots.length > SHOW ? (
          <button type="button" className="qvu-link" onClick={() => setAll(!all)}>
            {all ? '收起' : '全部'}
          </button>
        ) : null}
      </div>
      <div className="qvu-gen-grid">
        {shown.map((s, i) => (
          <figure
            key={s.key + i}
            className="qvu-gen-shot"
            title={s.label + (s.w ? ' · ' + s.w + '×' + s.h : '') + '\n' + SHOT_TIP}
            {...pictureDragProps(() => dragSrcOf(s))}
            onDoubleClick={(e) => {
              e.stopPropagation();
              canvasActions().openImagePreview(nodeId);
            }}
          >
            <ResultPicture pic={s.pic} />
            <figcaption>{(s.w || '?') + '×' + (s.h || '?')}</figcaption>
          </figure>
        ))}
      </div>
    </div>
  );
}

export const FOLD_TEXT = Object.freeze({
  fold: '收起任务与结果',
  unfold: '展开任务与结果',
});

/** The one line a collapsed card shows in place of its tasks and pictures. */
export function foldedLine(tasks: number, active: number, pictures: number): string {
  let t = tasks ? tasks + ' 个任务 · 已开启 ' + active : '无任务';
  if (pictures) t += ' · 结果 ' + pictures + ' 张';
  return t;
}

export function GenBody({ node, nodes, edges, busy, config }: NodeBodyProps): ReactElement {
  countBodyRender(node.id);
  const cfg = (config as ConfigRecord | undefined) ?? null;
  const run = (busy as RunSnapshot | undefined) ?? IDLE_RUN;
  const data = node.data;
  let tasks: GenTask[] = [];
  try {
    tasks = cachedGenerationTasks(node, nodes, edges);
  } catch (e) {
    console.warn('[qvu][gen-body] 任务构建失败', e);
  }
  const { available, modelTip } = rowView(cfg, data);
  const patch = (p: NodeData) => updateNodeData(node.id, p);
  const activeN = tasks.filter((t) => obj(data.taskActive)[t.id] !== false).length;
  const allOn = activeN === tasks.length;
  const bulk = Number(data.bulkTaskVariants);
  const folded = data.collapsed === true;
  return (
    <div
      className={'qvu-node-body qvu-gen-body' + (folded ? ' qvu-gen-folded' : '')}
      data-run={run.busy ? 'busy' : undefined}
    >
      <div className="qvu-gen-top">
        <SettingsRow cfg={cfg} data={data} onPatch={patch} />
        <button
          type="button"
          className="qvu-gen-fold"
          title={folded ? FOLD_TEXT.unfold : FOLD_TEXT.fold}
          aria-label={folded ? FOLD_TEXT.unfold : FOLD_TEXT.fold}
          aria-expanded={!folded}
          onClick={() => patch({ collapsed: !folded })}
        >
          <Icon node={folded ? ChevronDown : ChevronUp} size={14} />
        </button>
      </div>
      {run.busy && run.total ? (
        <div className="qvu-gen-progress">
          {'生成中 · 已完成 ' +
            run.done +
            '/' +
            run.total +
            (run.waitMs >= 1500 ? ' · ' + fmtDuration(run.waitMs) : '')}
        </div>
      ) : null}
      {folded ? (
        <button
          type="button"
          className="qvu-gen-foldline"
          title={FOLD_TEXT.unfold}
          onClick={() => patch({ collapsed: false })}
        >
          {foldedLine(tasks.length, activeN, shotsOf(data.result).length)}
        </button>
      ) : !tasks.length ? (
        <div className="qvu-gen-empty">{NO_TASK_TEXT}</div>
      ) : (
        <>
          <div className="qvu-gen-bulk">
            <input
              type="checkbox"
              checked={allOn}
              title={allOn ? '关闭全部任务' : '开启全部任务'}
              onChange={() => patch({ taskActive: Object.fromEntries(tasks.map((t) => [t.id, !allOn])) })}
            />
            <span className="qvu-gen-bulk-text">{'批量管理 · 已开启 ' + activeN + '/' + tasks.length}</span>
            <select
              className="qvu-task-count"
              value={bulk >= 1 && bulk <= 10 ? bulk : ''}
              title="所有任务每次生成的张数"
              onChange={(e) => {
                const n = Number(e.target.value);
                patch({ bulkTaskVariants: n, taskVariants: Object.fromEntries(tasks.map((t) => [t.id, n])) });
              }}
            >
              {bulk >= 1 && bulk <= 10 ? null : <option value="">张数</option>}
              {COUNTS.map((n) => (
                <option key={n} value={n}>
                  {n + ' 张'}
                </option>
              ))}
            </select>
          </div>
          <div className="qvu-gen-tasks">
            {tasks.map((t, i) => (
              <TaskCard
                key={t.id}
                nodeId={node.id}
                task={t}
                index={i}
                data={data}
                run={run.tasks[t.id]}
                allRunning={run.all}
                available={available}
                modelTip={modelTip}
                polishPending={awaitsPolish(t, nodes, edges)}
              />
            ))}
          </div>
        </>
      )}
      {folded ? null : <Results nodeId={node.id} result={data.result} />}
    </div>
  );
}

// The tasks are built from the nodes upstream and the edges into them (a pending polish included):
// an edit elsewhere on the board leaves the card be.
GenBody.derive = (node: CanvasNode, nodes: readonly CanvasNode[], edges: readonly CanvasEdge[]) => {
  const up = upstreamOf(node.id, nodes, edges);
  return [up.nodes, up.edges];
};
