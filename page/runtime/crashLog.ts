/**
 * QVUCrashLog: three short persistent lists (crash records, samples,
 * breadcrumbs) that survive a crash or a killed tab, plus the page-wide
 * handlers that feed uncaught errors and rejections into them. Recording never
 * throws; a list whose write fails is kept in memory.
 */
import { key } from '../lib/keys';
import { browserLocalStorage, storageBytes } from '../lib/surface';
import { redactDeep, redactText } from './redact';

export interface HeapFigures {
  usedMB: number;
  totalMB: number;
  limitMB: number;
  ratio: number;
}

export interface CrashEntry {
  ts: number;
  time: string;
  kind: string;
  scope: string;
  message: string;
  stack: string;
  nodeId: string;
  boardId: string;
  version: string;
  memory: unknown;
  extra?: Record<string, unknown>;
}

export interface Sample {
  ts: number;
  time: string;
  memory: unknown;
  boards: number;
  nodes: number;
  images: number;
  base64MB: number;
  localKB: number;
  view: string;
  note: string;
  history?: object;
  maps?: object;
  comp?: object;
}

export interface Breadcrumb {
  ts: number;
  time: string;
  kind: string;
  detail: string;
}

export interface CrashContext {
  version?: string;
  boardId?: string;
  nodeId?: string;
}

export interface KeyStore {
  get<T>(key: string, fallback?: T): T;
  set(key: string, value: unknown): boolean;
  remove(key: string): boolean;
}

export interface CrashLogDeps {
  /** The key store; looked up on each use so it follows the session's backend. */
  store?: () => KeyStore;
  now?: () => number;
  memory?: () => HeapFigures | null;
  /** The target the global handlers attach to. */
  target?: () => EventTarget | null;
}

export const CRASH_KEYS = Object.freeze({
  entries: key('qvu_crash_log'),
  samples: key('qvu_diag_samples'),
  breadcrumbs: key('qvu_diag_breadcrumbs'),
});
export const CRASH_LIMITS = Object.freeze({ entries: 20, samples: 40, breadcrumbs: 20 } as const);

type ListName = keyof typeof CRASH_KEYS;

const CANCELLED = /abort|cancel|取消|已中断/i;

const cut = (v: unknown, n: number): string => (typeof v === 'string' ? v : v == null ? '' : String(v)).slice(0, n);
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const MiB = 1024 * 1024;

export function memoryNow(): HeapFigures | null {
  try {
    const m = (
      globalThis.performance as
        { memory?: { usedJSHeapSize: number; totalJSHeapSize: number; jsHeapSizeLimit: number } } | undefined
    )?.memory;
    if (!m || !(m.jsHeapSizeLimit > 0)) return null;
    return {
      usedMB: Math.round(m.usedJSHeapSize / MiB),
      totalMB: Math.round(m.totalJSHeapSize / MiB),
      limitMB: Math.round(m.jsHeapSizeLimit / MiB),
      ratio: Math.round((m.usedJSHeapSize / m.jsHeapSizeLimit) * 1000) / 1000,
    };
  } catch {
    return null;
  }
}

function errorParts(reason: unknown): { name: string; message: string; stack: string } {
  if (reason && typeof reason === 'object') {
    const r = reason as { name?: unknown; message?: unknown; stack?: unknown };
    return { name: cut(r.name, 200), message: cut(r.message, 2000), stack: cut(r.stack, 4000) };
  }
  return { name: '', message: typeof reason === 'string' ? reason : '', stack: '' };
}

let sessionStore: (() => KeyStore) | null = null;

/** The key store of the page's crash log, wired by start-up once the storage backend is chosen. */
export function setCrashLogStore(store: () => KeyStore): void {
  sessionStore = store;
}

const wiredStore = (): KeyStore => {
  if (!sessionStore) throw new Error('crash log store not wired yet');
  return sessionStore();
};

