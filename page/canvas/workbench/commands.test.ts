import { describe, expect, it, vi } from 'vitest';
import { NODE_HEAD_H, type CanvasEdge, type CanvasNode, type NodeData } from '../../document/model';
import { nodeRect, rectsOverlap } from '../geometry';
import { demoGraph } from './commands';
import type { ImagesPort } from './ports';
import { rig } from './rig.test-util';

const n = (id: string, type: string, x: number, y: number, data: NodeData = {}): CanvasNode => ({
  id,
  type,
  x,
  y,
  data,
});
const e = (id: string, from: string, to: string): CanvasEdge => ({ id, from, to });
const PNG_A = 'data:image/png;base64,AAAA';
const PNG_B = 'data:image/png;base64,BBBB';

describe('editing commands', () => {
  it('duplicating a grouped node adds the copy to that group; a gen copy loses results and keeps the rest', () => {
    const r = rig({
      nodes: [
        n('g1', 'gen', 0, 0, { model: 'm1', size: '1K', result: [{ items: [] }] }),
        n('p', 'prompt', 0, 500, { text: 'x' }),
      ],
      edges: [e('e1', 'p', 'g1')],
      groups: [{ id: 'G', name: 'A', memberIds: ['g1', 'p'] }],
    });
    const [copy] = r.cmds.duplicateNodes(['g1']);
    const c = r.node(copy)!;
    expect(c.data).toEqual({ model: 'm1', size: '1K', result: null });
    expect(r.facade.snapshot().groups[0].memberIds).toEqual(['g1', 'p', copy]);
    expect(r.facade.snapshot().edges).toHaveLength(1); // the edge's other end was not copied
    expect(r.sel()).toEqual([copy]);
    expect(r.pushes).toHaveBeenCalledTimes(1);
  });

  it('duplicating two connected nodes copies the edge between them', () => {
    const r = rig({
      nodes: [n('a', 'prompt', 0, 0), n('b', 'gen', 400, 0)],
      edges: [{ id: 'e', from: 'a', to: 'b', batchSrcId: 'z' }],
    });
    const ids = r.cmds.duplicateNodes(['a', 'b', 'missing']);
    const copied = r.facade.snapshot().edges.find((x) => x.id !== 'e')!;
    expect(copied).toEqual({ id: copied.id, from: ids[0], to: ids[1] });
    expect(r.cmds.duplicateNodes(['missing'])).toEqual([]);
  });

  it.each([
    ['the only edge into a text node clears its text', ['e1'], ''],
    ['one of two edges into a text node keeps it', ['e1', 'e2'], 'pushed'],
  ])('%s', async (_t, edgeIds, want) => {
    const nodes = [n('c1', 'combine', 0, 0), n('c2', 'combine', 0, 300), n('t', 'textout', 400, 0, { text: 'pushed' })];
    const edges = [e('e1', 'c1', 't'), e('e2', 'c2', 't')].filter((x) => edgeIds.includes(x.id));
    const r = rig({ nodes, edges });
    const out = await r.cmds.deleteEdge('e1');
    expect(out.ok).toBe(true);
    expect(r.node('t')!.data.text).toBe(want);
    expect(r.facade.snapshot().edges.map((x) => x.id)).toEqual(edgeIds.slice(1));
    expect(r.saved).toHaveLength(1);
    expect(r.pushes).toHaveBeenCalledTimes(1);
  });

  it('deleting an edge into a gen node clears its results', async () => {
    const r = rig({
      nodes: [n('p', 'prompt', 0, 0), n('g', 'gen', 400, 0, { result: [{ items: [] }] })],
      edges: [e('e', 'p', 'g')],
    });
    await r.cmds.deleteEdge('e');
    expect(r.node('g')!.data.result).toBeNull();
  });

  it('M on a mixed selection switches every node off; on an all-off selection switches them on', () => {
    const r = rig({
      nodes: [n('a', 'prompt', 0, 0, { enabled: false }), n('b', 'prompt', 0, 300), n('c', 'gen', 0, 600)],
    });
    const cancel = vi.fn();
    r.ctx.runs = { cancel };
    r.setSel(['a', 'b', 'c']);
    r.cmds.toggleEnabled();
    expect(['a', 'b', 'c'].map((id) => r.node(id)!.data.enabled)).toEqual([false, false, false]);
    expect(cancel.mock.calls.map((c) => c[0])).toEqual(['b', 'c']);
    expect(r.toasts.at(-1)).toEqual({ type: 'ok', text: '已停用 3 个节点（不参与执行）' });
    r.cmds.toggleEnabled(['a', 'b']);
    expect(['a', 'b', 'c'].map((id) => r.node(id)!.data.enabled)).toEqual([true, true, false]);
    r.setSel([]);
    r.cmds.toggleEnabled();
    expect(r.toasts.at(-1)).toEqual({ type: 'err', text: '请先选择节点，再按 M 启用/停用' });
  });

  it('tidying overlapping nodes pushes history, saves at once and reports; a locked layout refuses', async () => {
    const r = rig({ nodes: [n('a', 'prompt', 0, 0), n('b', 'prompt', 28, 28)] });
    r.setSel(['a', 'b']);
    expect(await r.cmds.refineSelection()).toBe(true);
    expect(r.node('b')).toMatchObject({ x: 264 + 48, y: 28 });
    expect(r.saved).toHaveLength(1);
    expect(r.saveDebounced).not.toHaveBeenCalled();
    expect(r.toasts.at(-1)!.text).toBe('已微调选中节点（保留顺序并消除重叠）');
    expect(await r.cmds.refineSelection()).toBe(false);
    expect(r.toasts.at(-1)!.text).toBe('选中节点已经整齐且没有重叠');
    r.ctx.layoutLocked = () => true;
    expect(await r.cmds.refineSelection()).toBe(false);
    expect(r.toasts.at(-1)).toEqual({ type: 'err', text: '自动布局已锁定，请先解锁' });
  });

  it('adding a node places it, selects it and is one undo step that removes only it', () => {
    const r = rig({ nodes: [{ id: 'keep', type: 'prompt', x: 0, y: 0, data: { text: 'k' } }] });
    const id = r.cmds.addNode('out', 100, 200);
    expect(r.node(id)).toMatchObject({ type: 'out', x: 100, y: 200, w: 420 });
    expect(r.sel()).toEqual([id]);
    expect(r.pushes).toHaveBeenCalledTimes(1);
    r.history.undo();
    expect(r.facade.snapshot().nodes.map((n) => n.id)).toEqual(['keep']);
    expect(r.cmds.addPluginNode('nope')).toBeNull();
    expect(r.pushes).toHaveBeenCalledTimes(1);
  });
});

