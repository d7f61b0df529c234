/**
 * Node runs: a configuration node's tasks sent as generation jobs, their
 * results written into the board the run started on (open, in the
 * background, or not open at all), busy and progress maps for the cards,
 * cancelling a run or one task, and resuming runs a restart interrupted.
 */
import { api as serviceApi, wRawCfg } from '../generation/page';
import { answersWithPicture, B64_FORMAT, isObj, str } from '../generation/configShape';
import { nodeServiceIds, resolveGenService } from '../generation/resolve';
import {
  apiErrorMessage,
  classifyErr,
  createGenerationJobs,
  createGenerationResultEntry,
  deriveGenerationRunStatus,
  generationConcurrency,
  GEN_HARD_TIMEOUT_MIN,
  GEN_HARD_TIMEOUT_MS,
  JOB_TIMEOUT_MS,
  normalizeGenerationResult,
  upsertGenerationEntry,
  variantsOf,
  type GenJob,
  type RefValue,
  type ResultEntry,
  type ResultItem,
} from '../generation/results';
import { acquireGenSlot, runJobs } from '../generation/scheduler';
import { HARD_TIMEOUT_TEXT } from '../generation/generate';
import { freezeRuns, genRuns, persistRuns, type JobState, type RunRecord } from '../generation/runRecords';
import { buildGenerationTasks } from '../generation/tasks';
import { standardSizeOf, validateSize } from '../generation/sizePolicy';
import type { GenTask } from '../generation/taskGraph';
import { isImageProducer } from '../document/kinds';
import type { BoardList, CanvasEdge, CanvasNode, NodeData } from '../document/model';
import { hasHostBridge } from '../platform/bridge';
import { notice } from './actions';
import { activeBoardId, canvasFacade, canvasHistory, openSessions, subscribeBoard } from './active';

export const MSG = Object.freeze({
  modelGone: (m: string) => '当前模型「' + m + '」不可用，请先在设置或节点中重新选择模型',
  disabled: '该配置节点已停用（选中按 M 启用）',
  busy: '该配置节点已有任务运行中，请等待完成后再提交',
  polishSkipped: (m: string) => '润色失败（' + m + '），已跳过润色直接生成',
  allDone: '该节点上次中断的任务已全部完成，无需继续',
  noSource: '请先连接 提示词节点（或 文本节点，可连接多个）',
  noneActive: '未勾选任何任务：勾选任务卡左侧复选框以激活生成',
  badSize: (r: string) => '尺寸无效：' + r,
  variantFailed: '该变体生成失败，其他变体继续执行',
  awaiting: '服务商仍在处理，正在等待结果（不会重复提交）…',
  endedBefore: '已手动结束：该任务已被提前结束',
  endedInFlight: '已手动结束：服务商可能已生成，是否重试由你决定',
  noResult: '生成未返回结果（结果未知）',
  cancelAsked: '已请求结束当前生成任务',
  taskEnding: (n: number) => '已请求提前结束该任务（' + n + ' 张在飞，本批其他任务不受影响）',
  taskIdle: '该任务当前没有正在等待的请求（可能已结束）',
  noResubmit: '此前请求仍可能已在服务商侧完成；为避免重复计费，本次不自动重提。',
  goneBoard: '上次中断的节点已不在对应画布，无法继续',
  goneHere: '上次中断的节点已不在当前工作台，无法继续',
  layerNotReady: '「运行分层」暂不可用：功能尚未接入',
});

/** What the runs need from the page around the canvas; plugged in by the page's wiring. */
export interface RunsHost {
  boardList(): BoardList | null;
  setBoardList(list: BoardList): void;
  /** The list's copy of a board not open here took a run's writes: another window's save must not replace them. */
  listChanged?(boardId: string): void;
  /** Saves the active board together with every open board holding changes and the list as kept. */
  saveNow(): Promise<unknown>;
  /** Opens a board (the resume of a run on a board that is not shown). */
  switchBoard?(id: string): Promise<unknown>;
  /** Whether the canvas view is on screen. */
  canvasShown?(): boolean;
  /** Hands entries to the gallery; left to the gallery's owner. */
  archiveGenerationResults?(entries: readonly ResultEntry[], after?: () => void): Promise<unknown>;
  /** Turns a task's references into values a request may carry. */
  resolveRefs?(refs: readonly RefValue[]): Promise<RefValue[]>;
  /** Shorter limits, for tests: a request's hard time-out, and the stall watchdog's threshold. */
  limits?: { hardTimeoutMs?: number; stallMs?: number };
}

let host: RunsHost | null = null;
export function plugRuns(h: RunsHost | null): void {
  host = h;
}
/** For tests: shorter limits on the host as plugged. */
export function setRunLimits(limits: RunsHost['limits']): void {
  if (host) host = { ...host, limits: { ...limits } };
}

// ---- page-wide run state ----
export const runningRuns = new Set<string>();
const runAborters = new Map<string, AbortController>();
const jobAborters = new Map<string, { controller: AbortController; nodeId: string; taskId: string; runKey: string }>();
const runWorkspaces = new Map<string, string>();
const cancelledTasks = new Set<string>();
export const wsDoneHints = new Map<string, 'ok' | 'err'>();
const llmRunning = new Map<string, Promise<unknown>>();

