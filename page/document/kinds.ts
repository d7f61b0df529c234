/**
 * The node-kind registry: built-in kinds plus those plugins register at run
 * time, and the helpers every view and rule reads kinds through.
 */
import { BUILTIN_KINDS, MISSING_KIND_COLOR, MISSING_KIND_H, NODE_W, type CanvasNode, type NodeData } from './model';

export interface NodePorts {
  in?: boolean;
  out?: boolean;
}

export interface NodeTypeEntry {
  id: string;
  height: number;
  color: string;
  title: string;
  icon?: string | null;
  defaults: NodeData;
  width?: number;
  boxWidth?: number;
  producer: boolean;
  hasTitle: boolean;
  ports: NodePorts | null;
  /** For a plugin kind: the variant id it was registered from (its type id is a slug of it). */
  variant?: string;
  render?: (el: unknown, node: CanvasNode, ctx?: unknown) => unknown;
  run?: (...args: never[]) => unknown;
}

export type NodeTypeInput = Partial<NodeTypeEntry> & { id: string };

const ID_RE = /^[a-zA-Z][a-zA-Z0-9_:-]*$/;
const PLUGIN_TYPE_RE = /^plugin:[a-z0-9-]+:[a-z0-9-]+$/;

/** Registry by type. Read freely; change only through `registerNodeType`. */
export const NODE_TYPES: Record<string, NodeTypeEntry> = Object.create(null);

/** Live views of the registry for the normaliser: default data and height by kind. */
export const KIND_DEFAULTS: Record<string, NodeData> = Object.create(null);
export const KIND_HEIGHTS: Record<string, number> = Object.create(null);

let revision = 0;
const listeners = new Set<(rev: number) => void>();

/** Bumped whenever a kind's body renderer changes, so cards know to redraw. */
export function nodeTypesRevision(): number {
  return revision;
}

export function subscribeNodeTypes(fn: (rev: number) => void): () => void {
  listeners.add(fn);
  return () => {
    listeners.delete(fn);
  };
}

export function registerNodeType(input: NodeTypeInput): boolean {
  if (!input || typeof input.id !== 'string' || !ID_RE.test(input.id)) return false;
  const id = input.id;
  const builtin = Object.prototype.hasOwnProperty.call(BUILTIN_KINDS, id) ? BUILTIN_KINDS[id] : undefined;
  const prev = NODE_TYPES[id];
  const entry: NodeTypeEntry = {
    ...input,
    id,
    height: finiteOr(input.height, builtin?.height ?? MISSING_KIND_H),
    color: input.color || builtin?.color || MISSING_KIND_COLOR,
    title: input.title || builtin?.title || id,
    icon: input.icon !== undefined ? input.icon : (builtin?.icon ?? null),
    defaults: input.defaults && typeof input.defaults === 'object' ? input.defaults : (builtin?.defaults ?? {}),
    producer: typeof input.producer === 'boolean' ? input.producer : (builtin?.producer ?? false),
    hasTitle: typeof input.hasTitle === 'boolean' ? input.hasTitle : (builtin?.hasTitle ?? true),
    ports: input.ports && typeof input.ports === 'object' ? input.ports : null,
  };
  if (entry.width === undefined && builtin) entry.width = builtin.width;
  if (entry.boxWidth === undefined && builtin) entry.boxWidth = builtin.boxWidth;
  NODE_TYPES[id] = Object.freeze(entry);
  KIND_DEFAULTS[id] = entry.defaults;
  KIND_HEIGHTS[id] = entry.height;
  if (prev?.render !== entry.render) {
    revision += 1;
    for (const fn of [...listeners]) {
      try {
        fn(revision);
      } catch {
        /* a card's redraw hook must not stop registration */
      }
    }
  }
  return true;
}

for (const id of Object.keys(BUILTIN_KINDS)) registerNodeType({ id });

function finiteOr(v: unknown, d: number): number {
  return typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : d;
}

