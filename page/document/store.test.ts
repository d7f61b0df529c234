import { describe, expect, it, vi } from 'vitest';
import { createCanvasFacade } from './facade';
import type { CanvasEdge, CanvasNode } from './model';
import { create, normalize } from './store';

const n = (id: string, x = 0, y = 0): CanvasNode => ({ id, type: 'prompt', x, y, data: { text: id } });
const e = (id: string, from: string, to: string): CanvasEdge => ({ id, from, to });

describe('QVUCanvasStore', () => {
  it('normalize makes any value a state', () => {
    expect(normalize(null)).toEqual({ nodes: [], edges: [], groups: [], rev: 0, updatedAt: 0 });
    expect(normalize({ nodes: 'x', edges: [e('e1', 'a', 'b')], rev: NaN, updatedAt: Infinity })).toEqual({
      nodes: [],
      edges: [e('e1', 'a', 'b')],
      groups: [],
      rev: 0,
      updatedAt: 0,
    });
    expect(normalize({ rev: 7, updatedAt: 5 }).rev).toBe(7);
  });

  it('revision starts at the initial rev and rises by one per commit; updatedAt is the commit time', () => {
    let t = 100;
    const s = create({ nodes: [n('a')], rev: 41 }, null, { now: () => t });
    expect(s.revision).toBe(41);
    t = 200;
    const next = s.replace({ nodes: [n('b')] });
    expect([next.rev, next.updatedAt, s.revision]).toEqual([42, 200, 42]);
    s.patch({ edges: [] });
    s.transaction(() => {});
    expect(s.revision).toBe(44);
  });

  it("reads share the committed state; a caller's array is copied, a committed one reused", () => {
    const a = n('a');
    const s = create({ nodes: [a, n('b')] });
    expect(s.getState()).toBe(s.getState());
    expect(s.getState().nodes[0]).toBe(a);
    const mine = [a];
    s.replace({ nodes: mine });
    mine.push(n('late'));
    expect(s.getState().nodes).toEqual([a]);
    const committed = s.getState().nodes;
    expect(s.patch({ nodes: committed }).nodes).toBe(committed);
    expect(s.patch({ nodes: Object.freeze([a]) }).nodes).toEqual([a]);
  });

  it('patch keeps the arrays it is not given; replace does not', () => {
    const s = create({
      nodes: [n('a')],
      edges: [e('e1', 'a', 'a')],
      groups: [{ id: 'g', name: '', memberIds: ['a', 'b'] }],
    });
    const before = s.getState();
    const p = s.patch({ nodes: [n('a'), n('b')] });
    expect(p.edges).toBe(before.edges);
    expect(p.groups).toBe(before.groups);
    expect(s.replace({ nodes: [] })).toMatchObject({ edges: [], groups: [] });
  });

  it('transaction edits copies, never the previous state', () => {
    const s = create({ nodes: [n('a')] });
    const prev = s.getState();
    const next = s.transaction((d) => {
      d.nodes.push(n('b'));
      d.nodes[0] = n('a2');
    });
    expect(next.nodes.map((x) => x.id)).toEqual(['a2', 'b']);
    expect(prev.nodes.map((x) => x.id)).toEqual(['a']);
  });

  it('listeners: order, meta, late subscribers, removal and failures', () => {
    const calls: string[] = [];
    const onChange = vi.fn(() => {
      throw new Error('boom');
    });
    const s = create({}, onChange);
    const meta = { reason: 'test' };
    s.subscribe((next, prev, m) => {
      calls.push(`1:${prev.rev}>${next.rev}:${m?.reason}`);
      s.subscribe(() => calls.push('late'));
    });
    let off2 = () => {};
    s.subscribe(() => {
      calls.push('2');
      throw new Error('listener');
    });
    off2 = s.subscribe(() => calls.push('3'));
    s.subscribe(() => {
      calls.push('4');
      off2();
    });
    s.replace({}, meta);
    expect(calls).toEqual(['1:0>1:test', '2', '3', '4']);
    expect(onChange).toHaveBeenCalledWith(s.getState(), expect.objectContaining({ rev: 0 }), meta);
    calls.length = 0;
    s.replace({});
    expect(calls.filter((c) => c === 'late')).toHaveLength(1);
    expect(calls).not.toContain('3');
  });

  it('a listener removed during a notification is not called by it', () => {
    const s = create({});
    const calls: string[] = [];
    let off = () => {};
    s.subscribe(() => {
      calls.push('a');
      off();
    });
    off = s.subscribe(() => calls.push('b'));
    s.replace({});
    expect(calls).toEqual(['a']);
  });

  it('destroy drops listeners and makes the store read-only', () => {
    const s = create({ nodes: [n('a')] });
    const fn = vi.fn();
    s.subscribe(fn);
    s.destroy();
    const st = s.getState();
    expect(s.replace({ nodes: [] })).toBe(st);
    expect(s.patch({ nodes: [] })).toBe(st);
    expect(
      s.transaction((d) => {
        d.nodes.length = 0;
      }),
    ).toBe(st);
    expect(fn).not.toHaveBeenCalled();
    expect(s.revision).toBe(0);
  });

  it('logs edges dropped while an endpoint survives', () => {
    const log = vi.fn();
    const edges = [e('e1', 'a', 'b'), e('e2', 'b', 'c'), e('e3', 'c', 'd'), e('e4', 'a', 'd'), e('e5', 'x', 'y')];
    const s = create({ nodes: [n('a'), n('b'), n('c'), n('d')], edges }, null, { log });
    s.patch({ edges: [edges[0]] }, { reason: 'oops' });
    expect(log).toHaveBeenCalledTimes(1);
    const line: string = log.mock.calls[0][0];
    expect(line).toMatch(/^edge-drop n=3 meta=oops e2:b>c,e3:c>d,e4:a>d \| /);
    // Edges whose endpoints are both gone went with their nodes: nothing to report.
    s.replace({ nodes: [n('c')], edges: [] }, { kind: 'delete' });
    expect(log).toHaveBeenCalledTimes(1);
    // Appending keeps quiet too.
    s.patch({ edges: [e('e6', 'c', 'c')] });
    s.patch({ edges: [...s.getState().edges, e('e7', 'c', 'c')] });
    expect(log).toHaveBeenCalledTimes(1);
  });

  it('an emptied node list reports every dropped edge, with "-" when no reason is given', () => {
    const log = vi.fn();
    const s = create({ nodes: [n('a'), n('b')], edges: [e('e1', 'a', 'b')] }, null, { log });
    s.replace({});
    expect(log.mock.calls[0][0]).toMatch(/^edge-drop n=1 meta=- e1:a>b \| /);
  });
});

