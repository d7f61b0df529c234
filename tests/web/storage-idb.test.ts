// The browser object stores against real IndexedDB in Chromium.
import { describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { newContext, openApp, type Served, useWebRig } from './fixture';

let served: Served;
let browser: Browser;

useWebRig((s, b) => {
  served = s;
  browser = b;
});

describe('IndexedDB stores', () => {
  it('a database left without stores is rebuilt once, then works', async () => {
    const ctx = await newContext(browser);
    const page = await openApp(ctx, served.url);
    const out = await page.evaluate(async () => {
      // Version 3 with no stores: what an upgrade cut short leaves behind. A database of its own,
      // since the running page opens (and so builds) the real one at start.
      const NAME = 'qvu_web_rebuild_probe';
      await new Promise<void>((resolve, reject) => {
        const req = indexedDB.open(NAME, 3);
        req.onsuccess = () => {
          req.result.close();
          resolve();
        };
        req.onerror = () => reject(req.error);
      });
      let deletes = 0;
      const counting = {
        open: (n: string, v?: number) => indexedDB.open(n, v),
        deleteDatabase: (n: string) => {
          deletes++;
          return indexedDB.deleteDatabase(n);
        },
      };
      const g = globalThis as any;
      const contract = { ...g.QVUStorageContract, indexedDb: { ...g.QVUStorageContract.indexedDb, name: NAME } };
      const store = g.QVUStorageIndexedDB.create({ contract, indexedDB: counting });
      const [h1, h2] = await Promise.all([store.health(), store.health()]);
      const put = await store.put('out_1', 'data:image/png;base64,AA');
      await store.put('out_orig_1', new Blob(['x'], { type: 'image/png' }));
      await store.put('imgblob_1', 'y');
      const list = await store.list('out_');
      const got = await store.get('out_orig_1');
      const kv = await store.kvPut('groups', [{ id: 'g' }]);
      const kvBack = await store.kvGet('groups');
      const missing = await store.get('nope');
      const uncloneable = await store.put('imgblob_f', () => 1);
      store.close();
      const names = await new Promise<string[]>((resolve) => {
        const req = indexedDB.open(NAME);
        req.onsuccess = () => {
          const n = [...req.result.objectStoreNames];
          req.result.close();
          resolve(n);
        };
      });
      return {
        deletes,
        h1,
        h2,
        put,
        list: list.value.sort(),
        blob: got.value instanceof Blob ? got.value.type : null,
        kv: kv.ok,
        kvBack: kvBack.value,
        missing,
        uncloneable,
        names: names.sort(),
      };
    });
    expect(out.deletes).toBe(1);
    expect(out.h1).toEqual({ ok: true, value: { available: true }, degraded: false, error: null });
    expect(out.h2.ok).toBe(true);
    expect(out.put).toEqual({ ok: true, value: true, degraded: false, error: null });
    expect(out.list).toEqual(['out_1', 'out_orig_1']);
    expect(out.blob).toBe('image/png');
    expect(out.kv).toBe(true);
    expect(out.kvBack).toEqual([{ id: 'g' }]);
    expect(out.missing).toMatchObject({ ok: true, value: null });
    expect(out.uncloneable).toMatchObject({
      ok: false,
      value: null,
      degraded: true,
      error: { category: 'unavailable', code: 'DataCloneError', retryable: false },
    });
    expect(out.names).toEqual(['images', 'kv', 'logs']);
    await ctx.close();
  });

  it('the default object store round-trips values, logs and deletes', async () => {
    const ctx = await newContext(browser);
    const page = await openApp(ctx, served.url);
    const out = await page.evaluate(async () => {
      const idb = (globalThis as any).QVUStorageRuntime.indexedDb;
      const blob = new Blob([new Uint8Array([1, 2, 3])], { type: 'image/webp' });
      const put = await idb.put('imgblob_a', blob);
      const back = await idb.get('imgblob_a');
      await idb.put('ref_b', 'data:image/png;base64,AA');
      const all = await idb.imagesAll();
      await idb.logPut({ id: '1-abcde', at: 1, kind: 'info', msg: 'm', detail: '' });
      const logs = await idb.logAll();
      const cleared = await idb.logClear();
      const del = await idb.del('ref_b');
      return {
        put,
        backType: back?.type,
        backSize: back?.size,
        keys: all.map((e: any) => e.key),
        logs: logs.length,
        cleared,
        del,
        after: await idb.keys(),
        noLogId: await idb.logPut({ msg: 'x' }),
      };
    });
    expect(out).toEqual({
      put: true,
      backType: 'image/webp',
      backSize: 3,
      keys: ['imgblob_a', 'ref_b'],
      logs: 1,
      cleared: true,
      del: true,
      after: ['imgblob_a'],
      noLogId: false,
    });
    await ctx.close();
  });

  it('an open store steps aside when another window upgrades the database', async () => {
    const ctx = await newContext(browser);
    const page = await openApp(ctx, served.url);
    const out = await page.evaluate(async () => {
      const g = globalThis as any;
      const fallback = g.QVUStorageFallbackIndexeddb.create({});
      await fallback.put('imgblob_x', 'v');
      let blocked = false;
      const version = await new Promise<number>((resolve, reject) => {
        const req = indexedDB.open('qvu_web', 4);
        req.onblocked = () => {
          blocked = true;
        };
        req.onsuccess = () => {
          const v = req.result.version;
          req.result.close();
          resolve(v);
        };
        req.onerror = () => reject(req.error);
      });
      return { blocked, version };
    });
    expect(out).toEqual({ blocked: false, version: 4 });
    await ctx.close();
  });

  it('without IndexedDB every layer gives its fallback answer', async () => {
    const ctx = await newContext(browser);
    await ctx.addInitScript(() => {
      Object.defineProperty(window, 'indexedDB', { get: () => undefined, configurable: true });
    });
    const page = await openApp(ctx, served.url);
    const out = await page.evaluate(async () => {
      const g = globalThis as any;
      const plain = g.QVUStorageRuntime.indexedDb;
      const fallback = g.QVUStorageFallbackIndexeddb.create({});
      const store = g.QVUStorageIndexedDB.create({});
      return {
        plain: [
          await plain.put('k', 'v'),
          await plain.get('k'),
          await plain.keys(),
          await plain.logAll(),
          await plain.kvGet('groups'),
        ],
        fallback: [await fallback.put('k', 'v'), await fallback.get('k'), await fallback.del('k')],
        health: await store.health(),
        put: await store.put('k', 'v'),
        local: g.QVUStorageRuntime.set('qvu_theme', 'dark') && g.QVUStorageRuntime.get('qvu_theme'),
      };
    });
    expect(out.plain).toEqual([false, null, [], [], null]);
    expect(out.fallback).toEqual([false, null, false]);
    const unavailable = {
      ok: false,
      value: null,
      degraded: true,
      error: { category: 'unavailable', code: 'indexeddb-unavailable', message: 'IndexedDB 不可用', retryable: false },
    };
    expect(out.health).toEqual(unavailable);
    expect(out.put).toEqual(unavailable);
    expect(out.local).toBe('dark');
    await ctx.close();
  });
});