export interface TaskProgress {
  done: number;
  total: number;
  t0: number;
  lastDoneAt: number;
  ms: number;
  state: 'queued' | 'running' | 'done';
  wallMs: number;
}
export interface RunProgress {
  done: number;
  total: number;
  groups: number;
  cur: number;
  waitMs: number;
  t0: number;
  avgMs: number;
  n: number;
  perTask: Record<string, TaskProgress>;
}
export const busy = new Map<string, true | number>();
export const progress = new Map<string, RunProgress>();
const listeners = new Set<() => void>();
let version = 0;
function changed(): void {
  version++;
  for (const fn of [...listeners]) fn();
}
/** For cards: called after every change of the busy, progress or finished-run maps. */
export function subscribeRuns(fn: () => void): () => void {
  listeners.add(fn);
  return () => {
    listeners.delete(fn);
  };
}
export const runsVersion = (): number => version;

const runKeyOf = (nodeId: string, taskId?: string | null) => nodeId + '::' + (taskId || 'all');
const keysOfNode = (nodeId: string) => [...runningRuns].filter((k) => k.startsWith(nodeId + '::'));

// ---- the board a run writes to ----
interface Graph {
  nodes: readonly CanvasNode[];
  edges: readonly CanvasEdge[];
}

/** The board's live graph: the canvas when active, its session when open, else the list's copy. */
export function runWorkspaceGraph(boardId: string): Graph | null {
  if (boardId === activeBoardId()) {
    const s = canvasFacade().snapshot();
    return { nodes: s.nodes, edges: s.edges };
  }
  const s = openSessions().find((x) => x.wsId === boardId);
  if (s) return { nodes: s.nodes, edges: s.edges };
  const b = host?.boardList()?.workspaces.find((x) => x.id === boardId);
  return b ? { nodes: b.nodes ?? [], edges: b.edges ?? [] } : null;
}
export const runWorkspaceNodes = (boardId: string): readonly CanvasNode[] => runWorkspaceGraph(boardId)?.nodes ?? [];

type NodeWrite = (n: CanvasNode) => CanvasNode;

/**
 * Applies a run's writes to the board's latest nodes: each write sees the
 * node as it is now (the user's edits during the run stay), and a node
 * deleted meanwhile is not brought back.
 */
export function commitRunNodes(boardId: string, writes: ReadonlyMap<string, NodeWrite>): number {
  const apply = (nodes: readonly CanvasNode[]): CanvasNode[] | null => {
    let hit = 0;
    const next = nodes.map((n) => {
      const w = writes.get(n.id);
      if (!w) return n;
      hit++;
      return w(n);
    });
    return hit ? next : null;
  };
  if (boardId === activeBoardId()) {
    const next = apply(canvasFacade().snapshot().nodes);
    if (next) canvasFacade().updateNodes(next, { reason: 'run-result' });
    return next ? 1 : 0;
  }
  const s = openSessions().find((x) => x.wsId === boardId);
  if (s) {
    // The session is what the board's next save writes: the results must be in it.
    const next = apply(s.nodes);
    if (!next) return 0;
    s.nodes = next;
    s.dirty = true;
    s.editedAt = Date.now();
    return 1;
  }
  const list = host?.boardList();
  const b = list?.workspaces.find((x) => x.id === boardId);
  const next = b ? apply(b.nodes ?? []) : null;
  if (!list || !b || !next) return 0;
  host!.setBoardList({
    ...list,
    workspaces: list.workspaces.map((x) => (x.id === boardId ? { ...x, nodes: next } : x)),
  });
  host!.listChanged?.(boardId);
  return 1;
}

const writeData =
  (patch: (d: NodeData) => NodeData): NodeWrite =>
  (n) => ({ ...n, data: patch(n.data ?? {}) });

/** Saves the run's board: the page's save writes the active board, open boards with changes and the list. */
export async function saveWorkspaceSnapshot(_boardId: string): Promise<void> {
  try {
    await host?.saveNow();
  } catch (e) {
    console.warn('[qvu][runs] 保存失败', e instanceof Error ? e.message : e);
  }
}

// ---- counts and checks ----
const taskOn = (data: NodeData, id: string) => !(isObj(data.taskActive) && data.taskActive[id] === false);

function tasksOf(boardId: string, node: CanvasNode): GenTask[] {
  const g = runWorkspaceGraph(boardId);
  if (!g) return [];
  try {
    return buildGenerationTasks(node, g.nodes, g.edges);
  } catch (e) {
    console.warn('[qvu][runs] 任务构建失败', e);
    return [];
  }
}

export function taskCountOf(node: CanvasNode | null | undefined, boardId = activeBoardId()): number {
  if (!node || node.type !== 'gen' || node.data?.enabled === false) return 0;
  return tasksOf(boardId, node)
    .filter((t) => str(t.text).trim() && taskOn(node.data, t.id))
    .reduce((s, t) => s + variantsOf(node.data, t.id), 0);
}

function modelRefusal(data: NodeData): string {
  const model = str(data.model).trim();
  let provider: Record<string, unknown>;
  try {
    const ids = nodeServiceIds(data);
    provider = resolveGenService(wRawCfg(), ids.providerId, ids.keyGroupId).provider;
  } catch {
    return '';
  }
  const models = Array.isArray(provider.models) ? provider.models : [];
  if (!models.length) return '';
  const visible = models.filter((m) => !isObj(m) || m.visible !== false).map((m) => (isObj(m) ? str(m.name) : str(m)));
  return visible.includes(model) ? '' : MSG.modelGone(model);
}