export function hasNodeType(type: string): boolean {
  return typeof type === 'string' && Object.prototype.hasOwnProperty.call(NODE_TYPES, type);
}

const entryOf = (type: string): NodeTypeEntry | undefined => (typeof type === 'string' ? NODE_TYPES[type] : undefined);

export const nodeTypeH = (type: string): number => entryOf(type)?.height ?? MISSING_KIND_H;
export const nodeTypeColor = (type: string): string => entryOf(type)?.color ?? MISSING_KIND_COLOR;
export const nodeTypeTitle = (type: string): string => entryOf(type)?.title ?? String(type);
export const nodeTypeIcon = (type: string): string | null => entryOf(type)?.icon ?? null;

export function isImageProducer(node: Pick<CanvasNode, 'type'> | null | undefined): boolean {
  if (!node) return false;
  const e = entryOf(node.type);
  return e ? e.producer : node.type === 'gen' || node.type === 'layer';
}

const IN_KINDS = new Set(['relay', 'out', 'prompt', 'llm', 'textout', 'combine', 'batch']);
const OUT_KINDS = new Set(['prompt', 'relay', 'ref', 'llm', 'textout', 'combine', 'batch']);

export function nodeTypeHasPort(node: Pick<CanvasNode, 'type'>, dir: 'in' | 'out'): boolean {
  if (!node) return false;
  if (isImageProducer(node) || (dir === 'in' ? IN_KINDS : OUT_KINDS).has(node.type)) return true;
  return !!entryOf(node.type)?.ports?.[dir];
}

/** Kinds whose new nodes start wider than their card's default width. */
export const KIND_BOX_W: Readonly<Record<string, number>> = Object.freeze({ gen: 480, layer: 520, out: 420 });

export function nodeWidth(node: Pick<CanvasNode, 'type' | 'w'>): number {
  if (node.type === 'relay') return 72;
  if (node.w) return node.w;
  return node.type === 'gen' ? 480 : node.type === 'layer' ? 520 : NODE_W;
}

export function defaultNodeBoxWidth(node: Pick<CanvasNode, 'type' | 'w'>): number {
  if (node.w) return node.w;
  return node.type === 'layer' ? 520 : node.type === 'gen' ? 480 : node.type === 'out' ? 420 : NODE_W;
}

export const hasNodeTitle = (node: Pick<CanvasNode, 'type'>): boolean => node.type !== 'relay';

/**
 * A fresh copy of a kind's default data. Objects and arrays are copied, and
 * objects inside arrays one level deeper, so no two nodes share a default.
 */
export function cloneNodeDefaults(type: string): NodeData {
  return cloneDefaults(entryOf(type)?.defaults ?? {});
}

export function cloneDefaults(defaults: NodeData): NodeData {
  const out: NodeData = {};
  for (const k of Object.keys(defaults)) out[k] = cloneDefaultValue(defaults[k]);
  return out;
}

export function cloneDefaultValue(v: unknown): unknown {
  if (Array.isArray(v)) return v.map((x) => (x && typeof x === 'object' ? (Array.isArray(x) ? [...x] : { ...x }) : x));
  if (v && typeof v === 'object') return { ...(v as object) };
  return v;
}

/** Lower-case, everything outside a–z, 0–9 and "-" becomes "-", dashes trimmed, "x" when empty. */
export function pluginSlug(s: unknown): string {
  const v = String(s ?? '')
    .toLowerCase()
    .replace(/[^a-z0-9-]/g, '-')
    .replace(/^-+|-+$/g, '');
  return v || 'x';
}

export const pluginTypeId = (pluginId: unknown, variant: unknown): string =>
  `plugin:${pluginSlug(pluginId)}:${pluginSlug(variant)}`;

export const isPluginTypeId = (type: unknown): boolean => typeof type === 'string' && PLUGIN_TYPE_RE.test(type);

/** The built-in prompt-template node's kind, owned by the prompt-library plugin. */
export const promptTemplateType = (pluginId?: string): string => `plugin:${pluginId || 'promptlib'}:ptpl`;
