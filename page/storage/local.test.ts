import { afterEach, describe, expect, it, vi } from 'vitest';
import { attachFileStore, chooseStorageBackend, fileStoreEnabled, type FileStoreLike } from './backend';
import { NULL_OBJECT_STORE, type ObjectStore } from './idb';
import { QVUStorageLocal, copyBrowserKeysOnce, resetSharedStores } from './local';
import { createMemorySurface } from './memory';
import { createStorageRuntime } from './runtime';
import { createLogicalFacade, resetStorageSession, selectObjectStore, storageSession } from './session';
import type { WebStorageSurface } from '../lib/surface';

const throwing = (name: string): WebStorageSurface => {
  const fail = () => {
    throw Object.assign(new Error(name + '!'), { name });
  };
  return {
    getItem: fail,
    setItem: fail,
    removeItem: fail,
    clear: fail,
    key: fail,
    get length(): number {
      return fail();
    },
  };
};

describe('runtime accessors', () => {
  it('reads never throw and fall back to the default', () => {
    const s = createMemorySurface({ empty: '', bad: '{nope', good: '{"a":1}' });
    const rt = createStorageRuntime({ storage: () => s });
    expect(rt.get('empty', 'd')).toBe('d');
    expect(rt.get('bad', 'd')).toBe('d');
    expect(rt.get('missing', 'd')).toBe('d');
    expect(rt.get('good', null)).toEqual({ a: 1 });
    expect(rt.rawGet('missing', 'x')).toBe('x');
    const broken = createStorageRuntime({ storage: () => throwing('SecurityError') });
    expect(broken.get('k', 7)).toBe(7);
    expect(broken.rawGet('k', 'x')).toBe('x');
    expect(broken.bytes()).toBe(0);
  });

  it('writes answer false on a full store, a cycle or no store; remove still succeeds without one', () => {
    const full = createStorageRuntime({ storage: () => createMemorySurface({}, 10) });
    expect(full.set('k', 'a long value past the quota')).toBe(false);
    const cyc: Record<string, unknown> = {};
    cyc.self = cyc;
    const rt = createStorageRuntime({ storage: () => createMemorySurface() });
    expect(rt.set('k', cyc)).toBe(false);
    const none = createStorageRuntime({ storage: () => null });
    expect(none.set('k', 1)).toBe(false);
    expect(none.rawSet('k', 'v')).toBe(false);
    expect(none.remove('k')).toBe(true);
  });

  it('measures two bytes per character of keys and values', () => {
    const rt = createStorageRuntime({ storage: () => createMemorySurface({ ab: 'cde', f: '' }) });
    expect(rt.bytes()).toBe((2 + 3 + 1) * 2);
  });
});

describe('local store results', () => {
  it('get: absent and empty give the default, bad JSON gives invalid-json', () => {
    const store = QVUStorageLocal.create({ storage: createMemorySurface({ e: '', bad: 'x{' }) });
    expect(store.get('missing', 3)).toMatchObject({ ok: true, value: 3 });
    expect(store.get('e', 3)).toMatchObject({ ok: true, value: 3 });
    expect(store.get('bad', 3)).toMatchObject({
      ok: false,
      value: null,
      error: { category: 'validation', code: 'invalid-json', message: '本地存储数据格式无效' },
    });
  });

  it.each([
    [
      'no surface',
      null,
      { category: 'unavailable', code: 'localstorage-unavailable', message: '浏览器本地存储不可用' },
    ],
    ['a full surface', createMemorySurface({}, 4), { category: 'quota', code: 'QuotaExceededError' }],
    ['a refusing surface', throwing('SecurityError'), { category: 'quota', code: 'SecurityError' }],
  ])('set on %s fails degraded', (_n, storage, error) => {
    const r = QVUStorageLocal.create({ storage }).set('key', 'value');
    expect(r).toMatchObject({ ok: false, degraded: true, error });
  });

  it('a read that throws is unavailable and degraded', () => {
    expect(QVUStorageLocal.create({ storage: throwing('SecurityError') }).get('k', 1)).toMatchObject({
      ok: false,
      degraded: true,
      error: { category: 'unavailable', code: 'SecurityError' },
    });
  });

  it('health probes the store and leaves no probe key behind', () => {
    const s = createMemorySurface({ a: 'b' });
    expect(QVUStorageLocal.create({ storage: s }).health()).toMatchObject({ ok: true, value: { ok: true, bytes: 4 } });
    expect(s.getItem('__qvu_storage_health__')).toBeNull();
    expect(QVUStorageLocal.create({ storage: null }).health()).toMatchObject({
      ok: false,
      error: { code: 'localstorage-unavailable' },
    });
  });

  it('friendly collapses results to values and bools', () => {
    const s = createMemorySurface({ bad: '{' });
    const f = QVUStorageLocal.friendly({ storage: s });
    expect(f.get('bad', 'd')).toBe('d');
    expect(f.set('k', [1])).toBe(true);
    expect(f.get('k')).toEqual([1]);
    expect(f.rawSet('r', 5)).toBe(true);
    expect(f.rawGet('r')).toBe('5');
    expect(f.keys().sort()).toEqual(['bad', 'k', 'r']);
    expect(QVUStorageLocal.friendly({ storage: createMemorySurface({}, 1) }).set('k', 'v')).toBe(false);
  });
});

