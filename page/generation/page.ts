/**
 * The page's configuration instance: the record in the key space, and in the
 * desktop build the host's vault for its secrets. `api` and the direct
 * operations other areas use are exported from here.
 */
import { hasHostBridge } from '../platform/bridge';
import { QVUCrashLog } from '../runtime/crashLog';
import { addSecretSource } from '../runtime/redact';
import { LOCAL_KEYS } from '../storage/contract';
import { QVUStorageLocal } from '../storage/local';
import { imagePage } from '../images/page';
import { createApi, type PingModule } from './api';
import { plugPictureStore } from './generate';
import { createConfig, wCfgHasPlaintextKeys, type ConfigRecord } from './config';
import { freshChannelId } from './configShape';
import { QVUDefaultGenModel, newNodeDefaults } from './defaultGen';
import { QVUProviderPing } from './ping';
import {
  modelSupportsQuality,
  pluginServiceList,
  registerPluginService,
  resolveGenService,
  unregisterPluginService,
  type ResolvedService,
} from './resolve';
import { createHostVault, type HostVault } from './vault';
import { generationConcurrency } from './results';
import { setGenSlotLimit } from './scheduler';

let vault: HostVault | null = null;
let diagnosticsReady = false;
let fileNotePending = false;

// Once in the diagnostics, not once per start; before the crash log reads its stored list it
// cannot tell whether an earlier start said so already.
function noteFileStore(): void {
  if (!diagnosticsReady) {
    fileNotePending = true;
    return;
  }
  fileNotePending = false;
  if (!QVUCrashLog.breadcrumbs().some((b) => b.kind === 'secret-store'))
    QVUCrashLog.breadcrumb('secret-store', '系统钥匙串不可用：密钥保存在仅当前用户可读的配置文件中');
}

/** Start-up, once the crash log is installed. */
export function secretStoreDiagnosticsReady(): void {
  diagnosticsReady = true;
  if (fileNotePending) noteFileStore();
}

function desktopVault(): HostVault | null {
  if (!hasHostBridge()) return null;
  vault ??= createHostVault({
    onStore: (kind) => {
      if (kind === 'file') noteFileStore();
    },
  });
  return vault;
}

// Cards show the configuration: they take one record per saved change, not a fresh read per render.
let configRev = 0;
let configCache: { rev: number; cfg: ConfigRecord } | null = null;
const configListeners = new Set<() => void>();
function configChanged(): void {
  configRev++;
  for (const fn of [...configListeners]) fn();
}
export function subscribeConfig(fn: () => void): () => void {
  configListeners.add(fn);
  return () => {
    configListeners.delete(fn);
  };
}
/** The configuration as last saved; the same object until the next save. */
export function configView(): ConfigRecord {
  if (!configCache || configCache.rev !== configRev) configCache = { rev: configRev, cfg: serviceConfig.wRawCfg() };
  return configCache.cfg;
}

if (typeof window !== 'undefined')
  window.addEventListener('storage', (e) => {
    if (!e.key || e.key.endsWith(LOCAL_KEYS.config)) configChanged();
  });

export const serviceConfig = createConfig({
  read: () => QVUStorageLocal.getStore().get(LOCAL_KEYS.config, null),
  write: (rec) => {
    const ok = QVUStorageLocal.getStore().set(LOCAL_KEYS.config, rec);
    if (ok) configChanged();
    return ok;
  },
  get vault() {
    return desktopVault();
  },
});

addSecretSource(() => vault?.values() ?? []);
setGenSlotLimit(() => generationConcurrency(serviceConfig.wRawCfg()));

/** Start-up: loads the vault's keys and moves any plaintext key the stored record still carries into it. */
export async function startServiceConfig(): Promise<void> {
  const v = desktopVault();
  if (!v) return;
  try {
    // A keyring that never answers must not hold the start: the first save loads again.
    await Promise.race([
      v.load(serviceConfig.heldIds()),
      new Promise((_r, reject) => setTimeout(() => reject(new Error('钥匙串无应答')), 8000)),
    ]);
    const r = await serviceConfig.settleVault();
    if (r.moved) console.info('[qvu][config] 已将密钥移入系统钥匙串', r.moved);
  } catch (e) {
    console.warn('[qvu][config] 读取系统钥匙串失败', e instanceof Error ? e.message : '');
  }
}

let outputsOp: ((payload: unknown) => Promise<unknown>) | null = null;
/** The gallery plugs its `outputs` operation into `api`. */
export function plugOutputsOperation(fn: ((payload: unknown) => Promise<unknown>) | null): void {
  outputsOp = fn;
}

// Pictures a service sends as data go once into the image store, content-addressed.
plugPictureStore(async (blob) => {
  const r = await imagePage().blobStore.put(blob);
  return r.ok ? r.key : '';
});

export const api = createApi({
  config: serviceConfig,
  outputs: () => outputsOp,
  ping: () => (globalThis as { QVUProviderPing?: PingModule }).QVUProviderPing ?? QVUProviderPing,
});

export const wRawCfg = (): ConfigRecord => serviceConfig.wRawCfg();

export const QVUServiceConfig = Object.freeze({
  api,
  wRawCfg,
  resolveGenService: (providerId: unknown, keyGroupId: unknown): ResolvedService =>
    resolveGenService(wRawCfg(), providerId, keyGroupId),
  modelSupportsQuality,
  wBackupConfig: (withKeys?: boolean) => serviceConfig.wBackupConfig(withKeys === true),
  wCfgHasPlaintextKeys,
  registerPluginService,
  unregisterPluginService,
  pluginServices: pluginServiceList,
  newNodeDefaults: () => newNodeDefaults(wRawCfg()),
  /** An id for a channel the settings add: never one a channel has or had in this session. */
  newLlmChannelId: () => freshChannelId(wRawCfg().llm.providers.map((c) => c.id)),
  secretStore: (): 'keyring' | 'file' | 'browser' => (vault ? (vault.store() ?? 'keyring') : 'browser'),
  defaults: QVUDefaultGenModel,
});