/** What the run record says the service answers with. */
function responseFormatOf(data: NodeData): string {
  try {
    const ids = nodeServiceIds(data);
    return answersWithPicture(resolveGenService(wRawCfg(), ids.providerId, ids.keyGroupId).provider)
      ? B64_FORMAT
      : 'url';
  } catch {
    return 'url';
  }
}

// ---- polishing ----
export async function runLLM(nodeId: string, boardId = activeBoardId()): Promise<unknown> {
  const pending = llmRunning.get(nodeId);
  if (pending) return pending;
  const g = runWorkspaceGraph(boardId);
  const node = g?.nodes.find((n) => n.id === nodeId);
  if (!g || !node || node.type !== 'llm') return null;
  if (node.data?.enabled === false) {
    notice('err', '该润色节点已停用（选中按 M 启用）');
    return null;
  }
  const src = g.edges
    .filter((e) => e.to === nodeId)
    .map((e) => g.nodes.find((n) => n.id === e.from))
    .find((n) => n?.type === 'prompt');
  const prompt = str(src?.data?.text).trim();
  if (!prompt) {
    notice('err', 'LLM 节点请先连接 Prompt 节点');
    return null;
  }
  const key = nodeId + '::llm';
  const job = (async () => {
    busy.set(key, true);
    changed();
    try {
      const r = (await serviceApi('llm', {
        prompt,
        instruction: str(node.data.instruction).trim(),
        model: str(node.data.model).trim(),
      })) as { text?: unknown; error?: unknown } | null;
      const text = str(r?.text);
      if (!text) {
        notice('err', '润色失败：' + (str(r?.error) || '返回空内容'));
        return null;
      }
      const outs = new Set(g.edges.filter((e) => e.from === nodeId).map((e) => e.to));
      const writes = new Map<string, NodeWrite>([
        [nodeId, writeData((d) => ({ ...d, result: { text, at: Date.now() } }))],
      ]);
      for (const n of runWorkspaceNodes(boardId))
        if (outs.has(n.id) && n.type === 'textout')
          writes.set(
            n.id,
            writeData((d) => ({ ...d, text })),
          );
      commitRunNodes(boardId, writes);
      notice('ok', '润色完成（' + text.length + ' 字），已写入文本节点');
      return text;
    } catch (e) {
      notice('err', '润色失败：' + apiErrorMessage(e));
      throw e;
    } finally {
      busy.delete(key);
      llmRunning.delete(nodeId);
      changed();
      void saveWorkspaceSnapshot(boardId);
    }
  })();
  llmRunning.set(nodeId, job);
  return job;
}

/** Empty text nodes feeding the node are filled by their polish node first, one after another. */
export async function ensurePolished(nodeId: string, boardId = activeBoardId()): Promise<void> {
  const g = runWorkspaceGraph(boardId);
  if (!g) return;
  const byId = new Map(g.nodes.map((n) => [n.id, n] as const));
  for (const e of g.edges.filter((x) => x.to === nodeId)) {
    const t = byId.get(e.from);
    if (!t || t.type !== 'textout' || t.data?.enabled === false || str(t.data?.text).trim()) continue;
    const llm = g.edges
      .filter((x) => x.to === t.id)
      .map((x) => byId.get(x.from))
      .find((n) => n?.type === 'llm' && n.data?.enabled !== false);
    if (!llm || (isObj(llm.data.result) && str(llm.data.result.text))) continue;
    const r = await runLLM(llm.id, boardId);
    if (r === null) throw new Error('返回空内容');
  }
}

// ---- the run of a configuration node ----
export interface RunOptions {
  /** Resume: only these variants of these tasks. */
  resume?: Record<string, readonly number[]> | null;
  suppressBrowserNotification?: boolean;
  boardId?: string;
}

/**
 * A job's state from its items. Anything that may have been made at the
 * service without an answer here (the wait passed its soft limit, or the user
 * ended it in flight) is of unknown outcome: a resume never sends it again.
 */
function jobState(items: readonly ResultItem[], softPassed: boolean): JobState {
  if (items.every((i) => i.ok)) return 'succeeded';
  const first = items[0];
  if (first?.errorType === 'unknown' || softPassed || first?.error === MSG.endedInFlight) return 'unknown';
  return 'failed';
}

