/**
 * Task-list figures, run inside the browser: the tasks of a configuration node
 * on a generated 5,000-node board (one in its own cluster, one fed by every
 * cluster) and of one under a 24-level stack of diamonds. Cold: committed
 * arrays never seen, with new records (first sight) or with the same records
 * (after an edit, as the store hands them on); cached: the arrays a card
 * render passes again.
 */
import { markCommitted } from '../../page/document/graphIndex';
import type { CanvasEdge, CanvasNode } from '../../page/document/model';
import { cachedGenerationTasks } from '../../page/generation/tasks';
import { generateBoard } from '../lib/board-gen';

export interface Figure {
  name: string;
  tasks: number;
  first: number;
  cold: number;
  cached: number;
  samples: number;
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function measure(name: string, cfg: CanvasNode, nodes: CanvasNode[], edges: CanvasEdge[], samples: number): Figure {
  let tasks = 0;
  const coldOf = (fresh: () => [CanvasNode[], CanvasEdge[]]) => {
    const out: number[] = [];
    for (let i = 0; i < samples + 3; i++) {
      const [ns, es] = fresh();
      const t0 = performance.now();
      tasks = cachedGenerationTasks(cfg, ns, es).length;
      if (i >= 3) out.push(performance.now() - t0);
    }
    return median(out);
  };
  const first = coldOf(() => [
    markCommitted(nodes.map((n) => (n === cfg ? n : { ...n, data: { ...n.data } }))),
    markCommitted(edges.map((e) => ({ ...e }))),
  ]);
  const cold = coldOf(() => [markCommitted(nodes.slice()), markCommitted(edges.slice())]);
  const cached: number[] = [];
  const ns = markCommitted(nodes.slice());
  const es = markCommitted(edges.slice());
  cachedGenerationTasks(cfg, ns, es);
  const per = 20000;
  for (let i = 0; i < samples; i++) {
    const t0 = performance.now();
    for (let k = 0; k < per; k++) cachedGenerationTasks(cfg, ns, es);
    cached.push((performance.now() - t0) / per);
  }
  return { name, tasks, first, cold, cached: median(cached), samples };
}

function diamond(depth: number): { cfg: CanvasNode; nodes: CanvasNode[]; edges: CanvasEdge[] } {
  const nodes: CanvasNode[] = [];
  const edges: CanvasEdge[] = [];
  let e = 0;
  const edge = (from: string, to: string) => edges.push({ id: 'e' + e++, from, to });
  for (let k = 0; k <= depth; k++) {
    nodes.push({ id: 'N' + k, type: 'prompt', x: 0, y: k * 300, data: { text: 'level ' + k } });
    if (k === depth) break;
    nodes.push({ id: 'A' + k, type: 'relay', x: -100, y: k * 300 + 150, data: {} });
    nodes.push({ id: 'B' + k, type: 'relay', x: 100, y: k * 300 + 150, data: {} });
    edge('N' + k, 'A' + k);
    edge('N' + k, 'B' + k);
    edge('A' + k, 'N' + (k + 1));
    edge('B' + k, 'N' + (k + 1));
  }
  const cfg: CanvasNode = { id: 'G', type: 'gen', x: 600, y: 0, data: {} };
  nodes.push(cfg);
  edge('N' + depth, 'G');
  return { cfg, nodes, edges };
}

export function runTasksBench(samples = 30): Figure[] {
  const board = generateBoard({ nodes: 5000, seed: 7 });
  const own = board.nodes.find((n) => n.type === 'gen')!;
  const all: CanvasNode = { id: 'G-all', type: 'gen', x: -5000, y: -5000, data: {} };
  const extra = board.nodes
    .filter((n) => n.type === 'relay')
    .map((n, i): CanvasEdge => ({ id: 'x' + i, from: n.id, to: all.id }));
  const d = diamond(24);
  return [
    measure('5,000 nodes: one cluster', own, board.nodes, board.edges, samples),
    measure('5,000 nodes: fed by every cluster', all, [...board.nodes, all], [...board.edges, ...extra], samples),
    measure('24-level diamond', d.cfg, d.nodes, d.edges, samples),
  ];
}

(globalThis as { runTasksBench?: typeof runTasksBench }).runTasksBench = runTasksBench;
