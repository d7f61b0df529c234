import { describe, expect, it, vi } from 'vitest';
import type { Board } from '../document/model';
import { QVUStorageLocal } from './local';
import { createMemorySurface } from './memory';
import type { WebStorageSurface } from '../lib/surface';
import {
  PURGED_MAX,
  QUOTA_ERROR,
  WARN_IMAGES_PARTIAL,
  WARN_IMAGES_UNAVAILABLE,
  createWorkspaceStore,
  withCacheRefs,
  type WorkspaceStoreDeps,
} from './workspaceStore';

type Rec = Record<string, any>;
const node = (id: string, data: Rec = {}) => ({ id, type: 'prompt', x: 0, y: 0, data: { text: id, ...data } });
const board = (id: string, nodes = [node(id + '_n')], f: Partial<Board> = {}): Board =>
  ({ id, name: id, nodes, edges: [], groups: [], ...f }) as Board;

function rig(init: Record<string, unknown> = {}, extra: Partial<WorkspaceStoreDeps> = {}, quota = Infinity) {
  const surface = createMemorySurface(
    Object.fromEntries(Object.entries(init).map(([k, v]) => [k, JSON.stringify(v)])),
    quota,
  );
  const writes: string[] = [];
  const spy: WebStorageSurface = {
    ...surface,
    setItem: (k, v) => {
      writes.push(k);
      surface.setItem(k, v);
    },
    getItem: (k) => surface.getItem(k),
    removeItem: (k) => surface.removeItem(k),
    key: (i) => surface.key(i),
    clear: () => surface.clear(),
    get length() {
      return surface.length;
    },
  };
  const events: [string, Rec][] = [];
  const store = createWorkspaceStore({
    keys: QVUStorageLocal.create({ storage: spy }),
    record: (k, f) => events.push([k, f as Rec]),
    ...extra,
  });
  const get = (k: string) => JSON.parse(surface.getItem(k) ?? 'null');
  return { store, surface, writes, events, get };
}

const index = (summaries: Rec[], f: Rec = {}) => ({
  schemaVersion: 1,
  store: 'ws-keys',
  activeId: summaries[0]?.id ?? '',
  rev: 4,
  workspaces: summaries,
  ...f,
});

describe('reading the list', () => {
  it('assembles boards from their keys; category comes from the summary whenever it is text', () => {
    const { store } = rig({
      qvu_web_workspaces: index([
        { id: 'wsa', nodeCount: 1, category: '', starred: true, lastUsed: 3 },
        { id: 'wsb', nodeCount: 0, name: 'B', category: 'K' },
      ]),
      qvu_ws_wsa: { ...board('wsa'), category: 'old', starred: false },
    });
    const r = store.read();
    expect(r.ok && r.list).toMatchObject({ schemaVersion: 1, activeId: 'wsa', rev: 4 });
    const [a, b] = (r as any).list.workspaces;
    expect(a).toMatchObject({ id: 'wsa', category: '', starred: true, lastUsed: 3 });
    expect(a.nodes).toHaveLength(1);
    expect(b).toMatchObject({ id: 'wsb', name: 'B', category: 'K', nodes: [] });
  });

  it('takes only the boards that came back empty from the older full list', () => {
    const { store } = rig({
      qvu_web_workspaces: index([
        { id: 'wsa', nodeCount: 2 },
        { id: 'wsb', nodeCount: 1 },
        { id: 'wsc', nodeCount: 1 },
      ]),
      qvu_ws_wsa: board('wsa', [node('new1'), node('new2')]),
      qvu_web_workspaces_full: { workspaces: [board('wsa', [node('old')]), board('wsb', [node('oldb')])] },
    });
    const r = store.read() as any;
    expect(r.list.workspaces.map((b: Board) => b.nodes.map((n) => n.id))).toEqual([['new1', 'new2'], ['oldb'], []]);
    expect(r.incomplete).toEqual(['wsc']);
  });

  it('converts an older single-record list into per-board keys and keeps the old record', () => {
    const old = { schemaVersion: 1, activeId: 'wsb', workspaces: [board('wsa', []), board('wsb'), board('bad/../id')] };
    const { store, get } = rig({ qvu_web_workspaces: old });
    const r = store.read() as any;
    expect(get('qvu_web_workspaces').store).toBe('ws-keys');
    expect(get('qvu_ws_wsb').nodes).toHaveLength(1);
    expect(get('qvu_web_workspaces_legacy')).toBeTruthy();
    expect(r.list.activeId).toBe('wsb');
    const fresh = r.list.workspaces[2].id;
    expect(fresh).toMatch(/^ws\d+_\d+$/);
    expect(get('qvu_ws_' + fresh).nodes).toHaveLength(1);
  });

  it('tells a storage failure from an empty store and never throws', () => {
    const broken = {
      getItem: () => {
        throw new Error('disk gone');
      },
      setItem: () => {},
      removeItem: () => {},
      key: () => null,
      clear: () => {},
      length: 0,
    } as WebStorageSurface;
    const store = createWorkspaceStore({ keys: QVUStorageLocal.create({ storage: broken }) });
    expect(store.read()).toMatchObject({ ok: false, error: 'disk gone' });
    expect(rig().store.read()).toEqual({ ok: true, list: null, incomplete: [] });
    expect(store.readOrDefault()).toBeNull();
  });

  it('nothing stored: the default list is written and returned', () => {
    const { store, get } = rig();
    expect(store.api()).toMatchObject({
      activeId: 'ws_default',
      rev: 1,
      workspaces: [{ id: 'ws_default', name: '工作台 1' }],
    });
    expect(get('qvu_web_workspaces').workspaces[0].id).toBe('ws_default');
    expect(store.api({ light: true })).toMatchObject({ rev: 1, mark: expect.stringMatching(/^1@./) });
  });
});

