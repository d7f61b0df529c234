import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeCanvasSession, type CanvasSession } from '../document/board';
import { createCanvasFacade } from '../document/facade';
import type { HistorySnapshot } from '../document/history';
import { createHistoryCommands, type HistoryCommandsDeps } from './historyCommands';
import type { CanvasNode } from '../document/model';
import { create } from '../document/store';

const BIG = 'data:image/png;base64,' + 'B'.repeat(4000);
const prompt = (id: string, text: string): CanvasNode => ({ id, type: 'prompt', x: 0, y: 0, data: { text } });

function rig(nodes: CanvasNode[], extra: Partial<HistoryCommandsDeps> = {}) {
  const save = vi.fn();
  const store = create({ nodes });
  const facade = createCanvasFacade(store, { saveDebounced: save });
  const sessions: Record<string, CanvasSession> = { ws_a: makeCanvasSession('ws_a') };
  let current = sessions.ws_a;
  const clearSelection = vi.fn();
  const recordEvent = vi.fn();
  const swallow = vi.fn();
  const cmds = createHistoryCommands({
    facade,
    session: () => current,
    clearSelection,
    recordEvent,
    swallow,
    ...extra,
  });
  cmds.openBoard(current);
  /** Opens another board the way the board switch does: graph swapped without a save. */
  const open = (id: string, graph: CanvasNode[]) => {
    current.nodes = facade.snapshot().nodes;
    current = sessions[id] ??= makeCanvasSession(id);
    facade.replace(graph, [], [], { persist: false });
    cmds.openBoard(current);
  };
  const text = (id = 'p') => facade.snapshot().nodes.find((n) => n.id === id)?.data.text;
  return {
    store,
    facade,
    cmds,
    save,
    clearSelection,
    recordEvent,
    swallow,
    sessions,
    open,
    text,
    session: () => current,
  };
}

describe('history commands', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('undo steps are counted by what their nodes hold: a 7 M-character text weighs on every step that has it', () => {
    const r = rig([prompt('big', 'x'.repeat(7_000_000)), prompt('p', '0')]);
    for (let i = 1; i <= 12; i++) {
      r.cmds.pushHistory();
      r.cmds.updateNode('p', { text: String(i) }, { edit: true });
    }
    // 60 M characters hold eight such steps at most; each small edit alone would have kept all twelve.
    const kept = r.session().history!.stack.length;
    expect(kept).toBeGreaterThanOrEqual(3);
    expect(kept).toBeLessThanOrEqual(8);
    // The big text gone, later steps weigh next to nothing and are all kept.
    r.cmds.updateNode('big', { text: 'y' }, { edit: true });
    for (let i = 0; i < 12; i++) {
      r.cmds.pushHistory();
      r.cmds.updateNode('p', { text: 'z' + i }, { edit: true });
    }
    expect(r.session().history!.stack.length).toBeGreaterThanOrEqual(12);
  });

  it('typing for 3 s then pausing is one undo step back to the text before the first keystroke', () => {
    const { cmds, text, save, clearSelection } = rig([prompt('p', 'cat')]);
    for (let t = 0; t < 3000; t += 100) {
      cmds.updateNode('p', { text: text() + 's' });
      vi.advanceTimersByTime(100);
    }
    vi.advanceTimersByTime(800);
    const typed = text();
    expect(typed).toBe('cat' + 's'.repeat(30));
    save.mockClear();
    expect(cmds.undo()).toBe(true);
    expect(text()).toBe('cat');
    expect(save).toHaveBeenCalled();
    expect(clearSelection).toHaveBeenCalled();
    expect(cmds.undo()).toBe(false);
    expect(cmds.redo()).toBe(true);
    expect(text()).toBe(typed);
  });

  it.each([
    { patch: { text: 'x' }, recorded: true },
    { patch: { bg: 'cyan' }, recorded: true },
    { patch: { model: 'm2', sizeMode: 'free' }, recorded: true },
    { patch: { enabled: false }, recorded: false },
    { patch: { result: null, collapsed: true }, recorded: false },
  ])('updateNode $patch recorded: $recorded', ({ patch, recorded }) => {
    const { cmds, facade, session } = rig([prompt('p', 'a')]);
    expect(cmds.updateNode('p', patch)).toBe(true);
    vi.advanceTimersByTime(800);
    expect(facade.snapshot().nodes[0].data).toEqual({ text: 'a', ...patch });
    expect(session().history.stack).toHaveLength(recorded ? 1 : 0);
    expect(cmds.updateNode('nope', { text: 'y' })).toBe(false);
  });

  it('undo on one board never touches another; a burst typed before the switch stays with its board', () => {
    const { cmds, facade, open, text } = rig([prompt('p', 'a0')]);
    cmds.updateNode('p', { text: 'a1' });
    open('ws_b', [prompt('q', 'b0')]);
    expect(cmds.undo()).toBe(false);
    expect(text('q')).toBe('b0');
    cmds.pushHistory();
    facade.updateNodes([prompt('q', 'b1')]);
    expect(cmds.undo()).toBe(true);
    expect(facade.snapshot().nodes.map((n) => n.data.text)).toEqual(['b0']);

    open('ws_a', [prompt('p', 'a1')]);
    expect(cmds.undo()).toBe(true);
    expect(facade.snapshot().nodes.map((n) => n.data.text)).toEqual(['a0']);
  });

  it('a snapshot of another board is refused and recorded, and nothing moves', () => {
    const { cmds, facade, recordEvent, sessions, session, open, text } = rig([prompt('p', 'a0')]);
    cmds.pushHistory();
    facade.updateNodes([prompt('p', 'a1')]);
    // A history that ended up on the wrong board.
    open('ws_b', [prompt('p', 'b0')]);
    session().history = sessions.ws_a.history;
    const rev = facade.snapshot().rev;
    expect(cmds.undo()).toBe(false);
    expect([text(), facade.snapshot().rev, cmds.history.canUndo()]).toEqual(['b0', rev, true]);
    expect(recordEvent).toHaveBeenCalledWith('restore-guard', {
      scope: 'history',
      message: '拒绝跨画板恢复：快照 ws_a ≠ 当前 ws_b',
      boardId: 'ws_b',
    });
  });
});