export async function runNode(
  nodeId: string,
  taskId?: string | null,
  onItem?: (ok: 0 | 1, ms: number) => void,
  opts: RunOptions = {},
): Promise<number> {
  const boardId = opts.boardId ?? activeBoardId();
  const node = runWorkspaceNodes(boardId).find((n) => n.id === nodeId);
  // The layer run has no module yet: its card's button must not go unanswered.
  if (node?.type === 'layer') return refuse(MSG.layerNotReady);
  if (!node || node.type !== 'gen') return 0;
  const data = node.data ?? {};
  const refusal = modelRefusal(data);
  if (refusal) return refuse(refusal);
  if (data.enabled === false) return refuse(MSG.disabled);
  const key = runKeyOf(nodeId, taskId);
  const conflict = taskId ? runningRuns.has(key) || runningRuns.has(runKeyOf(nodeId)) : keysOfNode(nodeId).length > 0;
  if (conflict) return refuse(MSG.busy);

  runningRuns.add(key);
  if (taskId) cancelledTasks.delete(nodeId + '::' + taskId);
  else for (const k of [...cancelledTasks]) if (k.startsWith(nodeId + '::')) cancelledTasks.delete(k);
  if (boardId === activeBoardId()) canvasHistory().pushHistory();
  const runCtrl = new AbortController();
  runAborters.set(key, runCtrl);
  runWorkspaces.set(key, boardId);
  const edges = runWorkspaceGraph(boardId)?.edges ?? [];
  const sig = edges
    .map((e) => e.from + '>' + e.to)
    .join(',')
    .slice(0, 300);
  console.info('[qvu] gen-run-start node=' + nodeId + ' edges=' + edges.length + ' sig=' + sig);

  let record: RunRecord | null = null;
  let tick: ReturnType<typeof setInterval> | null = null;
  let error: unknown = null;
  let stalled = false;
  let entries = 0;
  try {
    try {
      await ensurePolished(nodeId, boardId);
    } catch (e) {
      notice('err', MSG.polishSkipped(apiErrorMessage(e)));
    }
    const fresh = runWorkspaceNodes(boardId).find((n) => n.id === nodeId) ?? node;
    const d = fresh.data ?? {};
    let tasks = tasksOf(boardId, fresh);
    tasks = taskId ? tasks.filter((t) => t.id === taskId) : tasks.filter((t) => taskOn(d, t.id));
    if (opts.resume) {
      const only = opts.resume;
      tasks = tasks.filter((t) => (only[t.id]?.length ?? 0) > 0);
      if (!tasks.length) {
        notice('ok', MSG.allDone);
        return 0;
      }
    }
    if (!tasks.length) {
      notice('err', taskId ? MSG.noSource : MSG.noneActive);
      return 0;
    }
    let jobs = createGenerationJobs(tasks, d);
    if (opts.resume) jobs = jobs.filter((j) => opts.resume![j.t.id]?.includes(j.i));
    if (d.res !== undefined && d.res !== 'auto' && d.res !== '自动') {
      const reason = validateSize(standardSizeOf(d));
      if (reason) {
        notice('err', MSG.badSize(reason));
        return 0;
      }
    }

    prepareBrowserNotifications(hasHostBridge());
    busy.set(key, true);
    const t0 = Date.now();
    const perTask: Record<string, TaskProgress> = {};
    for (const j of jobs) {
      const p = (perTask[j.t.id] ??= { done: 0, total: 0, t0, lastDoneAt: 0, ms: 0, state: 'queued', wallMs: 0 });
      p.total++;
    }
    const prog: RunProgress = {
      done: 0,
      total: jobs.length,
      groups: Object.keys(perTask).length,
      cur: 0,
      waitMs: 0,
      t0,
      avgMs: 0,
      n: 0,
      perTask,
    };
    progress.set(key, prog);
    const title = str(d.title).trim();
    const rec: RunRecord = {
      runId: 'run-' + t0.toString(36) + '-' + Math.random().toString(36).slice(2, 6),
      nodeId,
      workspaceId: boardId,
      label: (title ? title + ' · ' : '') + str(d.model),
      total: jobs.length,
      done: 0,
      failed: 0,
      status: 'running',
      startedAt: t0,
      updatedAt: t0,
      retryCount: 0,
      jobs: [],
    };
    record = rec;
    rec.jobs = jobs.map((j) => ({
      promptId: j.t.id,
      variantIndex: j.i,
      state: 'queued',
      error: '',
      runId: rec.runId,
      retryCount: 0,
    }));
    genRuns.set(key, rec);
    wsDoneHints.delete(boardId);
    persistRuns();
    changed();

    let lastDoneAt = t0;
    let inFlight = 0;
    const stallMs = host?.limits?.stallMs ?? GEN_HARD_TIMEOUT_MS;
    tick = setInterval(() => {
      const now = Date.now();
      prog.waitMs = now - t0;
      for (const p of Object.values(perTask)) if (p.state !== 'done') p.wallMs = now - p.t0;
      if (!stalled && inFlight > 0 && now - lastDoneAt > stallMs) {
        stalled = true;
        const remaining = rec.jobs.filter((j) => ['queued', 'running', 'awaiting-result'].includes(j.state)).length;
        for (const j of rec.jobs) if (j.state === 'running' || j.state === 'awaiting-result') j.state = 'unknown';
        rec.status = 'stalled';
        persistRuns();
        notice(
          'err',
          '生成卡住已自动结束：' +
            remaining +
            ' 张未完成（结果未知，可能已在服务商侧生成）。要重试请手动点对应任务卡的「重试」。',
        );
        console.warn(
          '[qvu] 生成卡住自动结束：距上一张完成超过 ' + GEN_HARD_TIMEOUT_MIN + ' 分钟，未完成 ' + remaining + ' 张',
        );
        runCtrl.abort();
      }
      changed();
    }, 1000);

    const size = standardSizeOf(d);
    const snapshotOf = (j: GenJob) => ({
      version: 1,
      createdAt: Date.now(),
      source: {
        workspaceId: boardId,
        genNodeId: nodeId,
        taskId: j.t.id,
        batchSrcId: str((j.t as { batchSrcId?: unknown }).batchSrcId),
      },
      params: {
        prompt: str(j.t.text),
        model: str(d.model),
        ...nodeServiceIds(d),
        size,
        variants: j.tv,
        variantIndex: j.i,
        requestCount: 1,
        endpoint: '/images/generations',
        responseFormat: responseFormatOf(d),
        mode: 'generations',
      },
      references: j.refsArr.map((r) => ({ type: r.type || 'local', name: r.name, value: r.value })),
    });
    const softPassed = new Set<number>();
    const save = (j: GenJob, index: number, items: ResultItem[], started: number) => {
      if (leaving) return;
      const own = jobState(items, softPassed.has(index));
      const state = runCtrl.signal.aborted && !stalled && own !== 'succeeded' ? 'cancelled' : own;
      const rj = rec.jobs[index];
      // Cut by the watchdog before it was sent (it waited for a slot): the kept record leaves it to a resume.
      if (!(stalled && rj.state === 'queued' && own !== 'succeeded')) {
        if (rj.state !== 'unknown' || state === 'succeeded')
          rj.state = stalled && state !== 'succeeded' ? 'unknown' : state;
        rj.error = items.find((i) => !i.ok)?.error ?? '';
        if (rj.state === 'failed' || rj.state === 'unknown') rec.failed++;
        rec.done++;
        rec.updatedAt = Date.now();
        rec.status = deriveGenerationRunStatus({
          total: rec.total,
          completed: rec.done - rec.failed,
          failed: rec.failed,
        });
        persistRuns();
      }
      const now = Date.now();
      lastDoneAt = now;
      prog.done++;
      prog.n++;
      prog.avgMs += (now - started - prog.avgMs) / prog.n;
      const p = perTask[j.t.id];
      p.done++;
      p.lastDoneAt = now;
      p.ms = now - started;
      const ok = items.every((i) => i.ok);
      const writes = new Map<string, NodeWrite>();
      // The node keeps the saved keys only; the job stays with the caller's items.
      const entry = createGenerationResultEntry(
        j,
        items.map(({ job: _job, ...it }) => it),
        snapshotOf(j),
      );
      entries++;
      writes.set(
        nodeId,
        writeData((x) => ({ ...x, result: upsertGenerationEntry(x.result, entry) })),
      );
      if (p.done >= p.total) {
        p.state = 'done';
        const stat = { ms: now - p.t0, images: p.total, at: now };
        const base = writes.get(nodeId)!;
        writes.set(nodeId, (n) =>
          writeData((x) => ({ ...x, taskStats: { ...(isObj(x.taskStats) ? x.taskStats : {}), [j.t.id]: stat } }))(
            base(n),
          ),
        );
      }
      commitRunNodes(boardId, writes);
      void host?.archiveGenerationResults?.([entry]);
      try {
        onItem?.(ok ? 1 : 0, now - started);
      } catch {
        /* a caller's counter does not stop the run */
      }
      if (!ok && taskId) notice('err', MSG.variantFailed);
      changed();
    };

    const execute = async (j: GenJob, index: number): Promise<ResultItem[]> => {
      const started = Date.now();
      const taskMark = nodeId + '::' + j.t.id;
      let answer: unknown;
      if (cancelledTasks.has(taskMark)) {
        answer = [{ ok: false, error: MSG.endedBefore, errorType: 'cancelled' }];
      } else {
        const ctrl = new AbortController();
        const chain = () => ctrl.abort();
        runCtrl.signal.addEventListener('abort', chain, { once: true });
        const jk = [key, j.t.id, j.i].join('|');
        jobAborters.set(jk, { controller: ctrl, nodeId, taskId: j.t.id, runKey: key });
        let release: (() => void) | null = null;
        try {
          release = await acquireGenSlot();
          // The page is going: a slot freed by the cut requests must not send a paid job nobody will see.
          if (leaving) {
            answer = [{ ok: false, error: '页面已关闭', errorType: 'cancelled' }];
          } else if (ctrl.signal.aborted || runCtrl.signal.aborted) {
            answer = [
              { ok: false, error: runCtrl.signal.aborted ? '生成已取消' : MSG.endedBefore, errorType: 'cancelled' },
            ];
          } else {
            // Only from here on can the service have been asked: a restart must not send it again.
            rec.jobs[index].state = 'running';
            perTask[j.t.id].state = 'running';
            prog.cur++;
            inFlight++;
            persistRuns();
            changed();
            try {
              const refs = host?.resolveRefs
                ? await host.resolveRefs(j.refsArr)
                : j.refsArr.filter((r) => typeof r.value === 'string');
              answer = await serviceApi('generate', {
                prompt: str(j.t.text),
                model: d.model,
                size,
                ratio: d.ratio,
                res: d.res,
                sizeMode: d.sizeMode,
                ...nodeServiceIds(d),
                quality: d.quality,
                refs,
                signal: ctrl.signal,
                hardTimeoutMs: host?.limits?.hardTimeoutMs,
                softTimeout: true,
                onSoftTimeout: () => {
                  softPassed.add(index);
                  rec.jobs[index].state = 'awaiting-result';
                  rec.status = 'awaiting-result';
                  persistRuns();
                  notice('info', MSG.awaiting);
                },
              });
            } finally {
              inFlight--;
              prog.cur--;
            }
            if (ctrl.signal.aborted && !runCtrl.signal.aborted)
              answer = [{ ok: false, error: MSG.endedInFlight, errorType: 'cancelled' }];
            // Cut by the stall watchdog: the service may still make it, as with a hard time-out.
            else if (stalled && !(Array.isArray(answer) && answer.every((i) => isObj(i) && i.ok === true)))
              answer = [{ ok: false, error: HARD_TIMEOUT_TEXT, errorType: 'unknown' }];
          }
        } finally {
          release?.();
          jobAborters.delete(jk);
          runCtrl.signal.removeEventListener('abort', chain);
        }
      }
      const items = normalizeGenerationResult(answer, j);
      save(j, index, items, started);
      return items;
    };

    const starts = new Map<number, number>();
    await runJobs(jobs, {
      concurrency: generationConcurrency(wRawCfg()),
      signal: runCtrl.signal,
      jobTimeoutMs: JOB_TIMEOUT_MS,
      onStart: (_j, i) => starts.set(i, Date.now()),
      executeJob: execute,
      onItemError: (e, j, i) => {
        const msg = apiErrorMessage(e);
        const items: ResultItem[] = [
          { ok: false, error: MSG.noResult + (msg ? '：' + msg : ''), errorType: 'unknown', job: j },
        ];
        save(j, i, items, starts.get(i) ?? Date.now());
      },
    });

    console.info('[qvu] gen-run-end node=' + nodeId + ' edges=' + edges.length + ' sig=' + sig);
    const feeds = new Set((runWorkspaceGraph(boardId)?.edges ?? []).filter((e) => e.from === nodeId).map((e) => e.to));
    const widen = new Map<string, NodeWrite>();
    for (const n of runWorkspaceNodes(boardId))
      if (feeds.has(n.id) && n.type === 'out' && (n.w ?? 0) < 420) widen.set(n.id, (x) => ({ ...x, w: 420 }));
    const failedJobs = rec.jobs.filter((j) => j.state === 'failed' || j.state === 'unknown');
    if (failedJobs.length) {
      const tasksFailed = [...new Set(failedJobs.map((j) => j.promptId))];
      widen.set(
        nodeId,
        writeData((x) => ({
          ...x,
          failOpen: {
            ...(isObj(x.failOpen) ? x.failOpen : {}),
            ...Object.fromEntries(tasksFailed.map((t) => [t, true])),
          },
        })),
      );
    }
    if (widen.size) commitRunNodes(boardId, widen);
    if (failedJobs.length) {
      const tags = [...new Set(failedJobs.map((j) => classifyErr(j.error).tag))].join('、');
      const firsts = failedJobs
        .slice(0, 2)
        .map((j) => j.error.slice(0, 80))
        .join('；');
      notice('err', '生成失败 ' + failedJobs.length + ' 张（' + tags + '）：' + firsts);
    } else {
      notice('ok', '✓ 生成完成（' + entries + ' 张）');
      if (isObj(wRawCfg().canvas) && (wRawCfg().canvas as Record<string, unknown>).soundEnabled === true)
        playDoneSound();
    }
    return entries;
  } catch (e) {
    if (!runCtrl.signal.aborted) {
      error = e;
      notice('err', apiErrorMessage(e));
    }
    return entries;
  } finally {
    if (tick) clearInterval(tick);
    finishGenerationRun({ key, boardId, record, cancelled: runCtrl.signal.aborted && !stalled, error, stalled });
    await saveWorkspaceSnapshot(boardId);
    if (record && !runCtrl.signal.aborted && record.done > 0 && !opts.suppressBrowserNotification)
      notifyBrowserGenerationDone({ total: record.total, failed: record.failed });
  }
}

