import { describe, expect, it } from 'vitest';
import { buildOptions, makeConnected, menuPlacement, pendingFromDrop, pick } from './connectMenu';
import type { CanvasEdge, CanvasNode } from '../document/model';

const p: CanvasNode = { id: 'p', type: 'prompt', x: 0, y: 0, data: { text: '' } };
const q: CanvasNode = { id: 'q', type: 'prompt', x: 800, y: 0, data: { text: '' } };
const graph = { nodes: [p, q], edges: [] as CanvasEdge[] };

describe('connect menu', () => {
  it('opens only 40 world units or more away from every other node', () => {
    const at = (x: number) =>
      pendingFromDrop({ dir: 'out', fromId: 'p', client: { x, y: 100 }, world: { x, y: 100 }, graph });
    expect(at(800 - 30)).toBeNull();
    expect(at(800 - 50)).toMatchObject({ title: '引用该节点生成', empty: '没有可连接的节点类型' });
    // The dragged node itself does not count.
    expect(at(264 + 10)).not.toBeNull();
  });

  it('offers the kinds that accept the connection in its direction', () => {
    const forward = buildOptions('out', p).map((o) => o.kind);
    expect(forward).toContain('gen');
    expect(forward).toContain('relay');
    expect(forward).not.toContain('ref');
    expect(forward).not.toContain('plugin');
    expect(forward).not.toContain('llm');
    expect(buildOptions('out', p, true).map((o) => o.kind)).toContain('llm');
    const backward = buildOptions('in', p).map((o) => o.kind);
    expect(backward).toEqual(expect.arrayContaining(['ref', 'relay']));
    expect(backward).not.toContain('gen');
    const menu = pendingFromDrop({ dir: 'in', fromId: 'p', client: { x: 0, y: 0 }, world: { x: -400, y: 0 }, graph })!;
    expect([menu.title, menu.empty]).toEqual(['为它添加来源', '没有可作为来源的节点类型']);
  });

  it('stays inside the window: 208 wide, 8 from the edges, 48 + 44 per option high', () => {
    expect(menuPlacement({ x: 1000, y: 700 }, 3, { w: 1024, h: 768 })).toEqual({
      left: 1024 - 208 - 8,
      top: 768 - 180 - 8,
      width: 208,
      height: 180,
    });
    expect(menuPlacement({ x: 2, y: 2 }, 40, { w: 1024, h: 768 })).toEqual({
      left: 8,
      top: 8,
      width: 208,
      height: 768 - 16,
    });
  });

  it('picking makes the node at the release point with its edge, as one undo step', () => {
    const menu = pendingFromDrop({
      dir: 'in',
      fromId: 'p',
      client: { x: 0, y: 0 },
      world: { x: -400.4, y: 10.6 },
      graph,
    })!;
    const calls: string[] = [];
    let committed: { nodes: readonly CanvasNode[]; edges: readonly CanvasEdge[] } | null = null;
    const id = pick(menu, 'ref', {
      graph: () => graph,
      pushHistory: () => calls.push('history'),
      commit: (nodes, edges) => {
        calls.push('commit');
        committed = { nodes, edges };
      },
      select: (ids) => calls.push('select ' + ids.join()),
    });
    expect(calls).toEqual(['history', 'commit', 'select ' + id]);
    const made = committed!.nodes.find((n) => n.id === id)!;
    expect(made).toMatchObject({ type: 'ref', x: -400, y: 11 });
    expect(committed!.edges).toEqual([expect.objectContaining({ from: id, to: 'p' })]);
    expect(
      pick(menu, 'gen', { graph: () => graph, pushHistory: () => calls.push('x'), commit: () => {}, select: () => {} }),
    ).toBeNull();
  });

  it('a fan-out port carries its source into the new edge; configurations get their width', () => {
    const b: CanvasNode = { id: 'b', type: 'batch', x: 0, y: 0, data: {} };
    const menu = pendingFromDrop({
      dir: 'out',
      fromId: 'b',
      batchSrcId: 's1',
      client: { x: 0, y: 0 },
      world: { x: 600, y: 0 },
      graph: { nodes: [b], edges: [] },
    })!;
    const out = makeConnected({ nodes: [b], edges: [] }, menu, 'gen');
    expect(out.edges[0]).toMatchObject({ from: 'b', to: out.nodeId, batchSrcId: 's1' });
    expect(out.nodes[1].w).toBe(480);
  });
});
