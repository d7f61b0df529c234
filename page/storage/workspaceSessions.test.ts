import { describe, expect, it, vi } from 'vitest';
import type { Board } from '../document/model';
import { createReloadGuard } from './workspaceLoads';
import { KEEP_ONE, createWorkspacePurge, type PurgeDeps } from './workspacePurge';
import { createSessionsStore } from './workspaceSessions';

const make = (id: string) => ({
  id,
  nodes: [] as unknown,
  edges: [] as unknown,
  groups: [] as unknown,
  dirty: false,
  history: { stack: [] as unknown[], idx: -1 },
});

describe('sessions', () => {
  it('keeps five, pushes out the least recent, never the active one', () => {
    const onEvict = vi.fn();
    const s = createSessionsStore({ makeSession: make, onEvict });
    for (const id of ['a', 'b', 'c', 'd', 'e']) s.open(id);
    s.touch('a');
    s.open('f');
    expect(onEvict).toHaveBeenCalledWith('b', expect.objectContaining({ id: 'b' }));
    expect(s.lruIds()).toEqual(['c', 'd', 'e', 'a', 'f']);
    expect(s.getActiveId()).toBe('f');
    s.setActive('c');
    s.ensure('g');
    expect(s.evict()).toEqual([]);
    expect(s.size()).toBe(6);
  });

  it('a session keeps its history while it stays open; seeds only new sessions', () => {
    const s = createSessionsStore({ makeSession: make });
    const a = s.open('a', { nodes: ['n1'] });
    a.history.stack.push('step');
    s.open('b');
    expect(s.open('a', { nodes: ['other'] })).toBe(a);
    expect(a.nodes).toEqual(['n1']);
    expect(s.get('a')!.history.stack).toEqual(['step']);
  });

  it('a failing eviction hook is logged and the session still goes', () => {
    const log = vi.fn();
    const s = createSessionsStore({
      makeSession: make,
      onEvict: () => {
        throw new Error('x');
      },
      log,
      max: 1,
    });
    s.open('a');
    s.open('b');
    expect(log).toHaveBeenCalledWith('sessions-evict-failed', 'a');
    expect(s.ids()).toEqual(['b']);
  });

  it('drop, dirty and clean', () => {
    const s = createSessionsStore({ makeSession: make });
    s.open('a').dirty = true;
    s.ensure('b').dirty = true;
    expect(s.dirtyIds()).toEqual(['a', 'b']);
    s.markAllClean();
    expect(s.dirtyIds()).toEqual([]);
    s.drop('a');
    expect(s.getActiveId()).toBe('');
    expect(s.has('a')).toBe(false);
  });
});

describe('purge', () => {
  const b = (id: string, deleted = false) => ({ id, name: id, nodes: [], edges: [], groups: [], deleted }) as Board;
  function rig(list: Board[], activeId = list[0].id) {
    const state = { list, activeId };
    const calls: string[] = [];
    const intent = new Set<string>();
    const deps: PurgeDeps = {
      list: () => state.list,
      activeId: () => state.activeId,
      tabs: { close: (id) => calls.push('close ' + id), open: (id) => calls.push('open ' + id) },
      sessions: { drop: (id) => calls.push('session ' + id) },
      loadedBoards: { drop: (id) => calls.push('loaded ' + id) },
      purgeIntent: intent,
      setList: (l) => {
        state.list = l;
      },
      persist: (l, a) => calls.push(`persist ${l.map((x) => x.id).join(',')} ${a}`),
      toast: (t, type) => calls.push(`toast ${type} ${t}`),
      activate: (id) => {
        state.activeId = id;
        calls.push('activate ' + id);
      },
      loadBoard: (id) => calls.push('load ' + id),
    };
    return { purge: createWorkspacePurge(deps), state, calls, intent };
  }

  it('purging the active board moves to the first board not in the trash', () => {
    const { purge, state, calls, intent } = rig([b('ws1'), b('ws2', true), b('ws3')]);
    expect(purge.purgeWs('ws1')).toEqual({ ok: true, purged: ['ws1'], activeId: 'ws3' });
    expect(state.list.map((x) => x.id)).toEqual(['ws2', 'ws3']);
    expect([...intent]).toEqual(['ws1']);
    expect(calls).toEqual([
      'close ws1',
      'session ws1',
      'loaded ws1',
      'activate ws3',
      'open ws3',
      'load ws3',
      'persist ws2,ws3 ws3',
    ]);
  });

  it.each([
    ['the last board', [b('ws1')], 'ws1'],
    ['the last board outside the trash', [b('ws1'), b('ws2', true)], 'ws1'],
  ])('refuses to purge %s', (_, list, id) => {
    const { purge, calls, intent } = rig(list);
    expect(purge.purgeWs(id)).toEqual({ ok: false, error: KEEP_ONE });
    expect(calls).toEqual([`toast err ${KEEP_ONE}`]);
    expect(intent.size).toBe(0);
  });

  it('emptying the trash purges every deleted board; with nothing else left it is refused', () => {
    const { purge, state, intent } = rig([b('ws1'), b('ws2', true), b('ws3', true)]);
    expect(purge.emptyTrash()).toMatchObject({ ok: true, purged: ['ws2', 'ws3'], activeId: 'ws1' });
    expect(state.list.map((x) => x.id)).toEqual(['ws1']);
    expect([...intent]).toEqual(['ws2', 'ws3']);
    expect(rig([b('ws1', true)]).purge.emptyTrash().ok).toBe(false);
  });
});

describe('reload guard', () => {
  it('fires once at the seventh load within a minute; the window restarts after it', () => {
    let t = 0;
    const record = vi.fn();
    const g = createReloadGuard({ now: () => t, record });
    for (let i = 0; i < 6; i++) {
      g.boardLoaded('wsa');
      t += 9000;
    }
    t = 60_001;
    expect(g.boardLoaded('wsa')).toBe(false);
    for (let i = 0; i < 5; i++) g.boardLoaded('wsa');
    expect(g.isSyncPaused()).toBe(false);
    expect(g.boardLoaded('wsa')).toBe(true);
    expect(g.boardLoaded('wsa')).toBe(false);
    expect(g.isSyncPaused()).toBe(true);
    expect(record).toHaveBeenCalledTimes(1);
    expect(record).toHaveBeenCalledWith('sync-loop', {
      scope: 'board-load',
      message: '同一画板 60 秒内被加载 7 次，已暂停自动同步',
      boardId: 'wsa',
      extra: { loads: 7 },
    });
  });
});