function refuse(text: string): number {
  notice('err', text);
  return 0;
}

interface FinishInput {
  key: string;
  boardId: string;
  record: RunRecord | null;
  cancelled: boolean;
  error: unknown;
  stalled: boolean;
}

export function finishGenerationRun(f: FinishInput): void {
  busy.delete(f.key);
  progress.delete(f.key);
  runningRuns.delete(f.key);
  runWorkspaces.delete(f.key);
  runAborters.delete(f.key);
  const rec = f.record;
  let keep = false;
  if (rec && genRuns.get(f.key) === rec) {
    const anyFailed = rec.jobs.some((j) => j.state === 'failed' || j.state === 'unknown');
    keep = f.cancelled || !!f.error || f.stalled || anyFailed;
    if (keep) {
      rec.status = f.stalled ? 'stalled' : f.cancelled ? 'cancelled' : f.error ? 'interrupted' : 'partial-failed';
      if (!f.stalled) for (const j of rec.jobs) if (j.state === 'running') j.state = 'queued';
      if (f.cancelled) for (const j of rec.jobs) if (j.state === 'queued') j.state = 'cancelled';
      rec.updatedAt = Date.now();
    } else genRuns.delete(f.key);
    persistRuns();
  }
  const shown = f.boardId === activeBoardId() && (host?.canvasShown?.() ?? true);
  if (shown || (f.cancelled && keep)) wsDoneHints.delete(f.boardId);
  else wsDoneHints.set(f.boardId, keep || f.error ? 'err' : 'ok');
  changed();
}

