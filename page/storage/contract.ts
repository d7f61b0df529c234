/** QVUStorageContract: schema versions, logical key names and the object-store layout. */

export interface IdbContract {
  name: string;
  version: number;
  stores: readonly string[];
  groupsKey?: string;
}

export const DEFAULT_IDB: IdbContract = Object.freeze({
  name: 'qvu_web',
  version: 3,
  stores: Object.freeze(['images', 'logs', 'kv'] as const),
  groupsKey: 'groups',
});

export const LOCAL_KEYS = Object.freeze({
  config: 'qvu_web_cfg',
  prompts: 'qvu_web_prompts',
  groups: 'qvu_web_groups',
  groupGroups: 'qvu_web_groupgroups',
  workspaces: 'qvu_web_workspaces',
  outputs: 'qvu_web_outputs',
} as const);

export type LogicalName = keyof typeof LOCAL_KEYS;

/** The simple `{ok, ...}` answer of page-level save paths. */
function result(ok: unknown, extra?: Record<string, unknown> | null): Record<string, unknown> & { ok: boolean } {
  return { ...(extra ?? {}), ok: Boolean(ok) };
}

export const QVUStorageContract = Object.freeze({
  version: 1,
  schema: Object.freeze({ workspace: 1, canvas: 1, backup: 2, groups: 1 }),
  localKeys: LOCAL_KEYS,
  indexedDb: DEFAULT_IDB,
  result,
});

export type StorageContract = typeof QVUStorageContract;

/** The object-store layout of a contract-like value, or the built-in one. */
export function idbContractOf(contract: unknown): IdbContract {
  const idb =
    contract && typeof contract === 'object' ? (contract as { indexedDb?: Partial<IdbContract> }).indexedDb : undefined;
  if (!idb || typeof idb.name !== 'string' || !idb.name) return DEFAULT_IDB;
  const stores =
    Array.isArray(idb.stores) && idb.stores.every((s) => typeof s === 'string') ? idb.stores : DEFAULT_IDB.stores;
  const version = typeof idb.version === 'number' && idb.version >= 1 ? Math.floor(idb.version) : DEFAULT_IDB.version;
  return {
    name: idb.name,
    version,
    stores,
    groupsKey: typeof idb.groupsKey === 'string' ? idb.groupsKey : DEFAULT_IDB.groupsKey,
  };
}
