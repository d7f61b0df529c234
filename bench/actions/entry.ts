/**
 * Node-action figures, run inside the browser on seeded boards: tidying 500
 * selected nodes (the whole command: undo snapshot, commit, save), and the
 * text-flow pass that follows a commit on a large board.
 */
import { makeCanvasSession } from '../../page/document/board';
import { createCanvasFacade } from '../../page/document/facade';
import { createHistoryCommands } from '../../page/canvas/historyCommands';
import type { CanvasNode } from '../../page/document/model';
import { createCanvasNormalizer } from '../../page/document/normalize';
import { QVUCanvasStore } from '../../page/document/store';
import { createWorkbenchCommands } from '../../page/canvas/workbench/index';
import { runTextFlow, type PushMemory } from '../../page/canvas/workbench/textFlow';
import { tidyPositions } from '../../page/canvas/workbench/tidy';
import { generateBoard, seededRandom } from '../lib/board-gen';

export interface Figure {
  name: string;
  size: number;
  median: number;
  p95: number;
  unit: string;
  samples: number;
}

function quantile(xs: number[], q: number): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
}
const figure = (name: string, size: number, xs: number[]): Figure => ({
  name,
  size,
  median: quantile(xs, 0.5),
  p95: quantile(xs, 0.95),
  unit: 'ms',
  samples: xs.length,
});

function board(size: number) {
  const g = createCanvasNormalizer().normalizeGraph(generateBoard({ nodes: size, seed: 11 }));
  const store = QVUCanvasStore.create({ nodes: g.nodes, edges: g.edges, groups: g.groups });
  const facade = createCanvasFacade(store, { saveDebounced: () => {} });
  return { g, store, facade };
}

export async function runActionsBench(size = 5000): Promise<Figure[]> {
  const figures: Figure[] = [];
  const { g, facade } = board(size);
  const session = makeCanvasSession('bench');
  const history = createHistoryCommands({
    facade,
    session: () => session,
    clearSelection: () => {},
    recordEvent: () => {},
    swallow: () => {},
  });
  history.openBoard(session);
  let sel: readonly string[] = [];
  let saves = 0;
  const cmds = createWorkbenchCommands({
    facade,
    history,
    boardId: () => 'bench',
    selection: () => sel,
    select: (ids) => {
      sel = ids;
    },
    selectEdge: () => {},
    placeContext: () => ({
      vp: { x: 0, y: 0, scale: 1 },
      size: { w: 1600, h: 1000 },
      canvasRect: { left: 0, top: 0 },
      nodes: facade.snapshot().nodes,
    }),
    measured: () => ({}),
    liveViewport: () => ({ x: 0, y: 0, scale: 1 }),
    canvasRect: () => ({ left: 0, top: 0 }),
    setViewport: () => {},
    doFit: () => {},
    notify: () => {},
    toast: () => {},
    saveNow: () => {
      saves++;
      return { ok: true };
    },
    readSavedNode: async () => null,
    layoutLocked: () => false,
  });

  // Tidy: 500 nodes of the board, and 500 nodes piled on each other (every one must move).
  const rnd = seededRandom(3);
  const picked = g.nodes.slice(0, 500).map((n) => n.id);
  const piled: CanvasNode[] = Array.from({ length: 500 }, (_, i) => ({
    id: 'pile' + i,
    type: 'prompt',
    x: Math.round(rnd() * 900),
    y: Math.round(rnd() * 900),
    data: { text: 'p' },
  }));
  for (const [name, ids, extra] of [
    ['tidy 500 board nodes', picked, [] as CanvasNode[]],
    ['tidy 500 piled nodes', piled.map((n) => n.id), piled],
  ] as const) {
    const base = [...g.nodes, ...extra];
    const samples: number[] = [];
    for (let i = 0; i < 25; i++) {
      facade.replace(base, g.edges, g.groups, { persist: false });
      sel = ids;
      const t0 = performance.now();
      await cmds.refineSelection();
      samples.push(performance.now() - t0);
    }
    figures.push(figure(name + ' (command)', base.length, samples));
    const chosen = base.filter((n) => ids.includes(n.id));
    const pure: number[] = [];
    for (let i = 0; i < 25; i++) {
      const t0 = performance.now();
      tidyPositions(chosen);
      pure.push(performance.now() - t0);
    }
    figures.push(figure(name + ' (layout only)', base.length, pure));
  }

  // Text flow after a commit: one prompt's text changes; the pass runs on the new arrays.
  facade.replace(g.nodes, g.edges, g.groups, { persist: false });
  const memory: PushMemory = new Map();
  let cur = runTextFlow(facade.snapshot().nodes, facade.snapshot().edges, memory);
  facade.updateNodes(cur, { persist: false });
  const prompts = facade
    .snapshot()
    .nodes.filter((n) => n.type === 'prompt')
    .map((n) => n.id);
  const pass: number[] = [];
  const both: number[] = [];
  for (let i = 0; i < 60; i++) {
    const id = prompts[i % prompts.length];
    const t0 = performance.now();
    facade.updateNodes((ns) => ns.map((n) => (n.id === id ? { ...n, data: { ...n.data, text: 'edit ' + i } } : n)));
    const t1 = performance.now();
    const st = facade.snapshot();
    cur = runTextFlow(st.nodes, st.edges, memory);
    if (cur !== st.nodes) facade.updateNodes(cur, { persist: false, reason: 'text-flow' });
    const t2 = performance.now();
    pass.push(t2 - t1);
    both.push(t2 - t0);
  }
  figures.push(figure('text flow pass after a commit', size, pass));
  figures.push(figure('text commit + text flow', size, both));
  const idle: number[] = [];
  for (let i = 0; i < 60; i++) {
    // A position commit: new node array, nothing for the flow to push.
    const id = prompts[i % prompts.length];
    facade.updateNodePositions({ [id]: { x: i, y: i } });
    const st = facade.snapshot();
    const t0 = performance.now();
    runTextFlow(st.nodes, st.edges, memory);
    idle.push(performance.now() - t0);
  }
  figures.push(figure('text flow pass, nothing to push', size, idle));
  void saves;
  return figures;
}

(globalThis as { runActionsBench?: typeof runActionsBench }).runActionsBench = runActionsBench;
