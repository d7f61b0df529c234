import { describe, expect, it } from 'vitest';
import type { CanvasEdge, CanvasNode, NodeData } from '../../document/model';
import { runTextFlow, type PushMemory } from './textFlow';

const n = (id: string, type: string, x: number, y: number, data: NodeData = {}, w?: number): CanvasNode => ({
  id,
  type,
  x,
  y,
  data,
  ...(w ? { w } : {}),
});
const e = (from: string, to: string, batchSrcId?: string): CanvasEdge => ({
  id: `${from}-${to}${batchSrcId ?? ''}`,
  from,
  to,
  ...(batchSrcId ? { batchSrcId } : {}),
});

/** A little board: the flow runs as the page runs it, after each change. */
function board(nodes: CanvasNode[], edges: CanvasEdge[]) {
  let cur = nodes;
  const memory: PushMemory = new Map();
  const flow = () => {
    cur = runTextFlow(cur, edges, memory) as CanvasNode[];
    return cur;
  };
  const data = (id: string) => cur.find((x) => x.id === id)!.data;
  const edit = (id: string, patch: NodeData) => {
    cur = cur.map((x) => (x.id === id ? { ...x, data: { ...x.data, ...patch } } : x));
    flow();
  };
  return { flow, data, edit, memory, nodes: () => cur };
}

describe('text flow into text nodes', () => {
  const combineBoard = () =>
    board(
      [
        n('a', 'prompt', 0, 100, { text: 'cat' }),
        n('b', 'prompt', 0, 0, { text: 'neon' }),
        n('c', 'combine', 300, 0, { sep: ', ', extra: ' 4k ', combined: '' }),
        n('t', 'textout', 600, 0, { text: '' }),
      ],
      [e('a', 'c'), e('b', 'c'), e('c', 't')],
    );

  it('a combine joins its sources in reading order with the extra text after, and pushes it once', () => {
    const b = combineBoard();
    b.flow();
    expect(b.data('c').combined).toBe('neon, cat, 4k');
    expect(b.data('t').text).toBe('neon, cat, 4k');
    const settled = b.nodes();
    expect(b.flow()).toBe(settled);
  });

  it('keeps a user edit of the text node until the combine text changes', () => {
    const b = combineBoard();
    b.flow();
    b.edit('t', { text: 'my own words' });
    expect(b.data('t').text).toBe('my own words');
    b.edit('b', { text: 'rain' });
    expect(b.data('t').text).toBe('rain, cat, 4k');
  });

  it('a disabled combine clears only a target that still shows what it pushed', () => {
    const cleared = combineBoard();
    cleared.flow();
    cleared.edit('c', { enabled: false });
    expect(cleared.data('t').text).toBe('');
    expect(cleared.memory.size).toBe(0);

    const kept = combineBoard();
    kept.flow();
    kept.edit('t', { text: 'edited' });
    kept.edit('c', { enabled: false });
    expect(kept.data('t').text).toBe('edited');
  });

  it.each([
    ['before', 'x', 'x | p'],
    ['after', 'x', 'p | x'],
    ['after', '', 'p'],
  ])('extra placed %s (%j) with the separator only between two parts', (pos, extra, want) => {
    const b = board(
      [n('p', 'prompt', 0, 0, { text: 'p' }), n('c', 'combine', 300, 0, { sep: ' | ', extra, extraPos: pos })],
      [e('p', 'c')],
    );
    b.flow();
    expect(b.data('c').combined).toBe(want);
  });

  it('a relay contributes its sources, a reference and a disabled source nothing', () => {
    const b = board(
      [
        n('p', 'prompt', 0, 0, { text: 'via relay' }),
        n('r', 'relay', 100, 0),
        n('img', 'ref', 0, 300, { url: 'https://x/a.png' }),
        n('off', 'prompt', 0, 500, { text: 'off', enabled: false }),
        n('c', 'combine', 300, 0, { sep: '' }),
      ],
      [e('p', 'r'), e('r', 'c'), e('img', 'c'), e('off', 'c')],
    );
    b.flow();
    expect(b.data('c').combined).toBe('via relay');
  });

  it('a batch pushes the joined text of the source its edge names, else the first', () => {
    const b = board(
      [
        n('s1', 'prompt', 0, 0, { text: 'one' }),
        n('s2', 'prompt', 0, 300, { text: 'two' }),
        n('bt', 'batch', 300, 0, { extra: 'hd', sep: ' ' }),
        n('t1', 'textout', 600, 0, { text: '' }),
        n('t2', 'textout', 600, 300, { text: '' }),
      ],
      [e('s1', 'bt'), e('s2', 'bt'), e('bt', 't1', 's2'), e('bt', 't2')],
    );
    b.flow();
    expect(b.data('t1').text).toBe('two hd');
    expect(b.data('t2').text).toBe('one hd');
    b.edit('bt', { enabled: false });
    expect([b.data('t1').text, b.data('t2').text]).toEqual(['', '']);
  });

  it('widens narrow output nodes to 420 and leaves everything else as it was', () => {
    const nodes = [
      n('o1', 'out', 0, 0, {}, 300),
      n('o2', 'out', 0, 0),
      n('o3', 'out', 0, 0, {}, 500),
      n('p', 'prompt', 0, 0),
    ];
    const out = runTextFlow(nodes, [], new Map());
    expect(out.map((x) => x.w)).toEqual([420, 420, 500, undefined]);
    expect(out[2]).toBe(nodes[2]);
    expect(out[3]).toBe(nodes[3]);
  });
});
