/**
 * Boards for the canvas benchmark: the model benchmark's working clusters,
 * with some cards resized as users do and extra prompt, text and image
 * links into configurations, to about 1.2 edges per node. Bodies carry what
 * real boards do: image nodes hold small pictures, configurations their tasks'
 * results and timings, text outputs their polished text.
 */
import type { CanvasNode } from '../../page/document/model';
import { buildGenerationTasks } from '../../page/generation/tasks';
import { generateBoard, seededRandom, type GeneratedBoard } from '../lib/board-gen';

/** 8 × 8 gradients: real pictures the cards decode, small enough to stay inline in the board. */
const PICTURES = [
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAT0lEQVR42mN4XRHwpjbgbXPgu86g931BH6YEf5wV8mlBKANW0c9LQxmwin5ZHcaAVfTrxnAGrKLftoUzYBX9vieCAavoj0ORDFhFf52IAgCTpHmMe/OkDQAAAABJRU5ErkJggg==',
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAT0lEQVR42mNwazrh034qqPds5OQL8TMup827lrPkZvGqOwxYRSvX32PAKlq/9SEDVtG23U8YsIr2HHjOgFV08rFXDFhFZ555y4BVdMGlDwDy9H3wTqJZugAAAABJRU5ErkJggg==',
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAT0lEQVR42mOIWpWXuK4gc1Nx4bayyt2VjftrOg/XTzzRxIBVdMaZFgasogsutDNgFV1xpYsBq+iGm70MWEV33J3AgFX0wMPJDFhFTzybBgAiunZwryPuaAAAAABJRU5ErkJggg==',
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAUElEQVR42mOYFrVvTvz+RakHVmYfWl9weFvZ0T01xw43nWDAKnqy/SQDVtHzvacYsIpem3yGAavonRlnGbCKPp53ngGr6MslFxiwin5YdQkANNmC8PfpfmkAAAAASUVORK5CYII=',
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAASUlEQVR42m3IEQIAMQwEwH1YORwul8PlcrgcDpfD4XvRfWAHB2OIiKrOOddaZrb3Puc46Lpf0L03QDciQTfzge57BbpVDbrd3w/BxmQB2kzYwgAAAABJRU5ErkJggg==',
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAATklEQVR42mM4YRNw2iXovG/opdCIa3HRN9Pi7uYnPqxIYcAq+qQhjQGr6IvOTAasoq8n5jBgFX0/K58Bq+inRUUMWEW/rS5lwCr6a0sFAFBhbvBhVMyhAAAAAElFTkSuQmCC',
];
const BASE_TIME = 1_700_000_000_000;

export function canvasBenchBoard(nodes: number, seed = 11): GeneratedBoard {
  const b = generateBoard({ nodes, seed });
  const rnd = seededRandom(seed * 31 + nodes);
  for (const n of b.nodes) {
    if (n.type === 'prompt' && rnd() < 0.2) n.h = 160 + Math.round(rnd() * 200);
    if (n.type === 'ref' && rnd() < 0.3) n.w = 200 + Math.round(rnd() * 160);
  }
  const sources = b.nodes.filter((n) => n.type === 'prompt' || n.type === 'textout' || n.type === 'ref');
  const targets = b.nodes.filter((n) => n.type === 'gen');
  const have = new Set(b.edges.map((e) => e.from + '>' + e.to));
  const want = Math.round(nodes * 1.2);
  let serial = 0;
  for (let guard = 0; b.edges.length < want && targets.length && guard < want * 20; guard++) {
    const s = sources[Math.floor(rnd() * sources.length)];
    // A configuration nearby: the same or a neighbouring cluster.
    const near = targets.filter((t) => Math.abs(t.x - s.x) < 5000 && Math.abs(t.y - s.y) < 3400);
    const t = near[Math.floor(rnd() * near.length)];
    if (!t || have.has(s.id + '>' + t.id)) continue;
    have.add(s.id + '>' + t.id);
    b.edges.push({ id: `e${1_700_000_000_000 + serial}_${900000 + serial++}`, from: s.id, to: t.id });
  }
  fillBodies(b, rnd);
  return b;
}

function fillBodies(b: GeneratedBoard, rnd: () => number): void {
  const picture = () => PICTURES[Math.floor(rnd() * PICTURES.length)];
  for (const n of b.nodes) {
    if (n.type === 'ref') n.data = { ...n.data, url: '', data: picture() };
    if (n.type === 'textout' && rnd() < 0.5) n.data = { ...n.data, text: '' };
  }
  // Results of every task, as a finished run leaves them (tasks from the board's own edges).
  for (const n of b.nodes) if (n.type === 'gen') n.data = { ...n.data, ...resultsOf(n, b, rnd, picture) };
}

function resultsOf(n: CanvasNode, b: GeneratedBoard, rnd: () => number, picture: () => string) {
  const tasks = buildGenerationTasks(n, b.nodes, b.edges);
  const result: unknown[] = [];
  const taskStats: Record<string, unknown> = {};
  const taskActive: Record<string, boolean> = {};
  const variants = typeof n.data.variants === 'number' ? n.data.variants : 1;
  tasks.forEach((t, k) => {
    taskActive[t.id] = rnd() < 0.9;
    const at = BASE_TIME + k * 60_000;
    for (let vi = 0; vi < variants; vi++)
      result.push({
        promptId: t.id,
        vi,
        label: (t.title || '任务 ' + (k + 1)) + ' · ' + (vi + 1),
        taskTitle: t.title,
        at,
        snapshot: null,
        items: [
          rnd() < 0.92
            ? { ok: true, url: picture(), width: 1254, height: 1254 }
            : { ok: false, error: '上游超时', errorType: 'timeout' },
        ],
      });
    taskStats[t.id] = { ms: 20_000 + Math.round(rnd() * 60_000), images: variants, at };
  });
  return { result: result.length ? result : null, taskStats, taskActive };
}
