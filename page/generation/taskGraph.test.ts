import { describe, expect, it, vi } from 'vitest';
import type { CanvasEdge, CanvasNode, NodeData } from '../document/model';
import * as text from '../document/text';
import { standardSizeOf } from './sizePolicy';
import { create, dedupeTaskRefs, refArgsOf, resumeVariantPlan, wDedupeTaskIds } from './taskGraph';
import { cachedGenerationTasks, nodeInheritOf, nodePreviewRefsV2 } from './tasks';

const deps = () => ({
  sortByPosition: text.sortByPosition,
  compareCanvasImageOrder: text.compareCanvasImageOrder,
  compareCanvasTextOrder: text.compareCanvasTextOrder,
  dedupeTaskRefs,
  isBatchSrc: text.isBatchSrc,
  batchJoinedText: text.batchJoinedText,
  batchSrcText: text.batchSrcText,
  wDedupeTaskIds,
  refArgsOf,
  standardSizeOf,
});
const g = create(deps());

const node = (id: string, type: string, x: number, y: number, data: NodeData = {}): CanvasNode => ({
  id,
  type,
  x,
  y,
  w: 200,
  h: 100,
  data,
});
const prompt = (id: string, y: number, t = '', x = 0) => node(id, 'prompt', x, y, { text: t });
const img = (id: string, x: number, url = `https://img.example/${id}.png`) => node(id, 'ref', x, 0, { url });
const gen = node('G', 'gen', 900, 0);
let edgeSeq = 0;
const edge = (from: string, to: string, batchSrcId?: string): CanvasEdge => ({
  id: 'e' + ++edgeSeq,
  from,
  to,
  ...(batchSrcId ? { batchSrcId } : {}),
});
const tasksOf = (nodes: CanvasNode[], edges: CanvasEdge[]) => g.buildGenerationTasksV2(gen, [...nodes, gen], edges);
const brief = (nodes: CanvasNode[], edges: CanvasEdge[]) =>
  tasksOf(nodes, edges).map((t) => ({ id: t.id, text: t.text, refs: t.refs.length }));

