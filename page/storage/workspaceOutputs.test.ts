import { describe, expect, it, vi } from 'vitest';
import { QVUStorageLocal } from './local';
import { createMemorySurface } from './memory';
import { createGroupsStore } from './workspaceGroups';
import { createOutputsStore, type OutputEntry } from './workspaceOutputs';

const DAY = 86_400_000;

function rig(entries: Partial<OutputEntry>[] = [], quota = Infinity) {
  const surface = createMemorySurface({ qvu_web_outputs: JSON.stringify(entries) }, quota);
  const objects = new Map<string, unknown>([
    ['out_a', 'A'],
    ['out_b', 'B'],
    ['out_c', 'C'],
    ['other', 'x'],
  ]);
  const objectStore = {
    get: async (k: string) => objects.get(k) ?? null,
    del: async (k: string) => objects.delete(k),
    keys: async () => [...objects.keys()],
  };
  const notify = vi.fn();
  const store = createOutputsStore({
    local: QVUStorageLocal.create({ storage: surface }),
    objectStore,
    locks: null,
    notify,
    now: () => 10 * DAY,
    random: () => 0.5,
  });
  const stored = () => JSON.parse(surface.getItem('qvu_web_outputs') ?? 'null') as OutputEntry[];
  return { store, objects, notify, stored };
}

describe('gallery list', () => {
  const three = [
    { name: 'a', url: 'u', mtime: 1 * DAY, idb: 'out_a' },
    { name: 'b', url: 'u', mtime: 9 * DAY, idb: 'out_b' },
    { name: 'c', url: 'u', mtime: 8 * DAY, idb: 'out_c' },
  ];

  it('lists newest first within retention and fills images', async () => {
    const { store } = rig(three);
    const r = await store.list({ retention: { maxDays: 5 } });
    expect(r.files.map((e) => [e.name, e.data])).toEqual([
      ['b', 'B'],
      ['c', 'C'],
    ]);
    expect((await store.list({ retention: { maxFiles: 1 }, metaOnly: true })).files.map((e) => e.name)).toEqual(['b']);
    expect((await store.list({ limit: 2 })).files).toHaveLength(2);
  });

  it('adds with retention and deletes the images of dropped entries', async () => {
    const { store, stored, objects, notify } = rig(three);
    const r = await store.add([{ url: 'x', width: 4, h: 3 }, { name: 'no-url' }], { retention: { maxFiles: 3 } });
    expect(r.ok).toBe(true);
    expect(r.value).toEqual(['gen_864000000_500000.png']);
    expect(r.removed).toEqual(['a']);
    expect(stored().map((e) => e.name)).toEqual(['c', 'b', 'gen_864000000_500000.png']);
    expect(stored()[2]).toMatchObject({ w: 4, h: 3, mtime: 10 * DAY });
    expect(objects.has('out_a')).toBe(false);
    expect(notify).toHaveBeenCalled();
  });

  it('remove, clear and mutate', async () => {
    const { store, stored, objects } = rig(three);
    await store.remove(['b']);
    expect(stored().map((e) => e.name)).toEqual(['a', 'c']);
    expect(objects.has('out_b')).toBe(false);
    expect((await store.mutate(() => null)).value).toEqual({ changed: false });
    expect((await store.mutate((l) => l.slice(1))).value).toEqual({ changed: true, count: 1 });
    const bad = await store.mutate(() => 'nope' as never);
    expect(bad.error).toMatchObject({
      category: 'validation',
      code: 'mutate-must-return-array',
      message: 'mutate 必须返回数组或 null',
    });
    await store.clear();
    expect(stored()).toEqual([]);
    expect([...objects.keys()]).toEqual(['other']);
  });

  it('a failed list write keeps the images', async () => {
    const { store, objects } = rig(three, 10);
    expect((await store.add([{ url: 'x' }], { retention: { maxFiles: 1 } })).ok).toBe(false);
    expect(objects.has('out_a')).toBe(true);
  });
});

describe('node groups', () => {
  function groups(idbValue: unknown, idbPut = true) {
    const surface = createMemorySurface({ qvu_web_groups: JSON.stringify([{ id: 'g1' }]) });
    const puts: unknown[] = [];
    const idb = {
      kvGet: async () => ({ ok: true, value: idbValue, degraded: false, error: null }),
      kvPut: async (_k: string, v: unknown) => {
        puts.push(v);
        return idbPut
          ? { ok: true, value: true as const, degraded: false, error: null }
          : {
              ok: false,
              value: null,
              degraded: false,
              error: { category: 'unavailable' as const, code: 'x', message: 'x', retryable: false },
            };
      },
    };
    return {
      surface,
      puts,
      make: (migrate?: (r: any) => any) =>
        createGroupsStore({ local: QVUStorageLocal.create({ storage: surface }), idb, migrate }),
    };
  }

  it.each([
    ['the database record', { schemaVersion: 1, groups: [{ id: 'db' }], groupGroups: [] }, 'indexeddb', [{ id: 'db' }]],
    ['the keys when the database has none', null, 'local', [{ id: 'g1' }]],
  ])('reads %s', async (_, value, source, want) => {
    const r = await groups(value).make().read();
    expect(r).toMatchObject({ ok: true, source });
    expect(r.value!.groups).toEqual(want);
  });

  it.each([
    [{ schemaVersion: 9, groups: [] }, 'unsupported'],
    [{ schemaVersion: 1, groups: 'x' }, 'validation'],
  ])('refuses %j', async (value, category) => {
    expect((await groups(value).make().read()).error?.category).toBe(category);
  });

  it('a migrated record is written back; writes degrade to the keys', async () => {
    const g = groups(null, false);
    await g.make((r) => ({ ...r, groups: [...r.groups, { id: 'new' }] })).read();
    expect(g.puts).toHaveLength(1);
    const w = await g.make().write([{ id: 'w' }], []);
    expect(w).toMatchObject({ ok: true, degraded: true });
    expect(JSON.parse(g.surface.getItem('qvu_web_groups')!)).toEqual([{ id: 'w' }]);
  });
});
