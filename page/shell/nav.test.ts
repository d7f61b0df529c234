import { describe, expect, it, vi } from 'vitest';
import { createShellNav, type ShellNavDeps } from './nav';

function rig(over: Partial<ShellNavDeps> = {}, stored: { view?: unknown; tabs?: unknown } = {}) {
  const written: { view: unknown[]; tabs: unknown[] } = { view: [], tabs: [] };
  const world = {
    active: 'ws_a',
    boards: [{ id: 'ws_a' }, { id: 'ws_b' }, { id: 'ws_c' }, { id: 'ws_d', deleted: true }],
  };
  const toast = vi.fn();
  const deps: ShellNavDeps = {
    readView: () => stored.view ?? null,
    writeView: (v) => written.view.push(v),
    readTabs: () => stored.tabs ?? null,
    writeTabs: (t) => written.tabs.push(t),
    boards: () => world.boards,
    activeId: () => world.active,
    switchBoard: async (id) => {
      world.active = id;
      return { ok: true };
    },
    closeBoard: async (id, opts) => {
      if (id === world.active && opts.next) world.active = opts.next;
      return { ok: true };
    },
    toast,
    ...over,
  };
  const nav = createShellNav(deps);
  return { nav, world, written, toast };
}

describe('shell navigation', () => {
  it('starts on the library unless the canvas was shown; stored tabs are filtered and the active board joins', () => {
    const a = rig({}, { view: 'plugins', tabs: '["ws_d","ws_c","ws_x"]' });
    a.nav.start();
    expect(a.nav.state()).toMatchObject({ view: 'home', tabs: ['ws_c', 'ws_a'] });
    expect(a.written).toEqual({ view: [], tabs: [] });
    expect(rig({}, { view: 'canvas' }).nav.state().view).toBe('canvas');
  });

  it('closing the active middle tab shows the tab to its left; the last tab closed shows the library', async () => {
    const { nav, world } = rig({}, { view: 'canvas', tabs: ['ws_a', 'ws_b', 'ws_c'] });
    world.active = 'ws_b';
    nav.start();
    await nav.close('ws_b');
    expect(world.active).toBe('ws_a');
    expect(nav.state()).toMatchObject({ view: 'canvas', tabs: ['ws_a', 'ws_c'] });
    await nav.close('ws_c');
    await nav.close('ws_a');
    expect(nav.state()).toMatchObject({ view: 'home', tabs: [] });
  });

  it('a failed save before closing keeps the tab and shows the error; a cancelled question keeps it silently', async () => {
    for (const [answer, toasts] of [
      [{ ok: false, error: '保存失败：磁盘已满' }, 1],
      [{ ok: false, cancelled: true }, 0],
    ] as const) {
      const { nav, toast } = rig({ closeBoard: async () => answer }, { tabs: ['ws_a', 'ws_b'] });
      nav.start();
      await nav.close('ws_b');
      expect(nav.state().tabs).toEqual(['ws_a', 'ws_b']);
      expect(toast).toHaveBeenCalledTimes(toasts);
    }
  });

  it('a board that cannot be opened gets no tab and the error is shown', async () => {
    const { nav, toast } = rig({ switchBoard: async () => ({ ok: false, error: '画布不存在' }) }, { tabs: ['ws_a'] });
    nav.start();
    await nav.open('ws_b');
    expect(nav.state().tabs).toEqual(['ws_a']);
    expect(toast).toHaveBeenCalledWith('err', '画布不存在');
  });

  it('opening a board adds its tab at the end and shows the canvas; a board sent to the bin loses its tab', async () => {
    const { nav, world } = rig({}, { tabs: ['ws_a'] });
    nav.start();
    await nav.open('ws_c');
    expect(nav.state()).toMatchObject({ view: 'canvas', tabs: ['ws_a', 'ws_c'] });
    expect(world.active).toBe('ws_c');
    await nav.forget('ws_c');
    expect(nav.state().tabs).toEqual(['ws_a']);
    expect(world.active).toBe('ws_a');
  });
});