describe('tasks of a configuration node', () => {
  it('a prompt with its own text fed by two text nodes gives one task per upstream text', () => {
    const nodes = [prompt('A', 0, 'a'), prompt('B', 100, 'b'), prompt('P', 50, 'own', 300)];
    const tasks = tasksOf(nodes, [edge('A', 'P'), edge('B', 'P'), edge('P', 'G')]);
    expect(tasks.map((t) => [t.id, t.dedupeBase, t.text, t.sourceNodeId])).toEqual([
      ['P@0', 'P@0', 'own', 'P'],
      ['P@1', 'P@1', 'own', 'P'],
    ]);
  });

  it('a prompt without text passes on its upstream texts with their sources', () => {
    const nodes = [prompt('A', 0, 'a'), prompt('B', 100, 'b'), prompt('P', 50, '', 300)];
    const tasks = tasksOf(nodes, [edge('B', 'P'), edge('A', 'P'), edge('P', 'G')]);
    expect(tasks.map((t) => [t.id, t.text, t.sourceNodeId])).toEqual([
      ['P@0', 'a', 'A'],
      ['P@1', 'b', 'B'],
    ]);
  });

  const batchBoard = () => {
    const b = node('B', 'batch', 300, 0, { extra: '高清' });
    const nodes = [prompt('S1', 0, '猫'), prompt('S2', 100, '狗'), prompt('S3', 200, '鸟'), b];
    return { nodes, edges: [edge('S3', 'B'), edge('S1', 'B'), edge('S2', 'B')] };
  };

  it('a fan-out node gives one task per source, or the one an edge names', () => {
    const { nodes, edges } = batchBoard();
    expect(brief(nodes, [...edges, edge('B', 'G')])).toEqual([
      { id: 'B@0', text: '猫 高清', refs: 0 },
      { id: 'B@1', text: '狗 高清', refs: 0 },
      { id: 'B@2', text: '鸟 高清', refs: 0 },
    ]);
    expect(brief(nodes, [...edges, edge('B', 'G', 'S2')])).toEqual([{ id: 'S2@B', text: '狗 高清', refs: 0 }]);
  });

  it('a combine fans out the one input that gives several texts, each text once', () => {
    const nodes = [
      prompt('T1', 0, 'x'),
      prompt('T2', 100, 'y'),
      prompt('P', 50, '', 200),
      prompt('Q', 300, 'z', 200),
      node('C', 'combine', 400, 100),
    ];
    const edges = [edge('T1', 'P'), edge('T2', 'P'), edge('Q', 'C'), edge('P', 'C'), edge('C', 'G')];
    expect(brief(nodes, edges)).toEqual([
      { id: 'C@0', text: 'x, z', refs: 0 },
      { id: 'C@1', text: 'y, z', refs: 0 },
    ]);
  });

  it('a fan-out node feeding a combine is joined into one text', () => {
    const { nodes, edges } = batchBoard();
    const all = [...nodes, prompt('Q', 300, '雪'), node('C', 'combine', 500, 0, { sep: ' / ' })];
    expect(brief(all, [...edges, edge('B', 'C'), edge('Q', 'C'), edge('C', 'G')])).toEqual([
      { id: 'C', text: '猫 高清 / 狗 高清 / 鸟 高清 / 雪', refs: 0 },
    ]);
  });

  it('an album of 25 items in batch mode gives chunks of 12, 12 and 1 images', () => {
    const items = Array.from({ length: 25 }, (_, i) => ({ src: `https://img.example/${i}.png` }));
    const album = node('O', 'output', 0, 0, { outKind: 'images', items, albumMode: 'batch', text: '同款' });
    expect(brief([album], [edge('O', 'G')])).toEqual([
      { id: 'O@0', text: '同款', refs: 12 },
      { id: 'O@1', text: '同款', refs: 12 },
      { id: 'O@2', text: '同款', refs: 1 },
    ]);
  });

  it('an album without batch mode gives one task per item in the page range, skipping those off', () => {
    const items = [{ src: 'data:image/png;base64,AA' }, { src: 'b', on: false }, { ref: { idb: 'k' }, name: 'n' }, {}];
    const album = node('O', 'output', 0, 0, { outKind: 'images', items, onlyPage: true, pageRange: [0, 3] });
    const tasks = tasksOf([prompt('T', -50, '文'), album], [edge('T', 'O'), edge('O', 'G')]);
    expect(tasks.map((t) => [t.id, t.sourceNodeId, t.text, t.refs])).toEqual([
      ['O@0', 'O#0', '文', [{ type: 'data', value: 'data:image/png;base64,AA', name: '图 1' }]],
      ['O@1', 'O#2', '文', [{ type: 'data', value: { idb: 'k' }, name: 'n' }]],
    ]);
  });

  it('an edge loop between two prompts ends and reports the cycle', () => {
    const tasks = tasksOf(
      [prompt('A', 0, 'a'), prompt('B', 100, 'b')],
      [edge('A', 'B'), edge('B', 'A'), edge('B', 'G')],
    );
    expect(tasks.map((t) => [t.id, t.text, t.diagnostics.cycles])).toEqual([['B', 'b', ['B']]]);
  });

  it('disabled nodes yield nothing, pass nothing on and are reported', () => {
    const off = node('A', 'prompt', 0, 0, { text: 'a', enabled: false });
    const p = prompt('P', 100, '', 200);
    expect(brief([off, p], [edge('A', 'P'), edge('P', 'G')])).toEqual([]);
    const q = prompt('Q', 100, 'q', 200);
    const tasks = tasksOf(
      [off, q, node('I', 'ref', 0, 0, { url: 'https://x/i.png', enabled: false })],
      [edge('A', 'Q'), edge('I', 'G'), edge('Q', 'G')],
    );
    expect(tasks.map((t) => [t.text, t.refs, t.diagnostics.disabledSources])).toEqual([['q', [], ['A']]]);
  });

  it('images reach a task along its text path, and direct images join every task, ordered by position', () => {
    const nodes = [img('I2', 50), img('I1', 10), prompt('P', 0, 'p', 100), prompt('Q', 300, 'q', 100), img('D', 0)];
    const tasks = tasksOf(nodes, [edge('I2', 'P'), edge('I1', 'P'), edge('P', 'G'), edge('Q', 'G'), edge('D', 'G')]);
    expect(tasks.map((t) => [t.id, t.refs.map((r) => r.value)])).toEqual([
      ['P', ['https://img.example/D.png', 'https://img.example/I1.png', 'https://img.example/I2.png']],
      ['Q', ['https://img.example/D.png']],
    ]);
  });

  it('a relay passes each text once with the loose images, its task ids owner-based', () => {
    const nodes = [prompt('A', 0, 'a'), img('I', 0), node('R', 'relay', 200, 0)];
    const edges = [edge('A', 'R'), edge('A', 'R'), edge('I', 'R'), edge('R', 'G')];
    expect(tasksOf(nodes, edges).map((t) => [t.id, t.dedupeBase, t.text, t.refs.length])).toEqual([
      ['A@R', 'A@R', 'a', 1],
    ]);
    expect(brief([img('I', 0), node('R', 'relay', 200, 0)], [edge('I', 'R'), edge('R', 'G')])).toEqual([
      { id: 'R@R', text: '', refs: 1 },
    ]);
  });

  it('a style reference travels with the text of the node that carries it', () => {
    const out = node('O', 'output', 100, 0, { refOn: true, refUrl: ' https://img.example/s.png ' });
    const tasks = tasksOf([prompt('A', 0, 'a'), out], [edge('A', 'O'), edge('O', 'G')]);
    expect(tasks.map((t) => [t.id, t.text, t.refs])).toEqual([
      ['O', 'a', [{ type: 'url', value: 'https://img.example/s.png' }]],
    ]);
  });

  it('two tasks ending with the same id keep apart as id and id#dup1', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const nodes = [prompt('A', 0, 'a'), node('R', 'relay', 200, 0), prompt('A@R', 100, 'x')];
    const tasks = tasksOf(nodes, [edge('A', 'R'), edge('R', 'G'), edge('A@R', 'G')]);
    expect(tasks.map((t) => [t.id, t.text])).toEqual([
      ['A@R', 'a'],
      ['A@R#dup1', 'x'],
    ]);
    expect(warn).toHaveBeenCalledWith('[qvu] 任务 id 冲突：', 'A@R', '→', 'A@R#dup1');
    warn.mockRestore();
  });

  it('two edges bringing the same text and images make one task', () => {
    expect(brief([prompt('A', 0, 'a')], [edge('A', 'G'), edge('A', 'G')])).toEqual([{ id: 'A', text: 'a', refs: 0 }]);
  });

  it('a 24-level stack of diamonds resolves each node once', () => {
    const nodes: CanvasNode[] = [];
    const edges: CanvasEdge[] = [];
    const depth = 24;
    for (let k = 0; k <= depth; k++) {
      nodes.push(prompt('N' + k, k * 300, 'p' + k));
      if (k === depth) break;
      nodes.push(node('A' + k, 'relay', -100, k * 300 + 150), node('B' + k, 'relay', 100, k * 300 + 150));
      edges.push(edge('N' + k, 'A' + k), edge('N' + k, 'B' + k), edge('A' + k, 'N' + (k + 1)));
      edges.push(edge('B' + k, 'N' + (k + 1)));
    }
    edges.push(edge('N' + depth, 'G'));
    const counted = deps();
    const compare = vi.fn(text.compareCanvasTextOrder);
    const graph = create({ ...counted, compareCanvasTextOrder: compare });
    const tasks = graph.buildGenerationTasksV2(gen, [...nodes, gen], edges);
    expect(tasks.map((t) => [t.id, t.text])).toEqual([
      ['N24@0', 'p24'],
      ['N24@1', 'p24'],
    ]);
    // Each node's incoming edges are sorted once: a walk of every path would need millions.
    expect(compare.mock.calls.length).toBeLessThan(10 * nodes.length);
  });
});