describe('the logical facade', () => {
  it('maps the six main names and returns others unchanged', () => {
    const f = createLogicalFacade(() => createMemorySurface());
    expect(['config', 'prompts', 'groups', 'groupGroups', 'workspaces', 'outputs'].map(f.key)).toEqual([
      'qvu_web_cfg',
      'qvu_web_prompts',
      'qvu_web_groups',
      'qvu_web_groupgroups',
      'qvu_web_workspaces',
      'qvu_web_outputs',
    ]);
    expect(f.key('qvu_theme')).toBe('qvu_theme');
    expect(f.key('toString')).toBe('toString');
  });
});

describe('object store selection', () => {
  it('prefers the runtime store, then the fallback, then the null store', () => {
    const own = { ...NULL_OBJECT_STORE } as ObjectStore;
    const fb = { ...NULL_OBJECT_STORE } as ObjectStore;
    expect(selectObjectStore(createStorageRuntime({ indexedDb: own }), () => fb)).toBe(own);
    expect(selectObjectStore(null, () => fb)).toBe(fb);
    expect(selectObjectStore(null, () => null)).toBe(NULL_OBJECT_STORE);
  });

  it('the null store keeps nothing and never fails a delete', async () => {
    const n = NULL_OBJECT_STORE;
    expect([
      await n.put('k', 'v'),
      await n.get('k'),
      await n.del('k'),
      await n.keys(),
      await n.logAll(),
      await n.logClear(),
    ]).toEqual([false, null, true, [], [], true]);
  });
});

function fakeFileStore(opts: {
  ready: () => Promise<boolean>;
  init?: Record<string, string>;
}): FileStoreLike & { surface: WebStorageSurface } {
  const surface = createMemorySurface(opts.init);
  return {
    surface,
    enabled: () => true,
    ready: opts.ready,
    storage: surface,
    runtime: createStorageRuntime({ storage: () => surface, indexedDb: NULL_OBJECT_STORE }),
    kv: NULL_OBJECT_STORE,
  };
}

describe('backend choice at start', () => {
  afterEach(() => {
    attachFileStore(null);
    resetSharedStores();
    resetStorageSession();
    vi.restoreAllMocks();
  });

  it('without a file store the session runs on browser storage', async () => {
    expect(fileStoreEnabled()).toBe(false);
    expect(await chooseStorageBackend()).toBe('browser');
    expect(storageSession().backend).toBe('browser');
  });

  it('nothing reads storage before the choice, so an early reader cannot bind the session to browser storage', async () => {
    const fs = fakeFileStore({ ready: async () => true });
    attachFileStore(fs);
    expect(() => storageSession()).toThrow('存储后端尚未选定');
    expect(() => QVUStorageLocal.getStore()).toThrow('存储后端尚未选定');
    expect(await chooseStorageBackend()).toBe('file');
    expect(storageSession().runtime).toBe(fs.runtime);
  });

  it('a ready file store carries the session', async () => {
    const fs = fakeFileStore({ ready: async () => true });
    attachFileStore(fs);
    expect(await chooseStorageBackend()).toBe('file');
    const session = storageSession();
    expect(session.runtime).toBe(fs.runtime);
    expect(session.keys.set('qvu_theme', 'dark')).toBe(true);
    expect(fs.surface.getItem('qvu_theme')).toBe('"dark"');
    const shared = QVUStorageLocal.getStore();
    expect(shared).toBe(QVUStorageLocal.getStore());
    expect(shared.get('qvu_theme')).toBe('dark');
    expect(fs.surface.getItem('qvu_local_migrated_v1')).toBe('1');
  });

  it.each([
    [
      'throws',
      async () => {
        throw new Error('disk gone');
      },
    ],
    ['answers false', async () => false],
  ])('a file store whose opening %s is given up for the session', async (_n, ready) => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    attachFileStore(fakeFileStore({ ready }));
    expect(await chooseStorageBackend()).toBe('browser');
    expect(err.mock.calls[0][0]).toBe('[qvu][file-store] 启动装载失败，回退浏览器存储');
    expect(fileStoreEnabled()).toBe(false);
    expect(storageSession().backend).toBe('browser');
  });
});

describe('one-time copy into the file store', () => {
  it('copies qvu keys the file store lacks, once', () => {
    const browser = createMemorySurface({ qvu_theme: 'dark', qvu_web_cfg: '{"old":1}', other: 'x' });
    const file = createMemorySurface({ qvu_web_cfg: '{"new":1}' });
    expect(copyBrowserKeysOnce(file, browser)).toBe(1);
    expect(file.getItem('qvu_theme')).toBe('dark');
    expect(file.getItem('qvu_web_cfg')).toBe('{"new":1}');
    expect(file.getItem('other')).toBeNull();
    expect(file.getItem('qvu_local_migrated_v1')).toBe('1');
    browser.setItem('qvu_tabs_open', '[]');
    expect(copyBrowserKeysOnce(file, browser)).toBe(0);
    expect(file.getItem('qvu_tabs_open')).toBeNull();
  });
});