describe('full save', () => {
  it('raises the stored revision, skips unchanged boards and sees every kind of change', async () => {
    const { store, writes, get } = rig({ qvu_web_workspaces: index([], { rev: 9 }) });
    const list = [board('wsa'), board('wsb')];
    expect(await store.save({ workspaces: list, activeId: 'wsb' })).toEqual({ ok: true, rev: 10 });
    writes.length = 0;
    const changed = [{ ...list[0], category: 'K' }, list[1]];
    expect(await store.save({ workspaces: changed, activeId: 'wsb' })).toEqual({ ok: true, rev: 11 });
    expect(writes.filter((k) => k.startsWith('qvu_ws_'))).toEqual(['qvu_ws_wsa']);
    expect(get('qvu_web_workspaces')).toMatchObject({ rev: 11, activeId: 'wsb' });
    writes.length = 0;
    const cleared = [
      { ...changed[0], category: '' },
      { ...list[1], groups: [{ id: 'g', name: 'N', memberIds: [] }] },
    ];
    await store.save({ workspaces: cleared, activeId: 'wsb' });
    expect(writes.filter((k) => k.startsWith('qvu_ws_')).sort()).toEqual(['qvu_ws_wsa', 'qvu_ws_wsb']);
    expect((store.read() as any).list.workspaces[0].category).toBe('');
  });

  it('a save by another writer in between makes every board count as changed', async () => {
    const { store, surface, writes } = rig();
    const mine = [board('wsa')];
    await store.save({ workspaces: mine, activeId: 'wsa' });
    const other = createWorkspaceStore({ keys: QVUStorageLocal.create({ storage: surface }) });
    await other.save({ workspaces: [board('wsa', [node('theirs')])], activeId: 'wsa' });
    writes.length = 0;
    await store.save({ workspaces: mine, activeId: 'wsa' });
    expect(writes).toContain('qvu_ws_wsa');
    expect((store.read() as any).list.workspaces[0].nodes[0].id).toBe('wsa_n');
  });

  it('keeps a stored board the payload lacks, unless it was purged', async () => {
    const { store, events, get } = rig({
      qvu_web_workspaces: index([
        { id: 'wsa', nodeCount: 1 },
        { id: 'wsother', nodeCount: 1, name: 'O' },
      ]),
      qvu_ws_wsother: board('wsother'),
    });
    const r = await store.save({ workspaces: [board('wsa')], activeId: 'wsa' });
    expect(r).toMatchObject({ ok: true, rev: 5, kept: ['wsother'] });
    expect(get('qvu_web_workspaces').workspaces.map((s: Rec) => s.id)).toEqual(['wsa', 'wsother']);
    expect(get('qvu_ws_wsother').nodes).toHaveLength(1);
    expect(events[0]).toEqual([
      'index-union-keep',
      { scope: 'workspace-write', message: '索引并集守卫：补回 1 块被漏掉的画板', extra: { kept: ['wsother'] } },
    ]);
    store.intendPurge(['wsother']);
    await store.save({ workspaces: [board('wsa')], activeId: 'wsa' });
    expect(get('qvu_web_workspaces').workspaces.map((s: Rec) => s.id)).toEqual(['wsa']);
    expect(get('qvu_ws_wsother')).toBeNull();
    expect(store.purgeIntent().size).toBe(0);
  });

  it('a save queued before a purge that still lists the board does not bring it back', async () => {
    const { store, get } = rig();
    await store.save({ workspaces: [board('wsa'), board('wsx')], activeId: 'wsa' });
    const before = store.save({ workspaces: [board('wsa', [node('edit')]), board('wsx')], activeId: 'wsa' });
    store.intendPurge(['wsx']);
    const purge = store.save({ workspaces: [board('wsa', [node('edit')])], activeId: 'wsa' });
    expect((await before).ok && (await purge).ok).toBe(true);
    expect(get('qvu_web_workspaces').workspaces.map((s: Rec) => s.id)).toEqual(['wsa']);
    expect(get('qvu_ws_wsx')).toBeNull();
    expect(store.purgeIntent().size).toBe(0);
  });

  it('remembers the newest purged ids within the cap, whichever way the purge is written', async () => {
    const old = Array.from({ length: PURGED_MAX }, (_, i) => `wsold${i}`);
    const { store, get } = rig({
      qvu_web_workspaces: index([{ id: 'wsa' }, { id: 'wsb' }, { id: 'wsc' }], { purged: old }),
      qvu_ws_wsa: board('wsa'),
    });
    await store.changeList({ purge: ['wsb'] });
    expect(get('qvu_web_workspaces').purged).toEqual([...old.slice(1), 'wsb']);
    store.intendPurge(['wsc']);
    await store.save({ workspaces: [board('wsa')], activeId: 'wsa' });
    expect(get('qvu_web_workspaces').purged).toEqual([...old.slice(2), 'wsb', 'wsc']);
  });

  it('runs saves one at a time in arrival order', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => {
      release = r;
    });
    const order: string[] = [];
    const sanitize = vi.fn(async (l: { workspaces: Board[] }) => {
      order.push('start ' + l.workspaces[0].name);
      if (l.workspaces[0].name === 'first') await gate;
      order.push('end ' + l.workspaces[0].name);
      return l;
    });
    const { store } = rig({}, { sanitize });
    const a = store.save({ workspaces: [board('wsa', [], { name: 'first' })], activeId: 'wsa' });
    const b = store.save({ workspaces: [board('wsa', [], { name: 'second' })], activeId: 'wsa' });
    await new Promise((r) => setTimeout(r, 10));
    release();
    expect([(await a) as Rec, (await b) as Rec].map((x) => x.rev)).toEqual([1, 2]);
    expect(order).toEqual(['start first', 'end first', 'start second', 'end second']);
  });

  it('answers the partial-image warning when the sanitiser could not store some images', async () => {
    const { store } = rig({}, { sanitize: async (l) => ({ ...l, __sanitizeFailed: true as const }) });
    expect(await store.save({ workspaces: [board('wsa')], activeId: 'wsa' })).toEqual({
      ok: true,
      warn: WARN_IMAGES_PARTIAL,
      rev: 1,
    });
  });

  it('a full copy that does not fit falls back to the light copy', async () => {
    const big = 'data:image/png;base64,' + 'A'.repeat(6000);
    const markCache = (boards: Board[]) =>
      boards.map((b) => ({ ...b, nodes: b.nodes.map((n) => ({ ...n, data: { ...n.data, url: { __cache: 'c1' } } })) }));
    const { store, get } = rig({}, { markCache }, 4000);
    const r = await store.save({ workspaces: [board('wsa', [node('n', { url: big })])], activeId: 'wsa' });
    expect(r).toEqual({ ok: true, warn: WARN_IMAGES_UNAVAILABLE, rev: 1 });
    expect(get('qvu_ws_wsa').nodes[0].data.url).toEqual({ __cache: 'c1' });
  });

  it('the cache marking reaches big images anywhere in node data and leaves everything else shared', () => {
    const big = 'data:image/png;base64,' + 'B'.repeat(4000);
    const plain = board('wsp', [node('p', { url: 'https://x/y.png', small: 'data:image/png;base64,AA' })]);
    const deep = board('wsd', [node('keep'), node('d', { result: [{ items: [{ data: big, url: 'u' }] }], url: big })]);
    const seen: string[] = [];
    const [p, d] = withCacheRefs([plain, deep], (v, id, field) => {
      seen.push(`${id}.${field}`);
      return { __cache: 'c' + v.length };
    });
    expect(p).toBe(plain);
    expect(d.nodes[0]).toBe(deep.nodes[0]);
    expect(d.nodes[1].data).toMatchObject({
      url: { __cache: 'c4022' },
      result: [{ items: [{ data: { __cache: 'c4022' }, url: 'u' }] }],
    });
    expect(seen.sort()).toEqual(['d.result', 'd.url']);
    expect(deep.nodes[1].data.url).toBe(big);
  });

  it('out of space: repair copies are dropped to make room, then the failure is told', async () => {
    const { store, events, get } = rig({ qvu_web_save_recovery: { x: 'y'.repeat(50) } }, {}, 300);
    const r = await store.save({ workspaces: [board('wsa', [node('n', { text: 'z'.repeat(500) })])], activeId: 'wsa' });
    expect(r.ok).toBe(false);
    expect((r as Rec).error.startsWith(QUOTA_ERROR + '（')).toBe(true);
    expect(get('qvu_web_save_recovery')).toBeNull();
    expect(events.map(([k]) => k)).toContain('save-fail');
  });

  it('refuses to save over an index it could not read', async () => {
    const surface = createMemorySurface({ qvu_web_workspaces: '{not json' });
    const store = createWorkspaceStore({ keys: QVUStorageLocal.create({ storage: surface }) });
    expect((await store.save({ workspaces: [board('wsa')], activeId: 'wsa' })).ok).toBe(false);
    expect(surface.getItem('qvu_web_workspaces')).toBe('{not json');
  });

  it('refreshes the index safety copy after every index write', async () => {
    const { store, get } = rig({ qvu_web_workspaces_legacy: { ancient: true } });
    await store.save({ workspaces: [board('wsa')], activeId: 'wsa' });
    expect(get('qvu_web_workspaces_legacy')).toEqual(get('qvu_web_workspaces'));
    await store.save({ workspaces: [board('wsa'), board('wsb')], activeId: 'wsa' });
    expect(get('qvu_web_workspaces_legacy').rev).toBe(2);
  });

  it('never lets an unsafe id become a key', async () => {
    const { store, surface } = rig();
    await store.save({ workspaces: [board('../../etc'), board('wsok')], activeId: 'wsok' });
    const keys = Array.from({ length: surface.length }, (_, i) => surface.key(i)!);
    expect(keys.some((k) => k.includes('..'))).toBe(false);
    expect((store.read() as any).list.workspaces.map((b: Board) => b.id)).toEqual([
      expect.stringMatching(/^ws\d+_\d+$/),
      'wsok',
    ]);
  });

  it('sweeps images only over a list that read back whole', async () => {
    const sweep = vi.fn(async () => ({ ok: true }));
    const idle: (() => void)[] = [];
    const whenIdle = (fn: () => void) => {
      idle.push(fn);
    };
    const { store, surface } = rig({}, { sweep, whenIdle });
    await store.save({ workspaces: [board('wsa'), board('wsb')], activeId: 'wsa' });
    // Not in the save's own task: once the page is idle.
    expect(sweep).not.toHaveBeenCalled();
    idle.splice(0).forEach((fn) => fn());
    expect(sweep).toHaveBeenCalledTimes(1);
    // A board record that can no longer be read: its images must not look unreferenced.
    const lossy = {
      ...surface,
      getItem: (k: string) => (k === 'qvu_ws_wsb' ? null : surface.getItem(k)),
      setItem: (k: string, v: string) => surface.setItem(k, v),
      removeItem: (k: string) => surface.removeItem(k),
    } as WebStorageSurface;
    const again = createWorkspaceStore({ keys: QVUStorageLocal.create({ storage: lossy }), sweep, whenIdle });
    await again.save({ workspaces: [board('wsa', [node('changed')]), board('wsb')], activeId: 'wsa' });
    idle.splice(0).forEach((fn) => fn());
    expect(sweep).toHaveBeenCalledTimes(1);
  });
});

