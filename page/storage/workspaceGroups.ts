/**
 * QVUStorageGroups: the node-group library. The database's kv store holds the
 * record when it can; the two keys keep a copy that survives a lost database.
 * Older versions kept the record among the images: it is read from there
 * while kv has none, and carried over.
 */
import { requireDeps } from '../lib/inject';
import type { IndexedDBStore } from './idb';
import { key } from '../lib/keys';
import type { LocalStore } from './local';
import { failResult, okResult, storageError, type StorageResult } from './result';
import { isRec } from '../lib/guards';

export const GROUPS_SCHEMA = 1;
export const GROUPS_CHANNEL = 'qvu_groups_sync';
export const GROUPS_WRITE_FAILED = '节点组保存失败：浏览器本地存储不可用';

export interface GroupsRecord {
  schemaVersion: number;
  groups: unknown[];
  groupGroups: unknown[];
}

export interface GroupsDeps {
  local: Pick<LocalStore, 'get' | 'set'>;
  /** `get` reads what older versions put in the image store. */
  idb: Pick<IndexedDBStore, 'kvGet' | 'kvPut'> & Partial<Pick<IndexedDBStore, 'get'>>;
  groupsKey?: string;
  groupGroupsKey?: string;
  idbKey?: string;
  /** Brings an older record up to date; answers it unchanged when nothing applies. */
  migrate?: (rec: GroupsRecord) => GroupsRecord;
  schemaVersion?: number;
}

export function createGroupsStore(input: GroupsDeps) {
  const deps = requireDeps<GroupsDeps>('QVUStorageGroups', input, ['local', 'idb']);
  const gKey = deps.groupsKey ?? key('qvu_web_groups');
  const ggKey = deps.groupGroupsKey ?? key('qvu_web_groupgroups');
  const idbKey = deps.idbKey ?? 'groups';
  const schema = deps.schemaVersion ?? GROUPS_SCHEMA;

  async function read(): Promise<StorageResult<GroupsRecord>> {
    const fromKv = await deps.idb.kvGet(idbKey).catch(() => null);
    let raw: unknown = fromKv?.ok ? fromKv.value : null;
    // Carried over only when kv answered that it has none: a failed read may hide a newer record.
    let carry = false;
    if (raw == null && deps.idb.get) {
      const old = await deps.idb.get(idbKey).catch(() => null);
      if (old?.ok && old.value != null) {
        raw = old.value;
        carry = fromKv?.ok === true;
      }
    }
    let source: 'indexeddb' | 'local' = 'indexeddb';
    if (raw == null) {
      source = 'local';
      const g = deps.local.get<unknown>(gKey, []);
      const gg = deps.local.get<unknown>(ggKey, []);
      raw = { schemaVersion: schema, groups: g.ok ? g.value : [], groupGroups: gg.ok ? gg.value : [] };
    }
    if (!isRec(raw)) return failResult(storageError('validation', 'groups-invalid', '节点组数据格式无效'), { source });
    if (typeof raw.schemaVersion === 'number' && raw.schemaVersion > schema) {
      return failResult(storageError('unsupported', 'groups-schema-too-new', '节点组数据版本过新'), { source });
    }
    if (
      (raw.groups !== undefined && !Array.isArray(raw.groups)) ||
      (raw.groupGroups !== undefined && !Array.isArray(raw.groupGroups))
    ) {
      return failResult(storageError('validation', 'groups-invalid', '节点组数据格式无效'), { source });
    }
    const rec: GroupsRecord = {
      schemaVersion: typeof raw.schemaVersion === 'number' ? raw.schemaVersion : schema,
      groups: (raw.groups as unknown[]) ?? [],
      groupGroups: (raw.groupGroups as unknown[]) ?? [],
    };
    let out: GroupsRecord;
    try {
      out = deps.migrate ? deps.migrate(rec) : rec;
    } catch {
      out = rec;
    }
    if (out !== rec || carry) await deps.idb.kvPut(idbKey, out).catch(() => null);
    return okResult(out, { source });
  }

  async function write(groups: unknown[], groupGroups: unknown[]): Promise<StorageResult<GroupsRecord>> {
    const rec: GroupsRecord = {
      schemaVersion: GROUPS_SCHEMA,
      groups: Array.isArray(groups) ? groups : [],
      groupGroups: Array.isArray(groupGroups) ? groupGroups : [],
    };
    const idbOk = (await deps.idb.kvPut(idbKey, rec).catch(() => null))?.ok === true;
    const a = deps.local.set(gKey, rec.groups).ok;
    const b = deps.local.set(ggKey, rec.groupGroups).ok;
    if (idbOk) return okResult(rec);
    if (a && b) return okResult(rec, { degraded: true });
    return failResult(storageError('unavailable', 'groups-write-failed', GROUPS_WRITE_FAILED));
  }

  return { read, write };
}

export const QVUStorageGroups = Object.freeze({ create: createGroupsStore, CHANNEL: GROUPS_CHANNEL });