// Leaving the page cuts the requests in flight: their outcome is unknown, not the failure the cut produces.
let leaving = false;
if (typeof window !== 'undefined')
  window.addEventListener('pagehide', () => {
    leaving = true;
    freezeRuns();
  });

// A board that is shown loses its finished-run mark.
subscribeBoard(() => {
  if (wsDoneHints.delete(activeBoardId())) changed();
});

// ---- cancelling ----
export function cancelRunsFor(nodeId: string): void {
  for (const [k, j] of [...jobAborters]) {
    if (j.nodeId !== nodeId) continue;
    j.controller.abort();
    jobAborters.delete(k);
  }
  for (const key of keysOfNode(nodeId)) {
    runAborters.get(key)?.abort();
    runAborters.delete(key);
    runningRuns.delete(key);
    const rec = genRuns.get(key);
    if (rec) {
      for (const j of rec.jobs) if (j.state === 'queued' || j.state === 'running') j.state = 'cancelled';
      rec.status = 'cancelled';
    }
    busy.delete(key);
    progress.delete(key);
  }
  persistRuns();
  changed();
}

export function cancelTaskJobs(nodeId: string, taskId: string): number {
  cancelledTasks.add(nodeId + '::' + taskId);
  let n = 0;
  for (const j of jobAborters.values())
    if (j.nodeId === nodeId && j.taskId === taskId && !j.controller.signal.aborted) {
      j.controller.abort();
      n++;
    }
  return n;
}

