import { describe, expect, it } from 'vitest';
import { NULL_OBJECT_STORE, type ObjectStore } from '../storage/idb';
import { KEEP_MS, LOG_UNAVAILABLE_TOAST, PRUNE_EVERY_MS, createOperationLog } from './opLog';

const DAY = 24 * 3600 * 1000;

function memoryLogStore(withDelete: boolean, init: Record<string, unknown>[] = []) {
  const logs = new Map<string, Record<string, unknown>>(init.map((r) => [String(r.id), r]));
  const writes: string[] = [];
  const store: ObjectStore = {
    ...NULL_OBJECT_STORE,
    logPut: async (r) => {
      writes.push(r.id);
      logs.set(r.id, { ...r });
      return true;
    },
    logAll: async () => [...logs.values()],
  };
  if (withDelete) store.logDel = async (id) => logs.delete(id);
  return { store, logs, writes };
}

function rig(store: ObjectStore, start = 100 * DAY) {
  let now = start;
  const crumbs: string[][] = [];
  const toasts: string[] = [];
  const log = createOperationLog({
    store: () => store,
    breadcrumb: (k, d) => crumbs.push([k, d]),
    toast: (t) => toasts.push(t),
    now: () => now,
  });
  return {
    log,
    crumbs,
    toasts,
    advance: (ms: number) => {
      now += ms;
    },
  };
}

describe('operation log', () => {
  it('needs its store, breadcrumb and toast', () => {
    expect(() => createOperationLog({ store: () => NULL_OBJECT_STORE } as never)).toThrow(
      'QVUOperationLog 缺少注入依赖: breadcrumb',
    );
  });

  it('writes records with defaults and cut detail', async () => {
    const { store, logs } = memoryLogStore(true);
    const { log } = rig(store);
    expect(await log.log('', 'saved', 'd'.repeat(500))).toBe(true);
    const [r] = [...logs.values()];
    expect(r).toMatchObject({ at: 100 * DAY, kind: 'info', msg: 'saved' });
    expect(r.id).toMatch(/^\d+-[0-9a-z]{5}$/);
    expect((r.detail as string).length).toBe(300);
  });

  it('deletes expired records and old tombstones where the store can', async () => {
    const now = 100 * DAY;
    const { store, logs } = memoryLogStore(true, [
      { id: 'old', at: now - KEEP_MS - 1, kind: 'info', msg: 'a' },
      { id: 'tomb', at: 0, _del: true },
      { id: 'fresh', at: now - DAY, kind: 'info', msg: 'b' },
    ]);
    const { log } = rig(store, now);
    await log.log('info', 'new');
    expect([...logs.keys()].filter((k) => k !== 'fresh' && !k.startsWith(String(now)))).toEqual([]);
    expect((await log.entries()).map((e) => e.msg)).toEqual(['b', 'new']);
  });

  it('where it cannot delete, tombstones once and never rewrites them', async () => {
    const now = 100 * DAY;
    const { store, logs, writes } = memoryLogStore(false, [
      { id: 'old', at: now - KEEP_MS - 1, kind: 'info', msg: 'a' },
      { id: 'tomb', at: 0, _del: true },
    ]);
    const { log, advance } = rig(store, now);
    await log.log('info', 'one');
    expect(logs.get('old')).toEqual({ id: 'old', at: 0, _del: true });
    expect(writes.filter((w) => w === 'tomb' || w === 'old')).toEqual(['old']);
    advance(PRUNE_EVERY_MS);
    await log.log('info', 'two');
    expect(writes.filter((w) => w === 'tomb' || w === 'old')).toEqual(['old']);
    expect((await log.entries()).map((e) => e.msg)).toEqual(['one', 'two']);
  });

  it('prunes at most every five minutes', async () => {
    const now = 100 * DAY;
    const { store, logs } = memoryLogStore(true);
    const { log, advance } = rig(store, now);
    await log.log('info', 'first');
    logs.set('late', { id: 'late', at: now - KEEP_MS - 1 });
    advance(PRUNE_EVERY_MS - 1);
    await log.log('info', 'second');
    expect(logs.has('late')).toBe(true);
    advance(1);
    await log.log('info', 'third');
    expect(logs.has('late')).toBe(false);
  });

  it('warns once per session when writing fails', async () => {
    const { log, toasts, crumbs } = rig(NULL_OBJECT_STORE);
    expect(await log.log('info', 'a')).toBe(false);
    expect(await log.log('info', 'b')).toBe(false);
    expect(toasts).toEqual([LOG_UNAVAILABLE_TOAST]);
    expect(crumbs).toEqual([['log-unavailable', 'logPut answered false']]);
  });
});