describe('replacing a picture', () => {
  it.each([
    [{ data: PNG_A, url: 'https://x/a.png' }, PNG_A],
    [{ data: null, url: 'https://x/a.png' }, 'https://x/a.png'],
    [{ data: PNG_A, orig: 'first' }, 'first'],
  ])('keeps the previous picture in orig (%j)', (data, orig) => {
    const r = rig({ nodes: [n('r', 'ref', 0, 0, data)] });
    expect(r.cmds.setNodeImage('r', PNG_B)).toBe(true);
    expect(r.node('r')!.data).toMatchObject({ orig, data: PNG_B, url: '' });
  });

  it('saveNodeImage answers bad data, a missing node and an unchanged picture without saving', async () => {
    const r = rig({ nodes: [n('r', 'ref', 0, 0, { data: PNG_A })] });
    expect(await r.cmds.saveNodeImage('r', 'https://x')).toEqual({ ok: false, error: '图片数据无效' });
    expect(await r.cmds.saveNodeImage('zz', PNG_B)).toEqual({ ok: false, error: '原节点不存在' });
    expect(await r.cmds.saveNodeImage('r', PNG_A)).toEqual({ ok: true });
    expect(r.saved).toHaveLength(0);
  });

  it('a failing store restores the old picture with the message', async () => {
    const r = rig(
      { nodes: [n('r', 'ref', 0, 0, { data: PNG_A, name: 'a' })] },
      { saveNow: () => ({ ok: false, error: 'disk full' }) },
    );
    const out = await r.cmds.saveNodeImage('r', PNG_B);
    expect(out).toEqual({ ok: false, error: '保存失败，已恢复原图；请检查磁盘空间或资料目录权限' });
    expect(r.node('r')!.data).toEqual({ data: PNG_A, name: 'a' });
  });

  it('a store that keeps the picture as a reference passes the read-back check by picture identity', async () => {
    const keyOf = (v: unknown) => (typeof v === 'string' ? 'imgblob_' + v.slice(-4) : (v as { __blob: string }).__blob);
    const images: ImagesPort = {
      write: async (d) => ({ __blob: keyOf(d) }),
      resolveDataUrl: async () => '',
      identity: async (v) => keyOf(v),
      hydrateNodes: async (x) => x,
    };
    // The stored board holds references in place of inline pictures, as the board store writes it.
    const storedAs = (node: CanvasNode): CanvasNode => ({
      ...node,
      data: { ...node.data, data: { __blob: keyOf(node.data.data) } },
    });
    const saved: CanvasNode[] = [];
    const r = rig(
      { nodes: [n('r', 'ref', 0, 0, { data: PNG_A })] },
      {
        images,
        saveNow: () => {
          saved.splice(0, saved.length, ...r.facade.snapshot().nodes.map(storedAs));
          return { ok: true };
        },
        readSavedNode: async (_b, id) => saved.find((x) => x.id === id) ?? null,
      },
    );
    expect(await r.cmds.saveNodeImage('r', PNG_B)).toEqual({ ok: true });
    expect(r.node('r')!.data.data).toBe(PNG_B);
  });

  it('a stored copy still showing the old picture counts as a failed save', async () => {
    const r = rig(
      { nodes: [n('r', 'ref', 0, 0, { data: PNG_A })] },
      { readSavedNode: async () => n('r', 'ref', 0, 0, { data: PNG_A }) },
    );
    expect((await r.cmds.saveNodeImage('r', PNG_B)).ok).toBe(false);
    expect(r.node('r')!.data.data).toBe(PNG_A);
  });
});