export function cancelRun(nodeId: string, taskId?: string | null): void {
  const ctrl = runAborters.get(runKeyOf(nodeId, taskId));
  if (ctrl) {
    ctrl.abort();
    notice('ok', MSG.cancelAsked);
    return;
  }
  if (taskId) {
    const n = cancelTaskJobs(nodeId, taskId);
    if (n) notice('ok', MSG.taskEnding(n));
    else notice('err', MSG.taskIdle);
    return;
  }
  cancelRunsFor(nodeId);
}

export const createCancelActions = () => ({ cancelRun, cancelRunsFor, cancelTaskJobs });

// ---- completion signals ----
export function prepareBrowserNotifications(desktop: boolean): void {
  if (desktop || typeof Notification === 'undefined' || Notification.permission !== 'default') return;
  void Notification.requestPermission().catch(() => {});
}

export function notifyBrowserGenerationDone(r: { total: number; failed: number }): void {
  if (typeof Notification === 'undefined' || Notification.permission !== 'granted') return;
  const some = r.failed > 0;
  try {
    const n = new Notification(some ? '出图完成（部分失败）' : '出图完成', {
      body: some ? '成功 ' + (r.total - r.failed) + ' 张，失败 ' + r.failed + ' 张' : '共生成 ' + r.total + ' 张图片',
      tag: 'qvu-generation-completed',
      renotify: true,
    } as NotificationOptions);
    setTimeout(() => n.close(), 8000);
  } catch {
    /* a page that may not notify says nothing */
  }
}

export function playDoneSound(): void {
  const AC = (globalThis as { AudioContext?: typeof AudioContext }).AudioContext;
  if (!AC) return;
  try {
    const ac = new AC();
    const tone = (hz: number, at: number, len: number) => {
      const o = ac.createOscillator();
      const g = ac.createGain();
      o.type = 'sine';
      o.frequency.value = hz;
      const t = ac.currentTime + at;
      g.gain.setValueAtTime(0, t);
      g.gain.linearRampToValueAtTime(0.28, t + 0.02);
      g.gain.exponentialRampToValueAtTime(0.0001, t + len);
      o.connect(g).connect(ac.destination);
      o.start(t);
      o.stop(t + len);
    };
    tone(880, 0, 0.15);
    tone(1318.5, 0.18, 0.3);
    setTimeout(() => void ac.close().catch(() => {}), 1400);
  } catch {
    /* no sound is no fault */
  }
}

// ---- the output node's run ----
/** "批量出图": every enabled producer feeding the output node runs at once; one notice for them all. */
export async function runOutSources(outId: string, boardId = activeBoardId()): Promise<void> {
  const g = runWorkspaceGraph(boardId);
  if (!g) return;
  const byId = new Map(g.nodes.map((n) => [n.id, n] as const));
  const sources = g.edges
    .filter((e) => e.to === outId)
    .map((e) => byId.get(e.from))
    .filter((n): n is CanvasNode => !!n && isImageProducer(n) && n.data?.enabled !== false);
  if (!sources.length) return;
  prepareBrowserNotifications(hasHostBridge());
  const key = outId + '::out';
  const total = sources.reduce((sum, n) => sum + taskCountOf(n, boardId), 0);
  const t0 = Date.now();
  const prog: RunProgress = {
    done: 0,
    total,
    groups: sources.length,
    cur: 0,
    waitMs: 0,
    t0,
    avgMs: 0,
    n: 0,
    perTask: {},
  };
  busy.set(key, true);
  progress.set(key, prog);
  changed();
  const tick = setInterval(() => {
    prog.waitMs = Date.now() - t0;
    changed();
  }, 1000);
  let failed = 0;
  try {
    await Promise.all(
      sources.map((n) =>
        runNode(
          n.id,
          null,
          (ok, ms) => {
            prog.done += ok;
            if (!ok) failed++;
            prog.n++;
            prog.avgMs += (ms - prog.avgMs) / prog.n;
            changed();
          },
          { suppressBrowserNotification: true, boardId },
        ),
      ),
    );
    if (prog.done < total)
      notice('err', '出图完成但失败 ' + (total - prog.done) + ' 张（共 ' + total + ' 张，详见各生图节点任务卡错误区）');
    else notice('ok', '✓ 出图完成（' + prog.done + ' 张）');
    notifyBrowserGenerationDone({ total, failed: Math.max(failed, total - prog.done) });
  } finally {
    clearInterval(tick);
    busy.delete(key);
    progress.delete(key);
    changed();
    await saveWorkspaceSnapshot(boardId);
  }
}

