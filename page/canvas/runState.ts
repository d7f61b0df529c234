/**
 * Per-node run snapshots for the cards. The runs keep mutable maps keyed
 * node::scope; a card compares its inputs by identity, so each node gets a
 * frozen snapshot that is replaced only when something it shows changed.
 * A progress tick then re-renders the running cards and no other.
 */
import { useSyncExternalStore } from 'react';
import { configView } from '../generation/page';
import { taskStallEndMs } from '../generation/results';
import { busy, progress, subscribeRuns, type TaskProgress } from './runs';

export interface TaskRunView {
  done: number;
  total: number;
  state: TaskProgress['state'];
  /** Time since the task's run started. */
  elapsedMs: number;
  /** No job of the task finished for the stall threshold while some are still open. */
  stalled: boolean;
  /** Minutes without progress, for the end button's tooltip. */
  idleMin: number;
  /** The run the task belongs to covers all tasks of the node. */
  inAll: boolean;
}

export interface RunSnapshot {
  /** Some run of the node (all tasks, one task, a polish or an output run) is going. */
  busy: boolean;
  /** The node's all-tasks run is going. */
  all: boolean;
  done: number;
  total: number;
  groups: number;
  waitMs: number;
  tasks: Readonly<Record<string, TaskRunView>>;
}

export const IDLE_RUN: RunSnapshot = Object.freeze({
  busy: false,
  all: false,
  done: 0,
  total: 0,
  groups: 0,
  waitMs: 0,
  tasks: Object.freeze({}),
});

const nodeOf = (key: string) => key.slice(0, key.indexOf('::'));

function sameTask(a: TaskRunView | undefined, b: TaskRunView): boolean {
  return (
    !!a &&
    a.done === b.done &&
    a.total === b.total &&
    a.state === b.state &&
    a.elapsedMs === b.elapsedMs &&
    a.stalled === b.stalled &&
    a.idleMin === b.idleMin &&
    a.inAll === b.inAll
  );
}

function same(a: RunSnapshot, b: RunSnapshot): boolean {
  if (
    a.busy !== b.busy ||
    a.all !== b.all ||
    a.done !== b.done ||
    a.total !== b.total ||
    a.groups !== b.groups ||
    a.waitMs !== b.waitMs
  )
    return false;
  const ka = Object.keys(a.tasks);
  const kb = Object.keys(b.tasks);
  return ka.length === kb.length && kb.every((k) => sameTask(a.tasks[k], b.tasks[k]));
}

function stallMs(): number {
  try {
    return taskStallEndMs(configView());
  } catch {
    return 300_000;
  }
}

function build(nodeId: string, keys: readonly string[], now: number): RunSnapshot {
  let done = 0;
  let total = 0;
  let groups = 0;
  let waitMs = 0;
  const all = keys.includes(nodeId + '::all');
  const tasks: Record<string, TaskRunView> = {};
  const limit = stallMs();
  for (const key of keys) {
    const p = progress.get(key);
    if (!p) continue;
    done += p.done;
    total += p.total;
    groups += p.groups;
    waitMs = Math.max(waitMs, p.waitMs);
    const inAll = key.endsWith('::all');
    for (const [id, t] of Object.entries(p.perTask ?? {})) {
      const open = t.state !== 'done' && t.done < t.total;
      const idle = now - Math.max(t.t0, t.lastDoneAt || 0);
      tasks[id] = Object.freeze({
        done: t.done,
        total: t.total,
        state: t.state,
        // Whole seconds: a tick that changes nothing a card shows keeps the snapshot.
        elapsedMs: Math.floor((t.state === 'done' ? t.wallMs : now - t.t0) / 1000) * 1000,
        stalled: open && t.state !== 'queued' && idle >= limit,
        idleMin: Math.floor(idle / 60000),
        inAll,
      });
    }
  }
  return Object.freeze({
    busy: keys.some((k) => busy.has(k)),
    all,
    done,
    total,
    groups,
    waitMs: Math.floor(waitMs / 1000) * 1000,
    tasks: Object.freeze(tasks),
  });
}

let snaps = new Map<string, RunSnapshot>();
let dirty = true;

function refresh(): void {
  if (!dirty) return;
  dirty = false;
  const byNode = new Map<string, string[]>();
  for (const k of new Set([...busy.keys(), ...progress.keys()])) {
    const id = nodeOf(k);
    const l = byNode.get(id);
    if (l) l.push(k);
    else byNode.set(id, [k]);
  }
  const now = Date.now();
  const next = new Map<string, RunSnapshot>();
  for (const [id, keys] of byNode) {
    const fresh = build(id, keys, now);
    const prev = snaps.get(id);
    next.set(id, prev && same(prev, fresh) ? prev : fresh);
  }
  snaps = next;
}

let version = 0;
const listeners = new Set<() => void>();
let reader = (id: string): RunSnapshot => runStateOf(id);
subscribeRuns(() => {
  dirty = true;
  version++;
  reader = (id) => runStateOf(id);
  for (const fn of [...listeners]) fn();
});

/** Called after every change of the runs' state (progress ticks included). */
export function subscribeRunStates(fn: () => void): () => void {
  listeners.add(fn);
  return () => {
    listeners.delete(fn);
  };
}
export const runStatesVersion = (): number => version;
/** `runStateOf` as a new function after each change: a store snapshot for views that pass it down. */
export const runStateReader = (): ((id: string) => RunSnapshot) => reader;

/** The node's run snapshot; the same object until something in it changes. */
export function runStateOf(nodeId: string): RunSnapshot {
  refresh();
  return snaps.get(nodeId) ?? IDLE_RUN;
}

const sourceCache = new Map<string, readonly RunSnapshot[]>();
const NONE: readonly RunSnapshot[] = Object.freeze([]);

/** The snapshots of the given nodes as one array, kept while every member stays the same. */
export function runStatesOf(key: string, ids: readonly string[]): readonly RunSnapshot[] {
  const list = ids.map(runStateOf);
  if (list.every((s) => s === IDLE_RUN)) {
    sourceCache.delete(key);
    return NONE;
  }
  const prev = sourceCache.get(key);
  if (prev && prev.length === list.length && prev.every((s, i) => s === list[i])) return prev;
  const frozen = Object.freeze(list);
  sourceCache.set(key, frozen);
  return frozen;
}

/** For a component outside a card's inputs: the node's snapshot, re-rendering when it changes. */
export function useRunState(nodeId: string): RunSnapshot {
  return useSyncExternalStore(subscribeRunStates, () => runStateOf(nodeId));
}