describe('boards whose id may not become a key', () => {
  const init = () => ({
    qvu_web_workspaces: index(
      [
        { id: 'board-1', name: 'Theirs', nodeCount: 3, starred: true },
        { id: 'wsa', nodeCount: 1 },
        { id: 'ws 2', name: 'Spaced', nodeCount: 2 },
      ],
      { activeId: 'board-1' },
    ),
    qvu_ws_wsa: board('wsa'),
    'qvu_ws_board-1': board('board-1', [node('x'), node('y'), node('z')]),
  });

  it('are listed as damaged, never opened first, and their records and summaries stay through saves', async () => {
    const { store, get, surface } = rig(init());
    const r = store.read() as any;
    expect(r.list.workspaces.map((b: Rec) => [b.id, b.name, b.damaged === true])).toEqual([
      ['board-1', 'Theirs', true],
      ['wsa', 'wsa', false],
      ['ws 2', 'Spaced', true],
    ]);
    expect(r.list.activeId).toBe('wsa');
    expect(r.incomplete).toEqual([]);
    const record = surface.getItem('qvu_ws_board-1');
    // The page saves the list it read: one damaged board moved to the trash, the other without its flag.
    const list = r.list.workspaces.map((b: Rec) =>
      b.id === 'ws 2' ? { ...b, deleted: true } : b.id === 'board-1' ? { ...b, damaged: undefined } : b,
    );
    expect(await store.save({ workspaces: list, activeId: 'wsa' })).toMatchObject({ ok: true });
    expect(get('qvu_web_workspaces').workspaces.map((s: Rec) => [s.id, s.nodeCount, s.deleted])).toEqual([
      ['board-1', 3, false],
      ['wsa', 1, false],
      ['ws 2', 2, true],
    ]);
    // Another window's save that does not list them keeps them too.
    await store.save({ workspaces: [board('wsa', [node('edit')])], activeId: 'wsa' });
    expect(get('qvu_web_workspaces').workspaces.map((s: Rec) => s.id)).toEqual(['wsa', 'board-1', 'ws 2']);
    expect(surface.getItem('qvu_ws_board-1')).toBe(record);
    const keys = Array.from({ length: surface.length }, (_, i) => surface.key(i)!).filter((k) =>
      k.startsWith('qvu_ws_'),
    );
    expect(keys.sort()).toEqual(['qvu_ws_board-1', 'qvu_ws_wsa']);
  });

  it('with every board damaged, an empty board is there to open, and a save stores it beside them', async () => {
    const { store, get } = rig({
      qvu_web_workspaces: index([{ id: 'board-1', nodeCount: 3 }], { activeId: 'board-1' }),
    });
    const list = (store.read() as any).list;
    expect(list.workspaces.map((b: Rec) => [b.id, b.damaged === true])).toEqual([
      ['board-1', true],
      ['ws_default', false],
    ]);
    expect(list.activeId).toBe('ws_default');
    await store.save({ workspaces: list.workspaces, activeId: list.activeId });
    expect(get('qvu_web_workspaces').workspaces.map((s: Rec) => s.id)).toEqual(['board-1', 'ws_default']);
  });

  it('a purge takes a damaged board off the list and leaves its record alone', async () => {
    const { store, get, surface } = rig(init());
    const list = (store.read() as any).list.workspaces.filter((b: Rec) => b.id !== 'board-1');
    store.intendPurge(['board-1']);
    await store.save({ workspaces: list, activeId: 'wsa' });
    expect(get('qvu_web_workspaces').workspaces.map((s: Rec) => s.id)).toEqual(['wsa', 'ws 2']);
    expect(surface.getItem('qvu_ws_board-1')).not.toBeNull();
  });
});

