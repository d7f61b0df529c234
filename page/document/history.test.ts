import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CanvasHistory } from './board';
import {
  QVUHistoryStore,
  historySnapHasBigImage,
  historySnapshotBytes,
  type HistoryRecord,
  type HistorySnapshot,
  type HistoryStoreDeps,
} from './history';

const MiB = 1024 * 1024;
const BIG = 'data:image/png;base64,' + 'A'.repeat(3000);

/** A board whose whole state is one number, kept as a node's text. */
function rig(extra: Partial<HistoryStoreDeps> = {}) {
  const board = { v: 0 };
  const snap = (v: number, data: Record<string, unknown> = {}): HistorySnapshot => ({
    boardId: 'ws_a',
    nodes: [{ id: 'n1', type: 'prompt', x: 0, y: 0, data: { text: String(v), ...data } }],
    edges: [],
    groups: [],
  });
  const restore = vi.fn((s: HistorySnapshot) => {
    board.v = Number(s.nodes[0].data.text);
  });
  const store = QVUHistoryStore.create({ snapshot: () => snap(board.v), restore, ...extra });
  const history: HistoryRecord = { stack: [], idx: -1 };
  store.setActive(history);
  /** A recorded change: snapshot first, then the edit. */
  const change = (v: number) => {
    store.push();
    board.v = v;
  };
  return { board, store, history, restore, change, snap };
}

const texts = (h: CanvasHistory) => (h.stack as HistorySnapshot[]).map((s) => s.nodes[0].data.text);

describe('QVUHistoryStore stack', () => {
  it('25 changes keep 20 snapshots and give exactly 20 undo steps, each back one change; redo retraces them', () => {
    const { board, store, history, change } = rig();
    const seen = vi.fn();
    store.subscribe(seen);
    for (let k = 1; k <= 25; k++) change(k);
    expect(history.stack).toHaveLength(20);
    expect(store.snapshotVersion()).toBe(21 * 100000 + 20);
    expect(seen).toHaveBeenCalledTimes(25);

    const undone: number[] = [];
    while (store.undo()) undone.push(board.v);
    expect(undone).toEqual(Array.from({ length: 20 }, (_, i) => 24 - i));
    expect([store.canUndo(), store.canRedo()]).toEqual([false, true]);

    const redone: number[] = [];
    while (store.redo()) redone.push(board.v);
    expect(redone).toEqual(Array.from({ length: 20 }, (_, i) => 6 + i));
    expect(board.v).toBe(25);
  });

  it('a change after undo drops the redo entries and never stores one graph twice', () => {
    const { board, store, history, change } = rig();
    change(1);
    change(2);
    expect(store.undo()).toBe(true);
    expect(board.v).toBe(1);
    // An edit nobody recorded after the undo is what redo must bring back.
    board.v = 11;
    expect(store.undo()).toBe(true);
    expect(store.redo()).toBe(true);
    expect(board.v).toBe(11);

    change(5);
    expect(store.canRedo()).toBe(false);
    expect(texts(history)).toEqual(['0', '11']);
    const undone: number[] = [];
    while (store.undo()) undone.push(board.v);
    expect(undone).toEqual([11, 0]);
  });

  it('a change recorded from a snapshot captured at its start undoes to that start', () => {
    // A gesture that commits as it goes (a resize) records the graph from its press.
    const { board, store, snap } = rig();
    const atPress = snap(board.v);
    board.v = 1;
    board.v = 2;
    store.push(atPress);
    board.v = 3;
    expect(store.undo()).toBe(true);
    expect(board.v).toBe(0);
  });

  it('undo on an empty history does nothing and answers false', () => {
    const { store, restore } = rig();
    expect([store.canUndo(), store.undo(), store.redo()]).toEqual([false, false, false]);
    expect(restore).not.toHaveBeenCalled();
    expect(store.snapshotVersion()).toBe(0);
  });

  it('a refused restore moves nothing', () => {
    const { board, store, history, change } = rig({});
    change(1);
    const before = { stack: [...history.stack], idx: history.idx };
    const refusing = QVUHistoryStore.create({ snapshot: () => history.stack[0], restore: () => false });
    refusing.setActive(history);
    expect(refusing.undo()).toBe(false);
    expect({ stack: history.stack, idx: history.idx }).toEqual(before);
    expect(board.v).toBe(1);
    expect(store.undo()).toBe(true);
  });
});