describe('task ids and the resume plan', () => {
  it.each([
    [
      ['x', 'x'],
      ['x', 'x#dup1'],
    ],
    [
      ['x', 'x', 'x'],
      ['x', 'x#dup1', 'x#dup2'],
    ],
    [
      ['x', 'x#dup1', 'x'],
      ['x', 'x#dup1', 'x#dup2'],
    ],
    [
      ['a', 'b'],
      ['a', 'b'],
    ],
  ])('ids %j become %j', (ids, out) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(wDedupeTaskIds(ids.map((id) => ({ id }))).map((t) => t.id)).toEqual(out);
    warn.mockRestore();
  });

  it('a task with 4 variants of which 0 and 2 succeeded misses 1 and 3', () => {
    const ok = [{ ok: true }];
    const plan = resumeVariantPlan({
      targets: [{ id: 't' }, { id: 'u' }],
      resultArr: [
        { promptId: 't', vi: 0, items: ok },
        { promptId: 't', vi: 1, items: [{ ok: false }] },
        { promptId: 't', vi: 2, items: ok },
        { promptId: 'u', vi: 0, items: ok },
      ],
      doneVariants: { u: [1] },
      variantsOfTask: (t) => (t.id === 't' ? 4 : 2),
    });
    expect(plan.kept.map((t) => t.id)).toEqual(['t']);
    expect([...plan.missing.get('t')!]).toEqual([1, 3]);
    expect(plan.missing.has('u')).toBe(false);
  });

  it.each([
    [
      { localName: 'a.png', data: 'data:x', url: 'u' },
      { type: 'local', name: 'a.png' },
    ],
    [{ data: 'data:image/png;base64,AA' }, { type: 'data', value: 'data:image/png;base64,AA', name: 'ref.png' }],
    [{ url: ' https://x/a.png ' }, { type: 'url', value: 'https://x/a.png' }],
    [
      { url: { idb: 'k' }, name: 'n' },
      { type: 'data', value: { idb: 'k' }, name: 'n' },
    ],
    [{ url: '  ' }, null],
  ])('image data %j is sent as %j', (data, arg) => {
    expect(refArgsOf(node('I', 'ref', 0, 0, data))).toEqual(arg);
  });

  it('refuses to start without its dependencies', () => {
    const { refArgsOf: _r, ...rest } = deps();
    expect(() => create(rest)).toThrow('QVUTaskGraph 缺少注入依赖: refArgsOf');
  });
});

