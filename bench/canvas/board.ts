/**
 * Boards for the canvas benchmark: the model benchmark's working clusters,
 * with some cards resized as users do and extra prompt, text and image
 * links into configurations, to about 1.2 edges per node.
 */
import { generateBoard, seededRandom, type GeneratedBoard } from '../lib/board-gen';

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
  return b;
}