describe('groups', () => {
  it('grouping one node is refused with the hint; two make a numbered group', () => {
    const r = rig({ nodes: [n('a', 'prompt', 0, 0), n('b', 'prompt', 300, 0)] });
    r.setSel(['a']);
    expect(r.cmds.makeGroup()).toBeNull();
    expect(r.notices.at(-1)).toEqual({ type: 'err', text: '请先框选 / 多选至少 2 个节点再编组（Shift 拖拽框选）' });
    r.setSel(['a', 'b', 'gone']);
    r.cmds.makeGroup();
    expect(r.facade.snapshot().groups[0]).toMatchObject({ name: '分组 1', memberIds: ['a', 'b'] });
    expect(r.notices.at(-1)!.text).toBe('▦ 已编组 2 个节点');
  });

  it('duplicating a group copies members, inner edges and pad; only producers lose results', () => {
    const r = rig({
      nodes: [n('a', 'llm', 0, 0, { result: { text: 'kept' } }), n('b', 'gen', 400, 0, { result: [1] })],
      edges: [e('e', 'a', 'b')],
      groups: [{ id: 'G', name: 'Set', memberIds: ['a', 'b'], pad: { t: 1, r: 2, b: 3, l: 4 } }],
    });
    r.cmds.duplicateGroup(r.facade.snapshot().groups[0]);
    const g = r.facade.snapshot();
    const copy = g.groups[1];
    expect(copy).toMatchObject({ name: 'Set 副本', pad: { t: 1, r: 2, b: 3, l: 4 } });
    const [ca, cb] = copy.memberIds.map((id) => r.node(id)!);
    expect(ca.data.result).toEqual({ text: 'kept' });
    expect(cb.data.result).toBeNull();
    expect(g.edges.some((x) => x.from === ca.id && x.to === cb.id)).toBe(true);
    expect(r.notices.at(-1)!.text).toBe('已复制节点组「Set」（2 节点）');
  });

  it('saving a group without the library store says so instead of succeeding', async () => {
    const r = rig({
      nodes: [n('a', 'prompt', 0, 0), n('b', 'prompt', 300, 0)],
      groups: [{ id: 'G', name: 'S', memberIds: ['a', 'b'] }],
    });
    expect(await r.cmds.saveGroupSnapshot(r.facade.snapshot().groups[0])).toBe(false);
    expect(r.notices.at(-1)).toEqual({ type: 'err', text: '节点组库尚未就绪，暂不能收藏或读取节点组' });
  });

  it('a saved group round-trips: big pictures stored as references, instantiated at the point with a new group', async () => {
    const BIG = 'data:image/png;base64,' + 'Q'.repeat(4000);
    let list: unknown[] = [];
    const write = vi.fn(async (l: unknown[]) => {
      list = l;
      return { ok: true as const, degraded: false };
    });
    const images: ImagesPort = {
      write: async () => ({ __blob: 'imgblob_q_1' }),
      resolveDataUrl: async () => BIG,
      identity: async () => '',
      hydrateNodes: async (ns) => ns.map((x) => ({ ...x, data: { ...x.data, data: x.data.data ? BIG : null } })),
    };
    const r = rig(
      {
        nodes: [n('a', 'ref', 100, 50, { data: BIG }), n('b', 'gen', 500, 80, { result: [1] })],
        edges: [e('e', 'a', 'b')],
        groups: [{ id: 'G', name: 'Kit', memberIds: ['a', 'b'], pad: { t: 0, r: 0, b: 0, l: 0 } }],
      },
      { images, groupStore: { read: async () => ({ list: list as never[], folders: [] }), write } },
    );
    expect(await r.cmds.saveGroupSnapshot(r.facade.snapshot().groups[0])).toBe(true);
    const entry = (list as { nodes: CanvasNode[]; pad: unknown; name: string }[])[0];
    expect(entry.nodes[0].data.data).toEqual({ __blob: 'imgblob_q_1' });
    expect(entry.nodes[1].data.result).toBeNull();
    expect(entry.pad).toBeNull();
    expect(r.notices.at(-1)!.text).toBe('已收藏节点组「Kit」');

    await r.cmds.instantiateGroup(entry as never, 1000.4, 2000.6);
    const g = r.facade.snapshot();
    const made = g.groups.at(-1)!;
    const copies = made.memberIds.map((id) => r.node(id)!);
    expect(copies.map((c) => [c.x, c.y])).toEqual([
      [1000, 2001],
      [1400, 2031],
    ]);
    expect(copies[0].data.data).toBe(BIG);
    expect(g.edges.some((x) => x.from === copies[0].id && x.to === copies[1].id)).toBe(true);
    expect(r.notices.at(-1)!.text).toBe('▦ 已实例化节点组「Kit」');
  });

  it('a degraded library write is reported in the error style', async () => {
    const r = rig(
      { nodes: [n('a', 'prompt', 0, 0, { title: 'Hero' })] },
      {
        groupStore: {
          read: async () => ({ list: [], folders: [] }),
          write: async () => ({ ok: true, degraded: true }),
        },
      },
    );
    expect(await r.cmds.saveSelectionAsGroup(['a'], '  ')).toBe(true);
    expect(r.notices.at(-1)).toEqual({ type: 'err', text: '已收藏节点组，但 IndexedDB 不可用，已降级保存' });
  });
});

describe('the demo board', () => {
  it('has no card over another, and every edge runs forward between the cards', () => {
    const { nodes, edges } = demoGraph();
    // The title bar sits above each card.
    const box = (n: CanvasNode) => {
      const r = nodeRect(n);
      return { ...r, y: r.y - NODE_HEAD_H, h: r.h + NODE_HEAD_H };
    };
    for (const a of nodes)
      for (const b of nodes) if (a !== b) expect(rectsOverlap(box(a), box(b)), `${a.id} / ${b.id}`).toBe(false);
    const byId = new Map(nodes.map((n) => [n.id, n]));
    for (const e of edges) {
      const from = nodeRect(byId.get(e.from)!);
      const to = nodeRect(byId.get(e.to)!);
      expect(from.x + from.w, e.id).toBeLessThan(to.x);
    }
  });
});
