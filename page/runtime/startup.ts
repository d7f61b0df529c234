/**
 * The storage and runtime start-up steps, as plain functions the boot order
 * calls in turn: choose the backend, build the storage facades, install the
 * crash log. None of them throws.
 */
import { chooseStorageBackend } from '../storage/backend';
import { storageSession } from '../storage/session';
import { QVUCrashLog, type CrashContext } from './crashLog';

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
