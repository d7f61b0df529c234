import { describe, expect, it, vi } from 'vitest';
import type { Board } from '../document/model';
import { QVUStorageLocal } from './local';
import { createMemorySurface } from './memory';
import { createWorkspaceStore, revisionMark } from './workspaceStore';

const node = (id: string, text = id) => ({ id, type: 'prompt', x: 0, y: 0, data: { text } });
const board = (id: string, text: string): Board =>
  ({ id, name: id, nodes: [node(id + '_n', text)], edges: [], groups: [] }) as Board;

function rig(quota = Infinity) {
  const surface = createMemorySurface({}, quota);
  const own: number[] = [];
  const store = createWorkspaceStore({
    keys: QVUStorageLocal.create({ storage: surface }),
    onOwnRev: (r) => own.push(r),
  });
  const get = (k: string) => JSON.parse(surface.getItem(k) ?? 'null');
  return { store, surface, own, get };
}

describe('revision marks', () => {
  it('two windows storing the same revision number at once are told apart; an old index has the number alone', async () => {
    const surface = createMemorySurface();
    const marks: string[][] = [[], []];
    const [one, two] = [0, 1].map((i) =>
      createWorkspaceStore({
        keys: QVUStorageLocal.create({ storage: surface }),
        onOwnRev: (_r, m) => marks[i].push(m),
      }),
    );
    // Both read revision 1 before either write lands, as windows in separate processes do.
    await one.save({ workspaces: [board('wsa', 'a')], activeId: 'wsa' });
    const before = surface.getItem('qvu_web_workspaces');
    await one.save({ workspaces: [board('wsa', 'from one')], activeId: 'wsa' });
    surface.setItem('qvu_web_workspaces', before!);
    await two.save({ workspaces: [board('wsa', 'a'), board('wsb', 'from two')], activeId: 'wsb' });
    expect(marks[0][1]).toMatch(/^2@/);
    expect(marks[1][0]).toMatch(/^2@/);
    expect(marks[1][0]).not.toBe(marks[0][1]);
    expect(one.api({ light: true })).toMatchObject({ rev: 2, mark: marks[1][0] });
    expect(revisionMark({ rev: 7 })).toBe('7');
  });
});

describe('the leave-page write', () => {
  it('writes at once with the next revision and keeps boards another writer listed', async () => {
    const r = rig();
    await r.store.save({ workspaces: [board('wsa', 'one'), board('wsb', 'b')], activeId: 'wsa' });
    const answer = r.store.saveSync({ workspaces: [board('wsa', 'two')], activeId: 'wsa' });
    expect(answer).toEqual({ ok: true, rev: 2 });
    expect(r.own).toEqual([1, 2]);
    expect(r.get('qvu_ws_wsa').nodes[0].data.text).toBe('two');
    expect(r.get('qvu_web_workspaces').workspaces.map((s: { id: string }) => s.id)).toEqual(['wsa', 'wsb']);
  });

  it('a later save of the graph written before it is not skipped as already written', async () => {
    const r = rig();
    await r.store.save({ workspaces: [board('wsa', 'one')], activeId: 'wsa' });
    r.store.saveSync({ workspaces: [board('wsa', 'two')], activeId: 'wsa' });
    await r.store.save({ workspaces: [board('wsa', 'one')], activeId: 'wsa' });
    expect(r.get('qvu_ws_wsa').nodes[0].data.text).toBe('one');
  });

  it('a full storage answers a failure', () => {
    const r = rig(200);
    const answer = r.store.saveSync({ workspaces: [board('wsa', 'x'.repeat(500))], activeId: 'wsa' });
    expect(answer.ok).toBe(false);
  });
});