describe('one-board writes', () => {
  it("write only that board, keep the list order and the others' records, and add new boards at the end", async () => {
    const { store, writes, get } = rig({
      qvu_web_workspaces: index([
        { id: 'wsa', name: 'wsa', nodeCount: 1, starred: true },
        { id: 'wsb', name: 'wsb', nodeCount: 1 },
      ]),
      qvu_ws_wsa: board('wsa'),
      qvu_ws_wsb: board('wsb'),
    });
    expect(await store.saveBoard('wsa', { nodes: [node('x'), node('y')] })).toEqual({ ok: true, id: 'wsa', rev: 5 });
    expect(writes.filter((k) => k.startsWith('qvu_ws_'))).toEqual(['qvu_ws_wsa']);
    expect(get('qvu_web_workspaces').workspaces.map((s: Rec) => [s.id, s.nodeCount, s.starred])).toEqual([
      ['wsa', 2, true],
      ['wsb', 1, false],
    ]);
    const added = await store.addBoard({ nodes: [node('z')] }, '恢复的画布');
    expect(added).toMatchObject({ ok: true, rev: 6 });
    expect(get('qvu_web_workspaces').workspaces.map((s: Rec) => s.name)).toEqual(['wsa', 'wsb', '恢复的画布']);
    expect(await store.saveBoard('wsnone', { nodes: [] })).toEqual({ ok: false, error: '画布不存在' });
  });
});
