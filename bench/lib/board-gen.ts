/**
 * Seeded board generator for the canvas benchmarks: the same seed and size
 * always give the same board. Boards are built from small working clusters
 * (prompts and images feeding configurations, fan-out, combine, polish, text,
 * outputs), so edges and groups are as dense as in real use.
 */
import type { CanvasEdge, CanvasGroup, CanvasNode, NodeData } from '../../page/document/model';

export interface BoardGenOptions {
  nodes: number;
  seed?: number;
  /**
   * Stored form as older versions and other windows leave it: data without
   * defaults, no widths, image nodes with image lists, palette hex colours.
   * This is what the load normaliser has to repair.
   */
  legacy?: boolean;
}

export interface GeneratedBoard {
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  groups: CanvasGroup[];
}

/** mulberry32: small, fast and good enough for layouts. */
export function seededRandom(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const WORDS = [
  'cat',
  'city',
  'night',
  'neon',
  'portrait',
  'soft light',
  'watercolor',
  'mountain',
  'river',
  'studio',
  '产品',
  '海报',
  '光影',
  '极简',
  '复古',
];
const BASE_TIME = 1_700_000_000_000;

// One cluster: [kind, role] in creation order; edges refer to positions in it.
const CLUSTER: string[] = [
  'prompt',
  'prompt',
  'prompt',
  'ref',
  'ref',
  'batch',
  'combine',
  'llm',
  'textout',
  'gen',
  'out',
  'relay',
];
const CLUSTER_EDGES: [number, number, boolean?][] = [
  [0, 5],
  [1, 5], // prompts into the fan-out
  [5, 9, true], // fan-out into the configuration, one edge per source
  [2, 6],
  [3, 6], // prompt and image into combine
  [2, 7],
  [7, 8], // polish into text
  [6, 11],
  [11, 9], // combine through a relay into the configuration
  [3, 9],
  [4, 9], // images into the configuration
  [9, 10], // configuration into the output
];
const GROUPED = [0, 1, 2, 5];

export function generateBoard(opts: BoardGenOptions): GeneratedBoard {
  const rnd = seededRandom(opts.seed ?? 1);
  const pick = <T>(list: readonly T[]) => list[Math.floor(rnd() * list.length)];
  const sentence = () => Array.from({ length: 3 + Math.floor(rnd() * 12) }, () => pick(WORDS)).join(' ');
  const nodes: CanvasNode[] = [];
  const edges: CanvasEdge[] = [];
  const groups: CanvasGroup[] = [];
  const perRow = Math.max(1, Math.ceil(Math.sqrt(opts.nodes / CLUSTER.length)));
  let serial = 0;
  const id = (prefix: string) => `${prefix}${BASE_TIME + serial}_${(serial++ * 7919) % 1_000_000}`;

  for (let c = 0; nodes.length < opts.nodes; c++) {
    const ox = (c % perRow) * 2400 + Math.round(rnd() * 200);
    const oy = Math.floor(c / perRow) * 1600 + Math.round(rnd() * 200);
    const members: CanvasNode[] = [];
    for (let i = 0; i < CLUSTER.length && nodes.length < opts.nodes; i++) {
      const type = CLUSTER[i];
      const n: CanvasNode = {
        id: id('n'),
        type,
        x: ox + (i % 4) * 560,
        y: oy + Math.floor(i / 4) * 520 + Math.round(rnd() * 40),
        data: dataFor(type),
      };
      if (type === 'gen') n.w = 480;
      if (type === 'out') n.w = 420;
      if (rnd() < 0.1) n.data.bg = pick(['cyan', 'pink', 'yellow', '#3366ff']);
      if (rnd() < 0.1) n.data.title = sentence().slice(0, 24);
      members.push(n);
      nodes.push(n);
    }
    for (const [a, b, fan] of CLUSTER_EDGES) {
      const from = members[a];
      const to = members[b];
      if (!from || !to) continue;
      if (fan) {
        for (const src of [members[0], members[1]])
          if (src) edges.push({ id: id('e'), from: from.id, to: to.id, batchSrcId: src.id });
      } else {
        edges.push({ id: id('e'), from: from.id, to: to.id });
      }
    }
    const inGroup = GROUPED.map((i) => members[i]).filter(Boolean);
    if (inGroup.length >= 2)
      groups.push({ id: id('g'), name: `分组 ${groups.length + 1}`, memberIds: inGroup.map((n) => n.id) });
  }
  return opts.legacy ? toLegacy({ nodes, edges, groups }) : { nodes, edges, groups };

  function dataFor(type: string): NodeData {
    switch (type) {
      case 'prompt':
      case 'textout':
      case 'relay':
        return { text: type === 'relay' ? '' : sentence() };
      case 'ref':
        return {
          url: `https://img.example/${Math.floor(rnd() * 1e6)}.png`,
          data: null,
          name: 'ref.png',
          localName: null,
        };
      case 'gen':
        return {
          model: 'gpt-image-2',
          provider: 'tuzi',
          keyGroup: 'daily',
          size: '1254x1254',
          ratio: '1:1',
          res: '1K',
          custom: false,
          customSize: '',
          quality: 'auto',
          align16: false,
          variants: 1 + Math.floor(rnd() * 4),
          taskVariants: {},
          taskActive: {},
          taskStats: {},
          failOpen: {},
          prompt: '',
          result: null,
        };
      case 'combine':
        return { extra: '', sep: ', ', combined: '' };
      case 'batch':
        return { extra: pick(['', '，高清', 'hd']), sep: ' ', outs: {} };
      case 'llm':
        return { instruction: '', result: rnd() < 0.5 ? { text: sentence(), at: BASE_TIME } : null };
      default:
        return {};
    }
  }

  function toLegacy(b: GeneratedBoard): GeneratedBoard {
    const legacyHex: Record<string, string> = { cyan: '#cfeff2', pink: '#fbd0e0', yellow: '#ffe9a3' };
    const nodes = b.nodes.map((n): CanvasNode => {
      const { w: _w, ...rest } = n;
      const keep: NodeData = {};
      for (const k of ['text', 'title', 'extra', 'variants', 'result']) if (k in n.data) keep[k] = n.data[k];
      if (typeof n.data.bg === 'string') keep.bg = legacyHex[n.data.bg] ?? n.data.bg;
      if (n.type === 'ref')
        keep.images = [{ url: n.data.url, name: n.data.name }, { url: 'https://img.example/second.png' }];
      if (n.type === 'gen') keep.taskVariants = { [`${n.id}-t`]: 2 };
      return { ...rest, data: keep };
    });
    return { nodes, edges: b.edges, groups: b.groups };
  }
}