describe('CanvasStore facade', () => {
  const setup = (save?: () => void) => {
    const store = create({ nodes: [n('a', 1, 1), n('b', 2, 2), n('c', 3, 3)], edges: [e('e1', 'a', 'b')] });
    return { store, cs: createCanvasFacade(store, save ? { saveDebounced: save } : {}) };
  };

  it('every commit schedules the save unless persist is false', () => {
    const save = vi.fn();
    const { cs } = setup(save);
    cs.updateNodes((ns) => ns.slice(1));
    cs.commitCanvas();
    cs.replace(undefined, [], undefined, { persist: false });
    cs.updateEdges([], { persist: false, reason: 'drag' });
    cs.updateGroups(() => []);
    expect(save).toHaveBeenCalledTimes(3);
  });

  it('every commit is told as an edit, also one without the save, unless it only shows what storage holds', () => {
    const edited = vi.fn();
    const cs = createCanvasFacade(create({ nodes: [n('a')] }), { edited });
    cs.updateNodes((ns) => ns);
    cs.updateEdges([], { persist: false, reason: 'delete-edge' });
    cs.updateGroups([], { persist: false, reason: 'ungroup-node' });
    cs.replace([n('b')], [], [], { persist: false, edit: false, reason: 'open-board' });
    expect(edited).toHaveBeenCalledTimes(3);
  });

  it('commits without a save wired', () => {
    const { cs } = setup();
    expect(cs.commitCanvas([n('z')]).nodes.map((x) => x.id)).toEqual(['z']);
  });

  it('replace keeps omitted arrays and passes options to listeners', () => {
    const { store, cs } = setup();
    const before = cs.snapshot();
    const meta = vi.fn();
    store.subscribe((_n, _p, m) => meta(m));
    const after = cs.replace([n('q')], undefined, undefined, { reason: 'r', persist: false });
    expect(after.edges).toBe(before.edges);
    expect(after.groups).toBe(before.groups);
    expect(meta).toHaveBeenCalledWith({ reason: 'r', persist: false });
  });

  it('updateNodePositions replaces only moved nodes and skips a commit when none moved', () => {
    const save = vi.fn();
    const { store, cs } = setup(save);
    const before = cs.snapshot();
    expect(cs.updateNodePositions({ a: { x: 1, y: 1 }, missing: { x: 5, y: 5 } })).toBe(before);
    expect(store.revision).toBe(0);
    expect(save).not.toHaveBeenCalled();
    const after = cs.updateNodePositions(
      new Map([
        ['b', { x: 20, y: 30 }],
        ['a', { x: 1, y: 1 }],
      ]),
    );
    expect(after.rev).toBe(1);
    expect(after.nodes[0]).toBe(before.nodes[0]);
    expect(after.nodes[2]).toBe(before.nodes[2]);
    expect(after.nodes[1]).toEqual({ ...before.nodes[1], x: 20, y: 30 });
    expect(before.nodes[1]).toMatchObject({ x: 2, y: 2 });
    // The id index carried over to the new array still finds every node.
    const again = cs.updateNodePositions({ c: { x: 9, y: 9 }, b: { x: 21, y: 30 } });
    expect(again.nodes.map((x) => [x.id, x.x])).toEqual([
      ['a', 1],
      ['b', 21],
      ['c', 9],
    ]);
    expect(save).toHaveBeenCalledTimes(2);
  });

  it('the snapshot changes identity once per commit (useSyncExternalStore)', () => {
    const { cs } = setup();
    const seen = vi.fn();
    cs.subscribe(seen);
    const s0 = cs.snapshot();
    expect(cs.snapshot()).toBe(s0);
    cs.updateNodePositions({ a: { x: 50, y: 50 } });
    expect(cs.snapshot()).not.toBe(s0);
    expect(seen).toHaveBeenCalledTimes(1);
  });
});