describe('what node cards ask', () => {
  it('inherited text: the first distinct upstream text and how many more', () => {
    const nodes = [prompt('A', 0, 'a'), prompt('B', 100, 'b'), prompt('C', 200, 'a'), prompt('P', 50, '', 300)];
    const edges = [edge('C', 'P'), edge('B', 'P'), edge('A', 'P')];
    expect(nodeInheritOf(nodes[3], nodes, edges)).toEqual({
      text: 'a',
      sourceNodeId: 'A',
      more: 1,
      own: false,
      hasUpstream: true,
    });
    const own = prompt('P', 50, 'mine', 300);
    expect(nodeInheritOf(own, [...nodes.slice(0, 3), own], edges)).toMatchObject({ text: '', own: true });
    expect(nodeInheritOf(nodes[0], nodes, edges)).toMatchObject({ text: '', hasUpstream: false });
  });

  it('combine input pairs: a fan-out node gives its named source, a relay its own sources', () => {
    const b = node('B', 'batch', 300, 0, { extra: '高清' });
    const r = node('R', 'relay', 300, 300);
    const nodes = [prompt('S1', 0, '猫'), prompt('S2', 100, '狗'), b, prompt('Q', 400, 'q'), r, img('I', 0)];
    const edges = [edge('S1', 'B'), edge('S2', 'B'), edge('Q', 'R'), edge('I', 'R')];
    const toC = edge('B', 'C', 'S2');
    const pairs = (s: CanvasNode, e: CanvasEdge) => g.combineSourcePairs(s, e, [...edges, e], nodes);
    expect(pairs(b, toC).map((p) => [p.n.id, p.text])).toEqual([['S2', '狗 高清']]);
    expect(pairs(b, edge('B', 'C')).map((p) => [p.n.id, p.text])).toEqual([['S1', '猫 高清']]);
    expect(pairs(r, edge('R', 'C')).map((p) => [p.n.id, p.text])).toEqual([['Q', 'q']]);
    expect(pairs(nodes[5], edge('I', 'C'))).toEqual([]);
  });

  it('images feeding a node follow the kind rules', () => {
    const nodes = [
      img('I1', 0),
      img('I2', 50),
      img('I3', 100),
      prompt('P', 0, 'p', 200),
      node('L', 'llm', 300, 0),
      node('T', 'textout', 400, 0),
      node('R', 'relay', 200, 300),
      node('Y', 'layer', 500, 0),
    ];
    const edges = [edge('I2', 'P'), edge('I1', 'P'), edge('P', 'L'), edge('L', 'T'), edge('I3', 'R'), edge('R', 'Y')];
    const ids = (n: CanvasNode) => g.nodeRefsOf(n, edges, nodes).map((x) => x.id);
    expect(ids(nodes[5])).toEqual(['I1', 'I2']);
    expect(ids(nodes[6])).toEqual(['I3']);
    expect(ids(nodes[7])).toEqual([]);
    expect(nodePreviewRefsV2(nodes[5], nodes, edges).map((x) => x.id)).toEqual(['I1', 'I2']);
  });

  it('the cached task list is the same list until the board changes', () => {
    const nodes = [prompt('A', 0, 'a'), gen];
    const edges = [edge('A', 'G')];
    const first = cachedGenerationTasks(gen, nodes, edges);
    // A new edges array with the same graph over the same nodes array is found by its key.
    expect(cachedGenerationTasks(gen, nodes, [...edges])).toBe(first);
    const changed = [prompt('A', 0, 'b'), gen];
    expect(cachedGenerationTasks(gen, changed, edges).map((t) => t.text)).toEqual(['b']);
    expect(cachedGenerationTasks(gen, nodes, edges)).toBe(first);
  });

  it('a new edges array is looked up by what lies upstream of the node', () => {
    const nodes = [prompt('A', 0, 'a'), prompt('B', 100, 'b'), prompt('Z', 500, 'z'), gen];
    const edges = [edge('A', 'G')];
    const first = cachedGenerationTasks(gen, nodes, edges);
    // An edge away from the node's upstream leaves the list as it was.
    expect(cachedGenerationTasks(gen, nodes, [...edges, edge('B', 'Z')])).toBe(first);
    const fed = cachedGenerationTasks(gen, [...nodes, img('I', 0)], [...edges, edge('I', 'A')]);
    expect(fed.map((t) => t.refs.length)).toEqual([1]);
    expect(cachedGenerationTasks(gen, nodes, [...edges, edge('B', 'A')])).not.toBe(first);
    expect(cachedGenerationTasks(gen, nodes, [edge('A', 'G', 'x')])).not.toBe(first);
    expect(cachedGenerationTasks(gen, nodes, [{ ...edges[0] }])).toBe(first);
  });

  it('the graph key lists every node and edge field it depends on', () => {
    const nodes = [node('A', 'prompt', 1, 2, { text: 't' }), { id: 'B', type: 'ref', x: 3, y: 4, data: {} }];
    const edges: CanvasEdge[] = [
      { id: 'e', from: 'A', to: 'B', batchSrcId: 'S' },
      { id: 'f', from: 'B', to: 'A' },
    ];
    expect(g.graphCacheKey(nodes, edges)).toBe('A:prompt:1:2:200:100:{"text":"t"}|B:ref:3:4:::{}::e:A:B:S|f:B:A:');
    expect(g.graphCacheKey(nodes, edges)).toBe(g.graphCacheKey(nodes, edges));
  });
});