describe('history commands and image references', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const out = (url: unknown, id = 'g'): CanvasNode => ({
    id,
    type: 'gen',
    x: 0,
    y: 0,
    data: { url: 'u0', result: [{ items: [{ url }] }] },
  });
  const itemUrl = (n: CanvasNode | undefined) => (n?.data.result as { items: { url: unknown }[] }[])[0].items[0].url;
  const hasRef = (nodes: readonly CanvasNode[]) => nodes.some((n) => JSON.stringify(n.data).includes('__cache'));

  function refRig() {
    let settle: (nodes: CanvasNode[]) => void = () => {};
    const hydrate = vi.fn(
      (nodes: CanvasNode[]) =>
        new Promise<readonly CanvasNode[]>((r) => {
          settle = (resolvedFrom) => r(resolvedFrom);
          void nodes;
        }),
    );
    // Rewrites deep inside the snapshot, as a store of images may.
    const unhydrate = vi.fn((s: HistorySnapshot) => {
      for (const n of s.nodes)
        for (const e of (n.data.result ?? []) as { items: { url: unknown }[] }[])
          for (const it of e.items) it.url = { __cache: 'k1' };
    });
    const r = rig([out(BIG)], { hydrate, unhydrate, needsHydration: hasRef });
    return { ...r, hydrate, unhydrate, settle: (nodes: CanvasNode[]) => settle(nodes) };
  }

  it('the sweep rewrites the snapshot, never the live graph; undo brings the reference back and resolves it without a save', async () => {
    const { cmds, facade, unhydrate, hydrate, save, settle } = refRig();
    cmds.pushHistory();
    facade.updateNodes((ns) => [...ns, prompt('p', 'x')]);
    await vi.advanceTimersByTimeAsync(200);
    expect(unhydrate).toHaveBeenCalledTimes(1);
    expect(itemUrl(facade.snapshot().nodes[0])).toBe(BIG);

    expect(cmds.undo()).toBe(true);
    expect(itemUrl(facade.snapshot().nodes[0])).toEqual({ __cache: 'k1' });
    await vi.advanceTimersByTimeAsync(0);
    expect(hydrate).toHaveBeenCalledTimes(1);
    // The user replaces the picture before the references resolve: that edit stays.
    facade.updateNodes((ns) => [{ ...ns[0], data: { ...ns[0].data, url: 'mine' } }]);
    save.mockClear();
    settle([{ ...out(BIG), data: { url: 'resolved-u0', result: [{ items: [{ url: BIG }] }] } }]);
    await vi.advanceTimersByTimeAsync(0);
    const g = facade.snapshot().nodes[0];
    expect([g.data.url, itemUrl(g)]).toEqual(['mine', BIG]);
    expect(save).not.toHaveBeenCalled();
  });

  it('references resolved after a board switch are dropped', async () => {
    const { cmds, facade, open, settle, hydrate } = refRig();
    cmds.pushHistory();
    facade.updateNodes([out('small')]);
    await vi.advanceTimersByTimeAsync(200);
    expect(cmds.undo()).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(hydrate).toHaveBeenCalledTimes(1);
    open('ws_b', [out('b-small')]);
    settle([out(BIG)]);
    await vi.advanceTimersByTimeAsync(0);
    expect(itemUrl(facade.snapshot().nodes[0])).toBe('b-small');
  });
});