describe('another window saving while a full save waits for its images', () => {
  it("keeps the other window's new board and raises the revision past its save", async () => {
    const surface = createMemorySurface();
    let release!: () => void;
    const gate = new Promise<void>((r) => {
      release = r;
    });
    let waiting = false;
    const one = createWorkspaceStore({
      keys: QVUStorageLocal.create({ storage: surface }),
      sanitize: async (l) => {
        waiting = true;
        await gate;
        return l;
      },
    });
    const two = createWorkspaceStore({ keys: QVUStorageLocal.create({ storage: surface }) });
    const get = (k: string) => JSON.parse(surface.getItem(k) ?? 'null');
    await two.save({ workspaces: [board('wsa', 'a')], activeId: 'wsa' });
    const pending = one.save({ workspaces: [board('wsa', 'from one')], activeId: 'wsa' });
    await vi.waitFor(() => expect(waiting).toBe(true));
    const theirs = await two.save({ workspaces: [board('wsa', 'a'), board('wsb', 'new in two')], activeId: 'wsb' });
    release();
    const mine = await pending;
    expect(mine).toMatchObject({ ok: true, kept: ['wsb'] });
    expect(mine.ok && theirs.ok && mine.rev > theirs.rev).toBe(true);
    const idx = get('qvu_web_workspaces');
    expect(idx.rev).toBe(mine.ok && mine.rev);
    expect(idx.workspaces.map((s: { id: string }) => s.id)).toEqual(['wsa', 'wsb']);
    expect(get('qvu_ws_wsb').nodes[0].data.text).toBe('new in two');
    expect(get('qvu_ws_wsa').nodes[0].data.text).toBe('from one');
  });
});

describe('a board purged in another window', () => {
  // The other window still lists the purged board, and a board it made since that was never stored.
  const stale = [board('wsa', 'edited in two'), board('wsx', 'purged in one'), board('wsn', 'new in two')];
  it.each([
    ['a full save', (s: ReturnType<typeof createWorkspaceStore>) => s.save({ workspaces: stale, activeId: 'wsx' })],
    [
      'the leave-page write',
      (s: ReturnType<typeof createWorkspaceStore>) => s.saveSync({ workspaces: stale, activeId: 'wsx' }),
    ],
  ])('stays gone after %s of a window that still lists it; its new board is kept', async (_, write) => {
    const surface = createMemorySurface();
    const [one, two] = [0, 1].map(() => createWorkspaceStore({ keys: QVUStorageLocal.create({ storage: surface }) }));
    const get = (k: string) => JSON.parse(surface.getItem(k) ?? 'null');
    await one.save({ workspaces: [board('wsa', 'a'), board('wsx', 'x')], activeId: 'wsa' });
    one.intendPurge(['wsx']);
    expect(await one.changeList({ purge: ['wsx'], activeId: 'wsa' })).toMatchObject({ ok: true, ids: ['wsa'] });
    const answer = await write(two);
    expect(answer).toMatchObject({ ok: true, dropped: ['wsx'] });
    for (const k of ['qvu_web_workspaces', 'qvu_web_workspaces_legacy'])
      expect(get(k).workspaces.map((s: { id: string }) => s.id)).toEqual(['wsa', 'wsn']);
    expect(get('qvu_web_workspaces')).toMatchObject({ activeId: 'wsa', purged: ['wsx'] });
    expect(surface.getItem('qvu_ws_wsx')).toBeNull();
    expect(get('qvu_ws_wsn').nodes[0].data.text).toBe('new in two');
    // Later writes of either window carry the record forward.
    await one.saveBoard('wsa', { nodes: [], edges: [], groups: [] });
    expect(get('qvu_web_workspaces').purged).toEqual(['wsx']);
    // A restore brings it back on purpose.
    const back = await one.save({
      workspaces: [board('wsa', 'a'), board('wsx', 'restored')],
      activeId: 'wsx',
      revive: ['wsx'],
    });
    expect(back).toMatchObject({ ok: true });
    expect(back).not.toHaveProperty('dropped');
    expect(get('qvu_web_workspaces')).toMatchObject({
      activeId: 'wsx',
      workspaces: [{ id: 'wsa' }, { id: 'wsx' }, { id: 'wsn' }],
    });
    expect(get('qvu_web_workspaces')).not.toHaveProperty('purged');
    expect(get('qvu_ws_wsx').nodes[0].data.text).toBe('restored');
  });
});
