import { describe, expect, it } from 'vitest';
import { markCommitted, upstreamOf } from './graphIndex';
import type { CanvasEdge, CanvasNode } from './model';

const n = (id: string): CanvasNode => ({ id, type: 'prompt', x: 0, y: 0, data: {} });
const e = (from: string, to: string): CanvasEdge => ({ id: from + '>' + to, from, to });

describe('upstreamOf', () => {
  // a → b → g ← c, d → c, b → x (x is downstream-only), y stands apart; a cycle c → d → c
  const nodes = markCommitted(['y', 'x', 'd', 'c', 'b', 'a', 'g'].map(n));
  const edges = markCommitted([e('a', 'b'), e('b', 'g'), e('c', 'g'), e('d', 'c'), e('c', 'd'), e('b', 'x')]);

  it('holds the nodes upstream in board order and the edges into the node and them, cycles walked once', () => {
    const up = upstreamOf('g', nodes, edges);
    expect(up.nodes.map((x) => x.id)).toEqual(['d', 'c', 'b', 'a']);
    expect(up.edges.map((x) => x.id)).toEqual(['b>g', 'c>g', 'c>d', 'd>c', 'a>b']);
  });

  it('answers the same records while they are unchanged, and a changed one when it changes', () => {
    const a = upstreamOf('g', nodes, edges);
    const moved = markCommitted(nodes.map((x) => (x.id === 'y' ? { ...x, x: 500 } : x)));
    const b = upstreamOf('g', moved, edges);
    expect(b.nodes.every((x, i) => x === a.nodes[i])).toBe(true);
    const edited = markCommitted(nodes.map((x) => (x.id === 'a' ? { ...x, data: { text: '新' } } : x)));
    expect(upstreamOf('g', edited, edges).nodes.find((x) => x.id === 'a')).not.toBe(a.nodes.at(-1));
  });

  it('is empty for a node nothing feeds', () => {
    expect(upstreamOf('y', nodes, edges)).toEqual({ nodes: [], edges: [] });
  });
});
