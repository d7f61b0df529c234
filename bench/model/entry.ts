/**
 * Document-model figures, run inside the browser: load normalisation of whole
 * boards, and the latency of the two commonest commits (a node moved, a text
 * changed) through the page's store facade.
 */
import { createCanvasFacade } from '../../page/document/facade';
import type { CanvasNode } from '../../page/document/model';
import { createCanvasNormalizer } from '../../page/document/normalize';
import { QVUCanvasStore } from '../../page/document/store';
import { generateBoard, seededRandom } from '../lib/board-gen';

export interface Figure {
  name: string;
  size: number;
  median: number;
  p95: number;
  unit: string;
  samples: number;
}

const median = (xs: number[]) => quantile(xs, 0.5);
function quantile(xs: number[], q: number): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
}

/**
 * Times `fn` in batches: the timer here is coarse (tens of microseconds), so
 * each sample is the mean of one batch of calls.
 */
function timeBatches(batches: number, perBatch: number, fn: (i: number) => void): number[] {
  const out: number[] = [];
  let i = 0;
  for (let b = 0; b < batches; b++) {
    const t0 = performance.now();
    for (let k = 0; k < perBatch; k++) fn(i++);
    out.push((performance.now() - t0) / perBatch);
  }
  return out;
}

function figure(name: string, size: number, samples: number[], unit = 'ms'): Figure {
  return { name, size, median: median(samples), p95: quantile(samples, 0.95), unit, samples: samples.length };
}

export function runModelBench(sizes: number[] = [200, 1000, 5000]): Figure[] {
  const figures: Figure[] = [];
  // The engine's own colour check, as in the page.
  const norm = createCanvasNormalizer();
  for (const size of sizes) {
    const legacy = generateBoard({ nodes: size, seed: 7, legacy: true });
    const clean = generateBoard({ nodes: size, seed: 7 });
    // Several boards per sample on small sizes: the page's timer is coarse.
    const per = Math.max(1, Math.round(2000 / size));
    const reps = Math.max(15, Math.round(30000 / size));
    for (let w = 0; w < 3; w++) norm.normalizeGraph(legacy);
    figures.push(
      figure(
        'normalise stored board',
        size,
        timeBatches(reps, per, () => norm.normalizeGraph(legacy)),
      ),
    );
    figures.push(
      figure(
        'normalise clean board',
        size,
        timeBatches(reps, per, () => norm.normalizeGraph(clean)),
      ),
    );

    const graph = norm.normalizeGraph(legacy);
    const store = QVUCanvasStore.create({ nodes: graph.nodes, edges: graph.edges, groups: graph.groups });
    let saves = 0;
    const cs = createCanvasFacade(store, {
      saveDebounced: () => {
        saves++;
      },
    });
    // One subscriber, as the canvas view has.
    let seen = 0;
    cs.subscribe(() => {
      seen++;
    });
    const rnd = seededRandom(size);
    const ids = graph.nodes.map((n) => n.id);
    const pickId = () => ids[Math.floor(rnd() * ids.length)];

    // Ids are picked outside the timing: finding the node is the caller's job.
    const moveIds = Array.from({ length: 2000 }, pickId);
    for (let i = 0; i < 200; i++) cs.updateNodePositions({ [moveIds[i]]: { x: i, y: i } });
    figures.push(
      figure(
        'commit: one node moved',
        size,
        timeBatches(40, 50, (i) => {
          cs.updateNodePositions({ [moveIds[i % moveIds.length]]: { x: 10000 + i, y: i } });
        }),
      ),
    );

    const textIds = Array.from({ length: 2000 }, pickId);
    const setText = (i: number) => {
      const id = textIds[i % textIds.length];
      cs.updateNodes((nodes) => nodes.map((n) => (n.id === id ? { ...n, data: { ...n.data, text: 'edit ' + i } } : n)));
    };
    for (let i = 0; i < 200; i++) setText(i);
    figures.push(figure('commit: one text changed', size, timeBatches(40, 50, setText)));

    // What reads would cost if each handed out fresh arrays, against sharing the committed state.
    figures.push(
      figure(
        'read: shared state',
        size,
        timeBatches(30, 2000, () => {
          cs.snapshot();
        }).map((x) => x * 1000),
        'µs',
      ),
    );
    figures.push(
      figure(
        'read: copied arrays',
        size,
        timeBatches(30, 200, () => {
          const s = cs.snapshot();
          void [[...s.nodes], [...s.edges], [...s.groups]];
        }).map((x) => x * 1000),
        'µs',
      ),
    );
    // What freezing the committed arrays would cost every reader that searches them.
    const shared = cs.snapshot().nodes;
    const frozen = Object.freeze([...shared]);
    const miss = (list: readonly CanvasNode[]) => () => {
      list.find((n) => n.id === 'absent');
    };
    figures.push(
      figure(
        'search: shared nodes',
        size,
        timeBatches(30, 50, miss(shared)).map((x) => x * 1000),
        'µs',
      ),
    );
    figures.push(
      figure(
        'search: frozen nodes',
        size,
        timeBatches(30, 50, miss(frozen)).map((x) => x * 1000),
        'µs',
      ),
    );
    if (saves === 0 || seen === 0) throw new Error('commits did not reach the save hook or the subscriber');
  }
  return figures;
}

(globalThis as { runModelBench?: typeof runModelBench }).runModelBench = runModelBench;
