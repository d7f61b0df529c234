/**
 * The runtime start-up steps the boot order calls in turn: the crash log over
 * the chosen storage backend, the start-up storage check, the operation log.
 * None of them throws.
 */
import { checkStorageAtStart, storageCheckBar, type StorageCheck, type StorageCheckDeps } from '../storage/check';
import { QVUStorageLocal } from '../storage/local';
import '../storage/secrets';
import { storageSession } from '../storage/session';
import { QVUCrashLog, setCrashLogStore, type CrashContext } from '../runtime/crashLog';
import { createOperationLog, type OpLogDeps } from '../runtime/opLog';

export function installCrashLog(context: () => CrashContext): void {
  setCrashLogStore(() => QVUStorageLocal.getStore());
  try {
    QVUCrashLog.install(context);
  } catch (e) {
    console.error('[qvu][crash-log] 安装失败', e);
  }
}

/** The start-up storage check over this session's backend, for the first appearance of the main view. */
export function checkSessionStorage(health?: StorageCheckDeps['health']): Promise<StorageCheck> {
  const s = storageSession();
  return checkStorageAtStart({
    health,
    runtime: {
      rawSet: (k, v) => s.keys.rawSet(k, v),
      rawGet: (k, d) => s.keys.rawGet(k, d),
      remove: (k) => s.keys.remove(k),
      bytes: () => s.local.bytes(),
    },
    fileStore: s.backend === 'file',
  });
}

/** The page's operation-log function over this session's object store. */
export function createSessionLog(toast: OpLogDeps['toast']) {
  return createOperationLog({
    store: () => storageSession().objectStore,
    breadcrumb: (k, d) => QVUCrashLog.breadcrumb(k, d),
    toast,
  });
}

export interface StorageCheckState {
  view(): StorageCheck | null;
  subscribe(listener: () => void): () => void;
  /** Runs the check once; a failed one is logged and shown until the page reloads. */
  run(): Promise<StorageCheck>;
}

export function createStorageCheckState(
  log: (kind: string, msg: string, detail?: unknown) => unknown,
): StorageCheckState {
  let last: StorageCheck | null = null;
  const listeners = new Set<() => void>();
  return {
    view: () => last,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    async run() {
      const r = await checkSessionStorage();
      last = r;
      for (const l of listeners) l();
      if (!r.ok) log('storage', storageCheckBar(r) ?? '存储检查异常', { bytes: r.bytes });
      return r;
    },
  };
}