describe('QVUHistoryStore debounced push', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('3 s of edits then a pause give one snapshot, taken before the first edit', () => {
    const { board, store, history } = rig();
    board.v = 7;
    for (let t = 0; t < 3000; t += 100) {
      store.pushDebounced();
      board.v += 1;
      vi.advanceTimersByTime(100);
    }
    expect(history.stack).toHaveLength(0);
    vi.advanceTimersByTime(800);
    expect(texts(history)).toEqual(['7']);
    expect(store.undo()).toBe(true);
    expect(board.v).toBe(7);
  });

  it('undo during a burst stores the burst first and goes back to before it', () => {
    const { board, store, history, change } = rig();
    change(1);
    store.pushDebounced();
    board.v = 2;
    expect(store.canUndo()).toBe(true);
    expect(store.undo()).toBe(true);
    expect(board.v).toBe(1);
    expect(store.redo()).toBe(true);
    expect(board.v).toBe(2);
    vi.advanceTimersByTime(1000);
    expect(texts(history)).toEqual(['0', '1', '2']);
  });

  it('a burst pending when another history becomes active lands in its own history', () => {
    const { board, store, history } = rig();
    store.pushDebounced();
    board.v = 3;
    const other: HistoryRecord = { stack: [], idx: -1 };
    store.setActive(other);
    vi.advanceTimersByTime(1000);
    expect(texts(history)).toEqual(['0']);
    expect(other.stack).toHaveLength(0);
    store.discardPending();
    store.setActive(history);
    store.pushDebounced();
    store.discardPending();
    vi.advanceTimersByTime(1000);
    expect(history.stack).toHaveLength(1);
  });
});

describe('QVUHistoryStore budget', () => {
  const sized = (mb: number): HistorySnapshot => ({
    boardId: 'b',
    nodes: [{ id: 'n', type: 'prompt', x: 0, y: 0, data: { mb } }],
    edges: [],
    groups: [],
  });
  const hist = (count: number, mb: number, idx = count): HistoryRecord => ({
    stack: Array.from({ length: count }, () => sized(mb)),
    idx,
  });

  it.each([
    // active (count, MiB each, idx), others in LRU order, then the expected lengths and positions
    { name: 'under budget', active: [10, 3], others: [[10, 2]], lengths: [10, 10], idx: [10, 10] },
    { name: 'active history trimmed first', active: [10, 5], others: [[4, 5]], lengths: [8, 4], idx: [8, 4] },
    {
      name: 'spills to the least recently used',
      active: [10, 5],
      others: [
        [10, 5],
        [10, 1],
      ],
      lengths: [3, 7, 10],
      idx: [3, 7, 10],
    },
    { name: 'no history below 3', active: [5, 20], others: [[5, 20]], lengths: [3, 3], idx: [3, 3] },
    { name: 'position moves down with its entry', active: [10, 5, 6], others: [[4, 5]], lengths: [8, 4], idx: [4, 4] },
    {
      name: 'a graph restored into the oldest entry is kept',
      active: [10, 5, 0],
      others: [[10, 5]],
      lengths: [10, 3],
      idx: [0, 3],
    },
  ])('$name', ({ active, others, lengths, idx }) => {
    const a = hist(active[0], active[1], active[2]);
    const rest = others.map(([c, mb]) => hist(c, mb));
    const store = QVUHistoryStore.create({
      snapshot: () => sized(0),
      restore: () => {},
      size: (s) => Number(s.nodes[0].data.mb) * MiB,
      otherHistories: () => [a, ...rest],
    });
    store.setActive(a);
    store.evictGlobal();
    const all = [a, ...rest];
    expect(all.map((h) => h.stack.length)).toEqual(lengths);
    expect(all.map((h) => h.idx)).toEqual(idx);
  });
});

describe('snapshot measures', () => {
  const of = (data: Record<string, unknown>): HistorySnapshot => ({
    boardId: '',
    nodes: [{ id: 'n', type: 'ref', x: 0, y: 0, data }],
    edges: [],
    groups: [],
  });

  it.each([
    { data: { text: 'abc', title: 'xy' }, bytes: 5, big: false },
    { data: { data: BIG }, bytes: BIG.length, big: true },
    { data: { data: BIG.slice(0, 3000) }, bytes: 3000, big: false },
    { data: { url: 'x'.repeat(5000) }, bytes: 5000, big: false },
    { data: { result: [{ items: [{ url: BIG, width: 2 }] }], n: 7 }, bytes: BIG.length, big: true },
  ])('$bytes characters, big image $big', ({ data, bytes, big }) => {
    expect(historySnapshotBytes(of(data))).toBe(bytes);
    expect(historySnapHasBigImage(of(data))).toBe(big);
  });
});

