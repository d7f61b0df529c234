import { describe, expect, it } from 'vitest';
import { QVUStorageLocal } from './local';
import { createMemorySurface } from './memory';
import { okResult } from './result';
import { createGroupsStore } from './workspaceGroups';

/** A database with its two object stores told apart: images (and what older versions put there) and kv. */
function database(init: { images?: Record<string, unknown>; kv?: Record<string, unknown> } = {}) {
  const images = new Map(Object.entries(init.images ?? {}));
  const kv = new Map(Object.entries(init.kv ?? {}));
  return {
    images,
    kv,
    idb: {
      get: async (k: string) => okResult(images.get(k) ?? null),
      put: async (k: string, v: unknown) => (images.set(k, v), okResult(true as const)),
      kvGet: async (k: string) => okResult(kv.get(k) ?? null),
      kvPut: async (k: string, v: unknown) => (kv.set(k, v), okResult(true as const)),
    },
  };
}

const rec = (id: string) => ({ schemaVersion: 1, groups: [{ id }], groupGroups: [] });
const make = (db: ReturnType<typeof database>) =>
  createGroupsStore({ local: QVUStorageLocal.create({ storage: createMemorySurface() }), idb: db.idb });

describe('the node-group record in the database', () => {
  it('is written to the kv store, never among the images', async () => {
    const db = database();
    expect(await make(db).write([{ id: 'w' }], [])).toMatchObject({ ok: true });
    expect(db.kv.get('groups')).toEqual(rec('w'));
    expect(db.images.size).toBe(0);
  });

  it.each<[string, { images?: Record<string, unknown>; kv?: Record<string, unknown> }, string]>([
    ['the kv record', { kv: { groups: rec('kv') }, images: { groups: rec('old') } }, 'kv'],
    ["an older version's record among the images, when kv has none", { images: { groups: rec('old') } }, 'old'],
  ])('reads %s', async (_, init, want) => {
    const db = database(init);
    const r = await make(db).read();
    expect(r).toMatchObject({ ok: true, source: 'indexeddb' });
    expect(r.value!.groups).toEqual([{ id: want }]);
    // The older record is carried over, and stays where it was.
    expect(db.kv.get('groups')).toEqual(init.kv?.groups ?? rec('old'));
    expect(db.images.get('groups')).toEqual(rec('old'));
  });

  it('a kv store that cannot be read is not written over with the older record', async () => {
    const db = database({ images: { groups: rec('old') } });
    db.idb.kvGet = async () => {
      throw new Error('kv gone');
    };
    const r = await make(db).read();
    expect(r.value!.groups).toEqual([{ id: 'old' }]);
    expect(db.kv.size).toBe(0);
  });
});
