/**
 * QVUDesktop: the page's only door to desktop-only features. Subsystems call
 * it unconditionally; without an implementation record every operation
 * answers a harmless fallback, so the web build never branches on the shell.
 */
import { DESKTOP_ONLY } from './bridge';

export interface MarketResult {
  ok: boolean;
  error?: string;
  [k: string]: unknown;
}

export interface DesktopMarket {
  list(): Promise<unknown[]>;
  installed(): Promise<unknown[]>;
  install(entry: unknown): Promise<MarketResult>;
  uninstall(entry: unknown): Promise<MarketResult>;
}

export interface DesktopImpl {
  isDesktopShell(): boolean;
  saveBlob(blob: Blob, name: string): unknown;
  getDownloadDir(): string;
  setDownloadDir(dir: string): void;
  pickDownloadDir(): Promise<string>;
  getSilentSave(): boolean;
  setSilentSave(value: boolean): void;
  getAutoDownload(): boolean;
  setAutoDownload(value: boolean): void;
  openDataDir(): Promise<string>;
  openDataSubpath(rel: string): Promise<string>;
  clipboardReadText(): Promise<string>;
  clipboardReadImage(): Promise<unknown>;
  clipboardWriteImage(blob: Blob): Promise<boolean>;
  market: Partial<DesktopMarket>;
}

let impl: Partial<DesktopImpl> | null = null;

function member<K extends keyof DesktopImpl>(key: K): DesktopImpl[K] | undefined {
  const m = impl?.[key];
  return typeof m === 'function' ? (m.bind(impl) as DesktopImpl[K]) : undefined;
}

function asPromise<T>(run: () => Promise<T>): Promise<T> {
  try {
    return Promise.resolve(run());
  } catch (e) {
    return Promise.reject(e);
  }
}

const unavailable = { ok: false, error: DESKTOP_ONLY } as const;

function marketOp<K extends keyof DesktopMarket>(key: K, fallback: () => Awaited<ReturnType<DesktopMarket[K]>>) {
  return (...args: Parameters<DesktopMarket[K]>): ReturnType<DesktopMarket[K]> => {
    const m = impl?.market?.[key];
    if (typeof m !== 'function') return Promise.resolve(fallback()) as ReturnType<DesktopMarket[K]>;
    return asPromise(() => (m as (...a: unknown[]) => Promise<unknown>).apply(impl!.market, args)) as ReturnType<
      DesktopMarket[K]
    >;
  };
}

let configured = false;

/** Forgets the implementation; for tests only (the page configures once). */
export function resetDesktopForTests(): void {
  impl = null;
  configured = false;
}

export const QVUDesktop = {
  /** Start-up hands the implementation over once; any later call (a page or plugin script) is refused. */
  configure(record: Partial<DesktopImpl> | null): void {
    if (configured) {
      console.warn('[qvu][desktop] 桌面实现已配置，忽略再次配置');
      return;
    }
    configured = true;
    impl = record ?? null;
  },
  ready(): boolean {
    return impl !== null;
  },
  isDesktopShell(): boolean {
    const m = member('isDesktopShell');
    return m ? !!m() : false;
  },
  saveBlob(blob: Blob, name: string): unknown {
    const m = member('saveBlob');
    return m ? m(blob, name) : undefined;
  },
  getDownloadDir(): string {
    const m = member('getDownloadDir');
    return m ? m() : '';
  },
  setDownloadDir(dir: string): void {
    member('setDownloadDir')?.(dir);
  },
  pickDownloadDir(): Promise<string> {
    const m = member('pickDownloadDir');
    return m ? asPromise(m) : Promise.resolve('');
  },
  getSilentSave(): boolean {
    const m = member('getSilentSave');
    return m ? m() : false;
  },
  setSilentSave(value: boolean): void {
    member('setSilentSave')?.(value);
  },
  getAutoDownload(): boolean {
    const m = member('getAutoDownload');
    return m ? m() : false;
  },
  setAutoDownload(value: boolean): void {
    member('setAutoDownload')?.(value);
  },
  openDataDir(): Promise<string> {
    const m = member('openDataDir');
    return m ? asPromise(m) : Promise.reject(new Error(DESKTOP_ONLY));
  },
  openDataSubpath(rel: string): Promise<string> {
    const m = member('openDataSubpath');
    return m ? asPromise(() => m(rel)) : Promise.reject(new Error(DESKTOP_ONLY));
  },
  clipboardReadText(): Promise<string> {
    const m = member('clipboardReadText');
    return m ? asPromise(m) : Promise.resolve('');
  },
  clipboardReadImage(): Promise<unknown> {
    const m = member('clipboardReadImage');
    return m ? asPromise(m) : Promise.resolve(null);
  },
  clipboardWriteImage(blob: Blob): Promise<boolean> {
    const m = member('clipboardWriteImage');
    return m ? asPromise(() => m(blob)) : Promise.resolve(false);
  },
  market: Object.freeze({
    list: marketOp('list', () => []),
    installed: marketOp('installed', () => []),
    install: marketOp('install', () => ({ ...unavailable })),
    uninstall: marketOp('uninstall', () => ({ ...unavailable })),
  }),
};
