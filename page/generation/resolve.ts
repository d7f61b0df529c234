/** Which service, key and addresses a generation request uses; and the services plugins register. */
import { isObj, normalizeEndpointBase, str, trimmed, type Obj } from './configShape';
import { DEFAULT_EDIT_PATH, DEFAULT_GEN_PATH, type ConfigRecord } from './config';

export interface PluginService {
  id: string;
  name: string;
  baseUrl: string;
  kind?: string;
  genPath?: string;
  editPath?: string;
  models?: unknown[];
  keys: { id: 'plugin-key'; value: string }[];
  pluginId?: string;
  [k: string]: unknown;
}

const pluginServices = new Map<string, PluginService>();

export function registerPluginService(rec: unknown): { ok: true } | { ok: false; error: string } {
  if (!isObj(rec) || !trimmed(rec.id) || !trimmed(rec.baseUrl)) return { ok: false, error: '服务缺少 id 或 baseUrl' };
  const id = trimmed(rec.id);
  if (pluginServices.has(id)) return { ok: false, error: '服务 id 已注册：' + id };
  const keys = Array.isArray(rec.keys) ? rec.keys : [];
  const first = isObj(keys[0]) ? str((keys[0] as Obj).value) : '';
  pluginServices.set(id, {
    ...(rec as Obj),
    id,
    name: str(rec.name) || id,
    baseUrl: trimmed(rec.baseUrl),
    keys: [{ id: 'plugin-key', value: first }],
  });
  return { ok: true };
}

export function unregisterPluginService(id: string): boolean {
  return pluginServices.delete(id);
}

export function pluginServiceList(): PluginService[] {
  return [...pluginServices.values()];
}

export interface ResolvedService {
  provider: Obj;
  key: { id: string; name?: string; value: string; [k: string]: unknown };
  baseUrl: string;
  addrs: string[];
  genPath: string;
  editPath: string;
  auth: Obj | null;
}

export const NO_SERVICE = '未配置服务（左侧栏 → 设置）';
export const NO_KEY = '未配置该 Key 分组（设置 → 生图服务）';

/** Main address then backups, normalised, empties and repeats dropped. */
export function addressList(main: unknown, backups: unknown): string[] {
  const all = [main, ...(Array.isArray(backups) ? backups : [])].map(normalizeEndpointBase).filter(Boolean);
  return [...new Set(all)];
}

export function resolveGenService(cfg: ConfigRecord, providerId: unknown, keyGroupId: unknown): ResolvedService {
  const pid = str(providerId);
  const configured = cfg.providers.find((p) => p.id === pid);
  const plugin = configured ? undefined : pluginServices.get(pid);
  const provider: Obj | undefined = configured ?? plugin ?? cfg.providers[0];
  if (!provider) throw new Error(NO_SERVICE);
  const auth = isObj(provider.auth) ? provider.auth : null;
  let key: ResolvedService['key'];
  if (plugin) {
    key = { id: 'plugin-key', value: plugin.keys[0]?.value ?? '' };
  } else {
    const groups = (Array.isArray(provider.keys) ? provider.keys : []).filter(isObj) as ResolvedService['key'][];
    const group = groups.find((k) => k.id === str(keyGroupId)) ?? groups[0];
    // A service that takes no key may have none.
    const keyless = trimmed(auth?.type).toLowerCase() === 'none';
    if (!keyless && (!group || !str(group.value))) throw new Error(NO_KEY);
    key = group ? { ...group, value: str(group.value) } : { id: '', value: '' };
  }
  const addrs = addressList(provider.baseUrl, provider.fallbacks);
  return {
    provider,
    key,
    baseUrl: normalizeEndpointBase(provider.baseUrl),
    addrs,
    genPath: trimmed(provider.genPath) || DEFAULT_GEN_PATH,
    editPath: trimmed(provider.editPath) || DEFAULT_EDIT_PATH,
    auth,
  };
}

export function modelSupportsQuality(provider: unknown, model: unknown): boolean {
  if (!isObj(provider) || !Array.isArray(provider.models)) return false;
  const entry = provider.models.find((m) => isObj(m) && m.name === model);
  return isObj(entry) && entry.supportsQuality === true;
}

/**
 * The service and key group a node names. Nodes store `provider` and
 * `keyGroup`; boards and new-node defaults of earlier builds carry
 * `providerId` / `keyGroupId`, which the panels keep in step when present.
 */
export function nodeServiceIds(data: unknown): { providerId: string; keyGroupId: string } {
  const d = isObj(data) ? data : {};
  return {
    providerId: trimmed(d.providerId) || trimmed(d.provider),
    keyGroupId: trimmed(d.keyGroupId) || trimmed(d.keyGroup),
  };
}