export function createCrashLog(deps: CrashLogDeps = {}) {
  const store = deps.store ?? wiredStore;
  // Until storage is chosen nothing is read, so an early entry cannot overwrite stored history.
  const storeReady = deps.store ? () => true : () => sessionStore !== null;
  const now = deps.now ?? Date.now;
  const heap = deps.memory ?? memoryNow;
  const target = deps.target ?? (() => (typeof window !== 'undefined' ? window : null));
  const lists: { entries: CrashEntry[]; samples: Sample[]; breadcrumbs: Breadcrumb[] } = {
    entries: [],
    samples: [],
    breadcrumbs: [],
  };
  let context: () => CrashContext = () => ({});
  let installedOn: EventTarget | null = null;
  let loaded = false;

  const stamp = () => {
    const ts = now();
    let time = '';
    try {
      time = new Date(ts).toISOString();
    } catch {
      /* an absurd clock still records */
    }
    return { ts, time };
  };

  function push<K extends ListName>(name: K, rec: (typeof lists)[K][number]): void {
    // Never write a list over stored history that was not read yet.
    if (!loaded) load();
    const list = lists[name] as unknown[];
    list.push(rec);
    if (list.length > CRASH_LIMITS[name]) list.splice(0, list.length - CRASH_LIMITS[name]);
    try {
      store().set(CRASH_KEYS[name], list);
    } catch {
      // kept in memory; the next addition writes the whole list again
    }
  }

  function safeContext(): CrashContext {
    try {
      return context() ?? {};
    } catch {
      return {};
    }
  }

  function record(kind: string, fields: Partial<Omit<CrashEntry, 'ts' | 'time' | 'kind'>> = {}): CrashEntry | null {
    try {
      const extra = fields.extra && typeof fields.extra === 'object' ? redactDeep(fields.extra) : undefined;
      const entry: CrashEntry = {
        ...stamp(),
        kind: cut(kind || 'error', 24) || 'error',
        scope: cut(fields.scope, 60),
        message: cut(redactText(cut(fields.message, 4000)), 400),
        stack: cut(redactText(cut(fields.stack, 6000)), 1200),
        nodeId: cut(fields.nodeId, 80),
        boardId: cut(fields.boardId, 80),
        version: cut(fields.version, 40),
        memory: fields.memory !== undefined ? fields.memory : heap(),
      };
      if (extra) entry.extra = extra;
      push('entries', entry);
      return entry;
    } catch {
      return null;
    }
  }

  function sample(fields: Partial<Omit<Sample, 'ts' | 'time'>> & { base64Bytes?: number } = {}): Sample | null {
    try {
      const base64MB = fields.base64MB ?? (fields.base64Bytes !== undefined ? num(fields.base64Bytes) / MiB : 0);
      const s: Sample = {
        ...stamp(),
        memory: fields.memory !== undefined ? fields.memory : heap(),
        boards: num(fields.boards),
        nodes: num(fields.nodes),
        images: num(fields.images),
        base64MB: Math.round(num(base64MB) * 10) / 10,
        localKB: fields.localKB ?? Math.round(storageBytes(browserLocalStorage()) / 1024),
        view: cut(fields.view, 20),
        note: cut(redactText(cut(fields.note, 400)), 80),
      };
      for (const k of ['history', 'maps', 'comp'] as const) {
        const v = fields[k];
        if (v && typeof v === 'object') s[k] = v;
      }
      push('samples', s);
      return s;
    } catch {
      return null;
    }
  }

  function breadcrumb(kind: string, detail?: unknown): Breadcrumb | null {
    try {
      const b: Breadcrumb = { ...stamp(), kind: cut(kind, 40), detail: cut(redactText(cut(detail, 1000)), 200) };
      push('breadcrumbs', b);
      return b;
    } catch {
      return null;
    }
  }

  function onError(ev: Event): void {
    const e = ev as ErrorEvent;
    if (!e.error && !e.message) {
      // A failed image, script or style load: its target is the element.
      const el = ev.target as { tagName?: string; src?: string; href?: string; currentSrc?: string } | null;
      const tag = el && typeof el.tagName === 'string' ? el.tagName.toLowerCase() : 'unknown';
      const src = (el && (el.currentSrc || el.src || el.href)) || '';
      breadcrumb('resource-error', `${tag} ${redactText(cut(src, 2000))}`);
      return;
    }
    const ctx = safeContext();
    const parts = errorParts(e.error);
    record('error', {
      scope: 'window.onerror',
      message: e.message || parts.message || 'unknown error',
      stack: parts.stack,
      version: ctx.version,
      boardId: ctx.boardId,
      nodeId: ctx.nodeId,
      extra: { source: redactText(cut(e.filename, 1000)).slice(0, 200), line: num(e.lineno), col: num(e.colno) },
    });
  }

  function onRejection(ev: Event): void {
    const reason = (ev as PromiseRejectionEvent).reason;
    const parts = errorParts(reason);
    if (CANCELLED.test(`${parts.name} ${parts.message}`)) return;
    const ctx = safeContext();
    record('rejection', {
      scope: 'unhandledrejection',
      message: parts.message || (typeof reason === 'string' && reason) || 'unhandled rejection',
      stack: parts.stack,
      version: ctx.version,
      boardId: ctx.boardId,
      nodeId: ctx.nodeId,
    });
  }

  function readList<K extends ListName>(name: K): (typeof lists)[K] {
    try {
      const v = store().get<unknown>(CRASH_KEYS[name], []);
      return (
        Array.isArray(v) ? v.filter((x) => x && typeof x === 'object').slice(-CRASH_LIMITS[name]) : []
      ) as (typeof lists)[K];
    } catch {
      return [] as unknown as (typeof lists)[K];
    }
  }

  function load(): void {
    if (!storeReady()) return;
    // Entries added before the store was wired follow the stored ones.
    lists.entries = [...readList('entries'), ...lists.entries].slice(-CRASH_LIMITS.entries);
    lists.samples = [...readList('samples'), ...lists.samples].slice(-CRASH_LIMITS.samples);
    lists.breadcrumbs = [...readList('breadcrumbs'), ...lists.breadcrumbs].slice(-CRASH_LIMITS.breadcrumbs);
    loaded = true;
  }

  const ensureLoaded = () => {
    if (!loaded) load();
  };

  function install(ctx?: () => CrashContext): boolean {
    if (ctx) context = ctx;
    if (installedOn) return false;
    const t = target();
    if (t) {
      // Capture phase: failed resource loads do not bubble to the window.
      t.addEventListener('error', onError, true);
      t.addEventListener('unhandledrejection', onRejection);
      installedOn = t;
    }
    load();
    return true;
  }

  function uninstall(): void {
    if (!installedOn) return;
    installedOn.removeEventListener('error', onError, true);
    installedOn.removeEventListener('unhandledrejection', onRejection);
    installedOn = null;
  }

  function clear(): void {
    lists.entries = [];
    lists.samples = [];
    lists.breadcrumbs = [];
    loaded = true;
    for (const k of Object.values(CRASH_KEYS)) {
      try {
        store().remove(k);
      } catch {
        /* nothing more to do */
      }
    }
  }

  function env() {
    const nav = (typeof navigator !== 'undefined' ? navigator : {}) as Partial<Navigator> & { deviceMemory?: number };
    const loc = typeof location !== 'undefined' ? location : null;
    const win = typeof window !== 'undefined' ? window : null;
    return {
      userAgent: cut(nav.userAgent, 300),
      language: cut(nav.language, 20),
      hardwareConcurrency: num(nav.hardwareConcurrency),
      deviceMemoryGB: num(nav.deviceMemory),
      url: cut(redactText(loc?.href ?? ''), 300),
      origin: cut(loc?.origin, 120),
      viewport: win ? `${win.innerWidth}x${win.innerHeight}` : '',
    };
  }

  function report(opts: { version?: string; commit?: string; context?: unknown } = {}) {
    ensureLoaded();
    const ts = now();
    let iso = '';
    try {
      iso = new Date(ts).toISOString();
    } catch {
      /* keep empty */
    }
    // Scrubbed again: secrets configured after an entry was recorded are caught here.
    return redactDeep({
      schemaVersion: 1 as const,
      generatedAt: ts,
      generatedAtISO: iso,
      version: opts.version ?? '',
      commit: opts.commit ?? '',
      env: env(),
      memory: heap(),
      storage: { localBytes: storageBytes(browserLocalStorage()) },
      context: opts.context ?? null,
      counts: { entries: lists.entries.length, samples: lists.samples.length, breadcrumbs: lists.breadcrumbs.length },
      entries: lists.entries.slice(),
      samples: lists.samples.slice(),
      breadcrumbs: lists.breadcrumbs.slice(),
    });
  }

  return {
    install,
    uninstall,
    load,
    clear,
    record,
    sample,
    breadcrumb,
    report,
    entries: () => (ensureLoaded(), lists.entries.slice()),
    samples: () => (ensureLoaded(), lists.samples.slice()),
    breadcrumbs: () => (ensureLoaded(), lists.breadcrumbs.slice()),
    memoryNow: heap,
    keys: CRASH_KEYS,
    limits: CRASH_LIMITS,
  };
}

export type CrashLog = ReturnType<typeof createCrashLog>;

export const QVUCrashLog: CrashLog = Object.freeze(createCrashLog());
