import { messageOf } from '../lib/guards';
/**
 * The page's start order as data: a fixed list of named steps. Areas that
 * arrive later plug their function into a named slot; the order itself never
 * changes. Every step is isolated: a throw or rejection is recorded and the
 * next step runs. Only steps named as awaited hold up the ones after them.
 */

export type StepFn = () => unknown;

export interface StepResult {
  name: string;
  /** "ok", "failed", "absent" (nothing plugged in yet) or "running" (background, not settled). */
  status: 'ok' | 'failed' | 'absent' | 'running';
  ms: number;
  error?: string;
}

export interface StepOrder<N extends string> {
  readonly order: readonly N[];
  /** Adds a function to a slot; a slot runs its functions in the order they were plugged. */
  plug(name: N, fn: StepFn): boolean;
  has(name: N): boolean;
  run(): Promise<StepResult[]>;
  results(): StepResult[];
}

export function createStepOrder<N extends string>(
  area: string,
  order: readonly N[],
  opts: {
    awaited?: readonly N[];
    onFail?: (name: N, error: unknown) => void;
    now?: () => number;
  } = {},
): StepOrder<N> {
  const steps = new Map<N, StepFn[]>();
  const awaited = new Set<N>(opts.awaited ?? []);
  const now = opts.now ?? (() => (typeof performance !== 'undefined' ? performance.now() : Date.now()));
  const results: StepResult[] = [];
  let started = false;

  const failed = (name: N, r: StepResult, e: unknown) => {
    r.status = 'failed';
    r.error = messageOf(e, String(e)).slice(0, 300);
    try {
      if (opts.onFail) opts.onFail(name, e);
      else console.error(`[qvu][${area}] 启动步骤失败: ${name}`, e);
    } catch {
      /* the report of a failure must not become one */
    }
  };

  return {
    order,
    plug(name, fn) {
      if (started || !order.includes(name) || typeof fn !== 'function') return false;
      steps.set(name, [...(steps.get(name) ?? []), fn]);
      return true;
    },
    has: (name) => steps.has(name),
    async run() {
      if (started) return results;
      started = true;
      for (const name of order) {
        const fns = steps.get(name);
        if (!fns) {
          results.push({ name, status: 'absent', ms: 0 });
          continue;
        }
        for (const fn of fns) await runOne(name, fn);
      }
      return results;
    },
    results: () => results.map((r) => ({ ...r })),
  };

  async function runOne(name: N, fn: StepFn): Promise<void> {
    const r: StepResult = { name, status: 'running', ms: 0 };
    results.push(r);
    const t0 = now();
    try {
      const out = fn();
      if (out && typeof (out as Promise<unknown>).then === 'function') {
        const settle = (out as Promise<unknown>).then(
          () => {
            r.status = 'ok';
            r.ms = now() - t0;
          },
          (e) => {
            r.ms = now() - t0;
            failed(name, r, e);
          },
        );
        if (awaited.has(name)) await settle;
      } else {
        r.status = 'ok';
        r.ms = now() - t0;
      }
    } catch (e) {
      r.ms = now() - t0;
      failed(name, r, e);
    }
  }
}

/** Steps from the first script statement to the main view. */
export const START_ORDER = [
  'theme',
  'globals',
  'fileStore',
  'shell',
  'storage',
  'crashLog',
  'plugins',
  'conversions',
  'render',
] as const;

/** Steps run once the main view first appears. */
export const LOAD_ORDER = [
  'safetyCopy',
  'progress',
  'viewportLine',
  'config',
  'libraries',
  'gallery',
  'memLines',
  'boards',
  'guard',
  'background',
] as const;

export type StartStep = (typeof START_ORDER)[number];
export type LoadStep = (typeof LOAD_ORDER)[number];

/** Storage that later steps read must be ready first: only these are awaited. */
export const AWAITED_START: readonly StartStep[] = ['fileStore', 'storage'];
export const AWAITED_LOAD: readonly LoadStep[] = ['boards'];
