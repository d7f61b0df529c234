/**
 * The board's document records and the built-in node kinds. Everything here is
 * plain JSON; records are never changed in place once committed.
 */

/** Fields every kind may carry; the rest depends on the kind. */
export interface NodeData {
  [key: string]: unknown;
  title?: string;
  enabled?: boolean;
  bg?: string;
  text?: string;
  outKind?: string;
  variant?: string;
}

export interface CanvasNode {
  id: string;
  type: string;
  x: number;
  y: number;
  w?: number;
  h?: number;
  data: NodeData;
}

export interface CanvasEdge {
  id: string;
  from: string;
  to: string;
  batchSrcId?: string;
}

export interface GroupPad {
  t: number;
  r: number;
  b: number;
  l: number;
}

export interface CanvasGroup {
  id: string;
  name: string;
  memberIds: string[];
  pad?: GroupPad;
}

/** The three arrays that make up a board's graph. */
export interface Graph {
  nodes: readonly CanvasNode[];
  edges: readonly CanvasEdge[];
  groups: readonly CanvasGroup[];
}

export interface Board {
  id: string;
  name: string;
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  groups: CanvasGroup[];
  category?: string;
  starred?: boolean;
  deleted?: boolean;
  lastUsed?: number;
  /** Listed under an id that may not become a storage key: shown, never opened, its record left as stored. */
  damaged?: boolean;
}

export interface BoardList {
  schemaVersion: number;
  workspaces: Board[];
  activeId: string;
  rev: number;
}

export const NODE_W = 264;
export const NODE_HEAD_H = 28;
export const MISSING_KIND_H = 220;
export const MISSING_KIND_COLOR = '#888';

export interface BuiltinKind {
  title: string;
  height: number;
  width: number;
  boxWidth: number;
  color: string;
  icon: string | null;
  producer: boolean;
  hasTitle: boolean;
  defaults: NodeData;
}

const layerRows = () => [
  { id: 'L1', name: '背景装饰层', bbox: null },
  { id: 'L2', name: '主体视觉层', bbox: null },
  { id: 'L3', name: '文字标题层', bbox: null },
];

// Generation defaults that the configuration supplies at creation time (model,
// provider, key group) fall back to these when no configuration is known.
export const FALLBACK_GEN_MODEL = 'gpt-image-2';
export const FALLBACK_PROVIDER = 'tuzi';
export const FALLBACK_KEY_GROUP = 'daily';

const kind = (
  title: string,
  height: number,
  width: number,
  color: string,
  icon: string | null,
  defaults: NodeData,
  extra: Partial<BuiltinKind> = {},
): BuiltinKind => ({
  title,
  height,
  width,
  boxWidth: width,
  color,
  icon,
  producer: false,
  hasTitle: true,
  defaults,
  ...extra,
});

function deepFreeze<T>(v: T): T {
  if (v && typeof v === 'object' && !Object.isFrozen(v)) {
    Object.freeze(v);
    for (const x of Object.values(v)) deepFreeze(x);
  }
  return v;
}

export const BUILTIN_KINDS: Readonly<Record<string, BuiltinKind>> = deepFreeze({
  prompt: kind('提示词', 216, 264, '#7a7a7a', 'file-text', { text: '' }),
  ref: kind('图片', 252, 264, '#868686', 'ref', { url: '', data: null, name: '', localName: null }),
  gen: kind(
    '配置',
    460,
    480,
    '#a7a7a7',
    'gen',
    {
      model: FALLBACK_GEN_MODEL,
      provider: FALLBACK_PROVIDER,
      keyGroup: FALLBACK_KEY_GROUP,
      size: '1254x1254',
      ratio: '1:1',
      res: '1K',
      custom: false,
      customSize: '',
      quality: 'auto',
      align16: false,
      variants: 1,
      taskVariants: {},
      taskActive: {},
      taskStats: {},
      failOpen: {},
      prompt: '',
      result: null,
    },
    { producer: true },
  ),
  out: kind('输出', 320, 264, '#828282', 'presentation', {}, { boxWidth: 420 }),
  llm: kind('润色', 240, 264, '#8a8a8a', 'llm', { instruction: '', result: null }),
  textout: kind('文本', 220, 264, '#8e8e8e', 'file-type-corner', { text: '' }),
  combine: kind('组合', 240, 264, '#969696', 'server-plus', { extra: '', sep: ', ', combined: '' }),
  batch: kind('连接', 240, 264, '#737373', 'batch', { extra: '', sep: ' ', outs: {} }),
  relay: kind('中继', 72, 72, '#a1a1a1', 'circle-dot', { text: '' }, { hasTitle: false }),
  layer: kind(
    '分层',
    520,
    520,
    '#7e7e7e',
    'layer',
    {
      model: 'doubao-seedream-5-0-pro-260628',
      provider: FALLBACK_PROVIDER,
      keyGroup: FALLBACK_KEY_GROUP,
      sizeParam: '1K',
      layers: layerRows(),
      result: null,
    },
    { producer: true },
  ),
  plugin: kind('插件', 200, 264, '#969696', null, {}),
});

/** Kind heights, for the normaliser and the layout. */
export const NODE_H: Readonly<Record<string, number>> = Object.fromEntries(
  Object.entries(BUILTIN_KINDS).map(([k, v]) => [k, v.height]),
);

/** Default data of the built-in kinds. */
export const DEFAULTS: Readonly<Record<string, NodeData>> = Object.fromEntries(
  Object.entries(BUILTIN_KINDS).map(([k, v]) => [k, v.defaults]),
);

/** Background palette names, and the hex values older boards stored for them. */
export const BG_PALETTE = ['white', 'cyan', 'purple', 'pink', 'orange', 'yellow', 'green'] as const;
/** The palette's colours, in the palette's order; older versions stored these. */
export const BG_PALETTE_HEX = ['#ffffff', '#cfeff2', '#d5d6fb', '#fbd0e0', '#ffdcb5', '#ffe9a3', '#d3f0cf'];

/** The palette name a stored background stands for, or null for a free colour. */
export function bgPaletteName(bg: unknown): string | null {
  if (typeof bg !== 'string') return null;
  const v = bg.trim().toLowerCase();
  if ((BG_PALETTE as readonly string[]).includes(v)) return v;
  const i = BG_PALETTE_HEX.indexOf(v);
  return i >= 0 ? BG_PALETTE[i] : null;
}

export const UNKNOWN_TYPE = '_unknown';
export const DEFAULT_BOARD_ID = 'ws_default';
export const DEFAULT_BOARD_NAME = '工作台 1';
