/**
 * The storage and runtime start-up steps, as plain functions the boot order
 * calls in turn: choose the backend, build the storage facades, install the
 * crash log. None of them throws.
 */
import { chooseStorageBackend } from '../storage/backend';
import { checkStorageAtStart, type StorageCheck, type StorageCheckDeps } from '../storage/check';
import { storageSession } from '../storage/session';
import { QVUCrashLog, type CrashContext } from './crashLog';
import { createOperationLog, type OpLogDeps } from './opLog';

export async function startStorage(): Promise<void> {
  try {
    await chooseStorageBackend();
  } catch (e) {
    console.error('[qvu][storage] 后端选择失败', e);
  }
  try {
    storageSession();
  } catch (e) {
    console.error('[qvu][storage] 存储初始化失败', e);
  }
}

export function installCrashLog(context: () => CrashContext): void {
  try {
    QVUCrashLog.install(context);
  } catch (e) {
    console.error('[qvu][crash-log] 安装失败', e);
  }
}

export async function startStorageRuntime(opts: { version: string; context?: () => CrashContext }): Promise<void> {
  await startStorage();
  installCrashLog(() => ({ version: opts.version, ...(opts.context?.() ?? {}) }));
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
  return createOperationLog({ store: () => storageSession().objectStore, breadcrumb: (k, d) => QVUCrashLog.breadcrumb(k, d), toast });
}
