/**
 * QVUBootProgress: what the splash shows while the page starts. The bar only
 * moves forward, so phases reported out of order never make it jump back.
 */

export interface BootPhase {
  from: number;
  to: number;
  label: string;
}

export const BOOT_PHASES: Readonly<Record<string, BootPhase>> = Object.freeze({
  prepare: Object.freeze({ from: 0, to: 10, label: '准备资料目录' }),
  data: Object.freeze({ from: 10, to: 16, label: '读取 data.json' }),
  canvases: Object.freeze({ from: 16, to: 70, label: '读取画布' }),
  library: Object.freeze({ from: 70, to: 80, label: '读取资源库' }),
  finalize: Object.freeze({ from: 80, to: 96, label: '恢复会话' }),
});

export interface BootProgressState {
  readonly pct: number;
  readonly label: string;
  readonly detail: string;
  readonly indeterminate: boolean;
  readonly done: boolean;
}

export type BootProgressListener = (state: BootProgressState) => void;

const INITIAL: BootProgressState = Object.freeze({
  pct: 0,
  label: '正在启动…',
  detail: '',
  indeterminate: true,
  done: false,
});

const finite = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const clamp01 = (v: number): number => Math.min(1, Math.max(0, v));

export function createBootProgress() {
  let state = INITIAL;
  let listeners: BootProgressListener[] = [];

  function set(next: BootProgressState): void {
    state = Object.freeze(next);
    for (const fn of listeners) {
      try {
        fn(state);
      } catch {
        /* a broken listener must not stop the others */
      }
    }
  }

  function report(phase: string, done?: unknown, total?: unknown, detail?: unknown): void {
    if (state.done) return;
    const given = typeof detail === 'string' ? detail : undefined;
    const p = Object.prototype.hasOwnProperty.call(BOOT_PHASES, phase) ? BOOT_PHASES[phase] : null;
    if (!p) {
      if (given !== undefined) set({ ...state, detail: given });
      return;
    }
    const d = finite(done);
    const t = finite(total);
    const ratio = t > 0 ? clamp01(d / t) : 0;
    const pct = Math.max(state.pct, Math.round(p.from + (p.to - p.from) * ratio));
    set({
      pct,
      label: p.label,
      detail: given !== undefined ? given : t > 0 ? `${d} / ${t}` : '',
      indeterminate: !(t > 0),
      done: false,
    });
  }

  function note(detail: unknown): void {
    if (state.done) return;
    set({ ...state, detail: typeof detail === 'string' ? detail : '' });
  }

  function finish(): void {
    if (state.done) return;
    set({ pct: 100, label: '加载完成', detail: '', indeterminate: false, done: true });
  }

  function subscribe(fn: BootProgressListener): () => void {
    if (typeof fn !== 'function') return () => {};
    listeners = [...listeners, fn];
    try {
      fn(state);
    } catch {
      /* as above */
    }
    return () => {
      listeners = listeners.filter((f) => f !== fn);
    };
  }

  return { report, note, finish, subscribe, snapshot: (): BootProgressState => state, phases: BOOT_PHASES };
}

export type BootProgress = ReturnType<typeof createBootProgress>;

export const QVUBootProgress: BootProgress = Object.freeze(createBootProgress());
