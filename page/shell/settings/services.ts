/** Editing operations of the image-service page, on draft services; each returns a new value. */
import { str } from '../../generation/configShape';
import { DEFAULT_EDIT_PATH, DEFAULT_GEN_PATH } from '../../generation/config';
import type { PingResult } from '../../generation/ping';
import type { DraftModel, DraftService } from './draft';

export function newService(uid: (prefix: string) => string): DraftService {
  return {
    id: uid('p'),
    name: '新服务',
    baseUrl: '',
    fallbacks: [],
    genPath: DEFAULT_GEN_PATH,
    editPath: DEFAULT_EDIT_PATH,
    keys: [{ id: uid('k'), name: 'Key 分组', source: 'literal', value: '', masked: '' }],
    models: [],
    layerModels: [],
  };
}

export const moveToFront = <T>(list: readonly T[], i: number): T[] =>
  i <= 0 || i >= list.length ? [...list] : [list[i], ...list.slice(0, i), ...list.slice(i + 1)];

/** All addresses, main first. */
export const addressesOf = (p: DraftService): string[] => [p.baseUrl, ...p.fallbacks];

function withAddresses(p: DraftService, all: string[]): DraftService {
  return { ...p, baseUrl: all[0] ?? '', fallbacks: all.slice(1) };
}

/** Deleting the main address promotes the first backup. */
export const removeAddress = (p: DraftService, i: number): DraftService =>
  withAddresses(
    p,
    addressesOf(p).filter((_, j) => j !== i),
  );

export const setAddress = (p: DraftService, i: number, v: string): DraftService =>
  withAddresses(
    p,
    addressesOf(p).map((a, j) => (j === i ? v : a)),
  );

/** The chosen address becomes main; the others keep their order as backups. */
export function makeMain(p: DraftService, url: string): DraftService {
  const all = addressesOf(p);
  const i = all.findIndex((a) => a.trim() === url.trim());
  return i < 0 ? p : withAddresses(p, moveToFront(all, i));
}

/** Added unless empty or present already in any letter case. */
export function addModel(models: readonly DraftModel[], name: string): DraftModel[] | null {
  const n = name.trim();
  if (!n || models.some((m) => m.name.toLowerCase() === n.toLowerCase())) return null;
  return [...models, { name: n, visible: true, source: 'custom' }];
}

/** Names fetched from the service join the list as visible custom models; the present ones stay as they are. */
export function mergeFetched(models: readonly DraftModel[], names: readonly string[]): DraftModel[] {
  let out = [...models];
  for (const n of names) out = addModel(out, n) ?? out;
  return out;
}

export const sortPing = (rs: readonly PingResult[]): PingResult[] => [...rs].sort((a, b) => a.ms - b.ms);

export function pingRowText(r: PingResult, first: boolean): string {
  if (!r.ok) return '✗ 失败';
  return (first ? '最快 ' : '') + r.ms + 'ms';
}

export function pingRowTip(r: PingResult): string {
  if (r.cors === false) return '该服务未开放跨域读状态码，此耗时是连通性估算';
  return r.status ? 'HTTP ' + r.status : str(r.error);
}

/** The line under the results: the CORS note, or the first error when every address failed. */
export function pingSummary(rs: readonly PingResult[]): string {
  if (!rs.length) return '';
  if (rs.every((r) => !r.ok)) return '全部失败 · ' + str(rs[0].error);
  if (rs.some((r) => r.ok && r.cors === false))
    return '有地址未开放跨域读状态码：显示的耗时是「连得上」的估算值，按它排序选最快即可，不影响生图。';
  return '';
}

/** Where this build keeps keys, for the page's hint. */
export function keyStoreText(store: 'keyring' | 'file' | 'browser'): string {
  if (store === 'keyring') return '系统钥匙串';
  if (store === 'file') return '仅当前用户可读的本地配置文件（系统钥匙串不可用）';
  return '本浏览器的本地存储（localStorage）';
}

/** Extra headers text: one "name: value" per line; lines without a name before ":" are dropped. */
export function parseHeaders(text: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const line of text.split('\n')) {
    const i = line.indexOf(':');
    if (i < 1) continue;
    const name = line.slice(0, i).trim();
    if (name) out[name] = line.slice(i + 1).trim();
  }
  return out;
}

export const headersText = (h: unknown): string =>
  h && typeof h === 'object'
    ? Object.entries(h as Record<string, unknown>)
        .map(([k, v]) => k + ': ' + str(v))
        .join('\n')
    : '';

/** Enabled nodes of a kind on the board whose chosen model is `name`. */
export function modelUsage(
  nodes: readonly { type?: unknown; enabled?: unknown; data?: unknown }[],
  name: string,
  kind: 'gen' | 'layer',
): number {
  return nodes.filter(
    (n) =>
      n.type === kind &&
      n.enabled !== false &&
      !!n.data &&
      typeof n.data === 'object' &&
      (n.data as { model?: unknown }).model === name,
  ).length;
}

/** The question before a model is deleted, with the count of nodes that use it. */
export function deleteModelQuestion(name: string, used: number, layer = false): string {
  if (layer)
    return used > 0
      ? `该模型正在被 ${used} 个分层节点使用。删除后这些节点会显示模型不可用。\n\n确定删除「${name}」吗？`
      : `确定删除分层模型「${name}」吗？`;
  return used > 0
    ? `该模型正在被 ${used} 个生图节点使用。删除后这些节点将显示模型不可用，需要重新选择。\n\n确定删除「${name}」吗？`
    : `确定删除模型「${name}」吗？`;
}