describe('QVUHistoryStore sweep', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  /** Each recorded change adds a snapshot holding a big image. */
  function sweepRig(unhydrate: HistoryStoreDeps['unhydrate']) {
    const onDetached = vi.fn();
    const swallow = vi.fn();
    const board = { v: 0 };
    const store = QVUHistoryStore.create({
      snapshot: () => ({
        boardId: 'a',
        nodes: [{ id: 'n', type: 'ref', x: 0, y: 0, data: { text: String(board.v), data: BIG } }],
        edges: [],
        groups: [],
      }),
      restore: () => {},
      unhydrate,
      onDetached,
      swallow,
    });
    const history: HistoryRecord = { stack: [], idx: -1 };
    store.setActive(history);
    return { store, history, board, onDetached, swallow };
  }
  const toRef = (s: HistorySnapshot) => {
    for (const n of s.nodes) n.data.data = { __cache: 'k' + n.data.text };
  };

  it('converts one snapshot per step, oldest first, at most 8 per sweep', () => {
    const unhydrate = vi.fn(toRef);
    const { store, history, board, onDetached } = sweepRig(unhydrate);
    for (let k = 0; k < 10; k++) {
      store.push();
      board.v = k + 1;
    }
    expect(unhydrate).not.toHaveBeenCalled();
    vi.advanceTimersByTime(120);
    expect(unhydrate).toHaveBeenCalledTimes(1);
    expect(unhydrate.mock.calls[0][0]).toBe(history.stack[0]);
    vi.advanceTimersByTime(5000);
    expect(unhydrate).toHaveBeenCalledTimes(8);
    expect(onDetached.mock.calls.map((c) => c[0])).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
    expect(store.sweepState()).toEqual({ running: false, swept: 8 });
    expect(history.stack.map(historySnapHasBigImage)).toEqual([
      false,
      false,
      false,
      false,
      false,
      false,
      false,
      false,
      true,
      true,
    ]);
    // The next sweep takes the rest and skips what is done.
    store.schedule();
    vi.advanceTimersByTime(5000);
    expect(unhydrate).toHaveBeenCalledTimes(10);
  });

  it('never runs while the user types; starts 1700 ms after the last keystroke', () => {
    const unhydrate = vi.fn(toRef);
    const { store } = sweepRig(unhydrate);
    for (let t = 0; t < 3000; t += 200) {
      store.noteTyping();
      store.push();
      vi.advanceTimersByTime(200);
    }
    expect(store.isTyping()).toBe(true);
    expect(unhydrate).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1500);
    expect(store.isTyping()).toBe(false);
    expect(unhydrate).not.toHaveBeenCalled();
    vi.advanceTimersByTime(120);
    expect(unhydrate).toHaveBeenCalledTimes(1);
    // Typing again stops a running sweep.
    store.noteTyping();
    vi.advanceTimersByTime(1000);
    expect(unhydrate).toHaveBeenCalledTimes(1);
    expect(store.sweepState().running).toBe(false);
  });

  it('a step finishing after its board was left does not run on in the next sweep', async () => {
    const slow = vi.fn(
      (s: HistorySnapshot) =>
        new Promise<void>((r) =>
          setTimeout(() => {
            toRef(s);
            r();
          }, 1000),
        ),
    );
    const { store, history, onDetached } = sweepRig(slow);
    for (let k = 0; k < 3; k++) store.push();
    await vi.advanceTimersByTimeAsync(200);
    expect(slow).toHaveBeenCalledTimes(1);
    store.setActive({ stack: [], idx: -1 });
    store.setActive(history);
    store.schedule();
    await vi.advanceTimersByTimeAsync(5000);
    // One chain of steps: the two snapshots left, each once.
    expect(slow).toHaveBeenCalledTimes(3);
    expect(onDetached.mock.calls.map((c) => c[0])).toEqual([1, 2]);
    expect(store.sweepState()).toEqual({ running: false, swept: 2 });
  });

  it('a slow store ends the sweep after 8 s; a failing step is swallowed and the sweep goes on', async () => {
    const slow = vi.fn(
      (s: HistorySnapshot) =>
        new Promise<void>((r) =>
          setTimeout(() => {
            toRef(s);
            r();
          }, 3000),
        ),
    );
    const a = sweepRig(slow);
    for (let k = 0; k < 10; k++) a.store.push();
    await vi.advanceTimersByTimeAsync(20000);
    expect(slow).toHaveBeenCalledTimes(3);
    expect(a.store.sweepState()).toEqual({ running: false, swept: 3 });

    const failing = vi.fn((s: HistorySnapshot) => {
      if (failing.mock.calls.length === 1) throw new Error('disk');
      toRef(s);
    });
    const b = sweepRig(failing);
    for (let k = 0; k < 3; k++) b.store.push();
    await vi.advanceTimersByTimeAsync(1000);
    expect(failing).toHaveBeenCalledTimes(3);
    expect(b.swallow).toHaveBeenCalledWith('history', expect.objectContaining({ message: 'disk' }));
  });
});