// ---- resuming after a restart ----
export interface ResumeOfferView {
  run: Partial<RunRecord> & { nodeId?: unknown; workspaceId?: unknown; jobs?: unknown };
  status: string;
  pending: number;
  awaitingN: number;
}

let offers: ResumeOfferView[] = [];
const offerListeners = new Set<() => void>();
const emitOffers = () => {
  for (const fn of [...offerListeners]) fn();
};
export const resumeOffersView = (): readonly ResumeOfferView[] => offers;
export function subscribeResumeOffers(fn: () => void): () => void {
  offerListeners.add(fn);
  return () => {
    offerListeners.delete(fn);
  };
}
export function setResumeOffers(list: readonly ResumeOfferView[]): void {
  offers = [...list];
  emitOffers();
}

// A job sent before the restart may have been made and billed: only jobs never sent, or refused outright, go again.
const RESEND = new Set(['queued', 'failed', 'recoverable']);

/** How many of an offer's jobs a resume sends again. */
export const resendable = (o: ResumeOfferView): number =>
  (Array.isArray(o.run.jobs) ? o.run.jobs : []).filter((j) => isObj(j) && RESEND.has(str(j.state))).length;

export function resumeBannerText(list: readonly ResumeOfferView[]): { head: string; warn: string; unknown: string } {
  const pending = list.reduce((s, o) => s + (Number(o.pending) || 0), 0);
  const awaiting = list.reduce((s, o) => s + (Number(o.awaitingN) || 0), 0);
  return {
    head: '上次生成中断：' + pending + ' 张图未完成（已完成的结果已保留，不会重复扣费）',
    warn: '继续生成会重新提交请求、再次计费；已中断的请求也可能已产生费用。',
    unknown: awaiting ? '其中 ' + awaiting + ' 张结果未知（可能已在服务商侧完成），不会自动重提。' : '',
  };
}

/** "取消生成": nothing more is sent, the stored runs go. */
export function dropResume(): void {
  setResumeOffers([]);
  persistRuns();
}

export async function resumeRuns(): Promise<void> {
  const list = offers;
  setResumeOffers([]);
  persistRuns();
  for (const o of list) {
    const run = o.run;
    const nodeId = str(run.nodeId);
    const jobs = (Array.isArray(run.jobs) ? run.jobs : []).filter(isObj);
    const only: Record<string, number[]> = {};
    let held = 0;
    for (const j of jobs) {
      if (RESEND.has(str(j.state))) (only[str(j.promptId)] ??= []).push(Number(j.variantIndex) || 0);
      else if (['running', 'awaiting-result', 'unknown'].includes(str(j.state))) held++;
    }
    if (held || !Object.keys(only).length) notice('ok', MSG.noResubmit);
    if (!Object.keys(only).length) continue;
    const taskIds = new Set(jobs.map((j) => str(j.promptId)));
    const single = taskIds.size === 1 ? [...taskIds][0] : null;
    const wsId = str(run.workspaceId);
    const has = (id: string) => runWorkspaceNodes(id).some((n) => n.id === nodeId);
    const go = (boardId: string) => void runNode(nodeId, single, undefined, { resume: only, boardId });
    if (wsId && wsId !== activeBoardId() && has(wsId)) {
      await host?.switchBoard?.(wsId);
      setTimeout(() => go(wsId), 0);
    } else if ((wsId === activeBoardId() || !wsId) && has(activeBoardId())) go(activeBoardId());
    else notice('err', wsId ? MSG.goneBoard : MSG.goneHere);
  }
}

/** The run operations as the page publishes them (node cards, plugins, tests). */
export const QVUNodeRuns = Object.freeze({
  runNode,
  runLLM,
  runOutSources,
  ensurePolished,
  finishGenerationRun,
  createCancelActions,
  cancelRun,
  cancelRunsFor,
  cancelTaskJobs,
  resumeRuns,
  taskCountOf,
  runWorkspaceNodes,
  commitRunNodes,
  saveWorkspaceSnapshot,
  setRunLimits,
  runState: () => ({
    running: [...runningRuns],
    busy: Object.fromEntries(busy),
    progress: Object.fromEntries(progress),
    wsDoneHints: Object.fromEntries(wsDoneHints),
    runs: Object.fromEntries(genRuns),
  }),
});
