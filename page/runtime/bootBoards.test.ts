import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Board, BoardList } from '../document/model';
import { createBootBoards, createWorkspaceState, PLACEHOLDER_REFUSAL, type BootBoardsDeps } from './bootBoards';

const board = (id: string, n = 1): Board => ({
  id,
  name: id,
  nodes: Array.from({ length: n }, (_, i) => ({ id: `${id}-n${i}`, type: 'text', x: 0, y: 0, data: {} })) as never,
  edges: [],
  groups: [],
});
const list = (...boards: Board[]): BoardList => ({
  schemaVersion: 1,
  workspaces: boards,
  activeId: boards[0].id,
  rev: 7,
});

function setup(over: Partial<BootBoardsDeps> = {}) {
  const workspace = createWorkspaceState();
  const shown: string[] = [];
  const loaded: string[] = [];
  const deps: BootBoardsDeps = {
    workspace,
    readList: () => null,
    normalize: (g) => g as never,
    show: (b) => shown.push(b.id),
    activeHint: () => null,
    viewportOf: () => null,
    onLoaded: (via) => loaded.push(via),
    ...over,
  };
  return { workspace, shown, loaded, boot: createBootBoards(deps) };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('opening the boards at start', () => {
  it('a read slower than 6 s shows a placeholder that may not be saved, then the real list replaces it', async () => {
    let resolve!: (l: BoardList) => void;
    const { workspace, shown, loaded, boot } = setup({
      readList: () =>
        new Promise((r) => {
          resolve = r;
        }),
    });
    void boot.start();
    await vi.advanceTimersByTimeAsync(5999);
    expect(workspace.view().loaded).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(workspace.view()).toMatchObject({
      loaded: true,
      loadedVia: 'fallback',
      fromStorage: false,
      revKnown: false,
      activeId: 'ws_default',
    });
    expect(workspace.guardSave()).toEqual({ ok: false, error: PLACEHOLDER_REFUSAL });
    resolve(list(board('ws_default', 3), board('ws_b')));
    await vi.advanceTimersByTimeAsync(0);
    expect(workspace.view()).toMatchObject({ loadedVia: 'boards', fromStorage: true, revKnown: true });
    expect(workspace.view().list!.workspaces.map((b) => b.nodes.length)).toEqual([3, 1]);
    expect(workspace.guardSave()).toEqual({ ok: true });
    expect(shown).toEqual(['ws_default', 'ws_default']);
    expect(loaded).toEqual(['fallback', 'boards']);
  });

  it('a failed read shows the placeholder and the error at once and retries until it reads', async () => {
    let fails = 2;
    const { workspace, loaded, boot } = setup({
      readList: () => {
        if (fails-- > 0) throw new Error('磁盘忙');
        return list(board('ws_x'));
      },
      retryMs: () => 1000,
    });
    await boot.start();
    expect(workspace.view()).toMatchObject({
      loaded: true,
      loadedVia: 'read-failed',
      fromStorage: false,
      readError: '磁盘忙',
    });
    await vi.advanceTimersByTimeAsync(1000);
    expect(workspace.view().fromStorage).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(workspace.view()).toMatchObject({ loadedVia: 'boards', fromStorage: true, readError: '', activeId: 'ws_x' });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(loaded).toEqual(['read-failed', 'boards']);
  });

  it.each([
    ['the stored active id', 'ws_b', {}, 'ws_b'],
    ["the list's active id when the stored one names no board", 'gone', {}, 'ws_a'],
    ["the list's active id when the stored one names a damaged board", 'ws_d', {}, 'ws_a'],
  ])('opens %s', async (_n, hint, _x, want) => {
    const { workspace, boot } = setup({
      readList: () => ({
        ...list(board('ws_c'), board('ws_a'), board('ws_b'), { ...board('ws_d'), damaged: true }),
        activeId: 'ws_a',
      }),
      activeHint: () => hint,
    });
    await boot.start();
    expect(workspace.view().activeId).toBe(want);
  });

  it('restores a stored viewport only when it has a numeric scale', async () => {
    const views: Record<string, unknown> = { ws_a: { x: 5, y: 6, scale: 0.5 }, ws_b: { x: 1, y: 1, scale: 'big' } };
    for (const [id, want] of [
      ['ws_a', { x: 5, y: 6, scale: 0.5 }],
      ['ws_b', null],
    ] as const) {
      const { workspace, boot } = setup({ readList: () => list(board(id)), viewportOf: (b) => views[b] });
      await boot.start();
      expect(workspace.view().viewport).toEqual(want);
    }
  });

  it('without stored boards, a legacy graph with nodes becomes the first board, else the demonstration board; both may be saved', async () => {
    const legacy = setup({
      readLegacyGraph: () => ({ nodes: board('x', 2).nodes, edges: [] }),
      demoBoard: () => board('ws_demo'),
    });
    await legacy.boot.start();
    expect(legacy.workspace.view()).toMatchObject({ loadedVia: 'legacy', fromStorage: true, activeId: 'ws_default' });
    expect(legacy.workspace.view().list!.workspaces[0].nodes).toHaveLength(2);
    const demo = setup({ readLegacyGraph: () => ({ nodes: [] }), demoBoard: () => board('ws_default', 4) });
    await demo.boot.start();
    expect(demo.workspace.view()).toMatchObject({ loadedVia: 'demo', fromStorage: true });
    expect(demo.workspace.view().list!.workspaces[0].nodes).toHaveLength(4);
  });
});
