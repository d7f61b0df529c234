/**
 * Node cards in the world layer: the frame (title bar, ports, resize corner)
 * and the body slot. Cards compare their inputs and skip re-rendering, so a
 * commit that touches one node redraws one card.
 */
import { memo, useRef, type PointerEvent as RPointerEvent, type ReactElement } from 'react';
import { lodModeOf, type LodMode } from './geometry';
import { incomingOf } from '../document/graphIndex';
import {
  hasNodeTitle,
  isPluginTypeId,
  NODE_TYPES,
  nodeTypeColor,
  nodeTypeH,
  nodeTypeHasPort,
  nodeTypeTitle,
  nodeWidth,
} from '../document/kinds';
import { bgPaletteName, BUILTIN_KINDS, type CanvasEdge, type CanvasNode } from '../document/model';
import { batchPortTop, nodeOwnText } from '../document/text';
import { BODIES, type BodyComponent, type CardEntryPoints, type NodeBodyProps } from './bodies';
import { BodyGuard } from './bodies/guard';
import { PluginBody, PluginRenderBody, UnknownBody } from './bodies/pluginBodies';
import { TextBody } from './bodies/TextBody';
import { testHooks } from './bodies/testHooks';
import { useResultSrc } from './bodies/resultPicture';
import { resultPictureOf } from '../generation/results';
import { CardHeadButtons, KindIcon } from './cardHead';

export type { CardEntryPoints } from './bodies/types';

export interface ConnTarget {
  nodeId: string;
  valid: boolean;
  reason?: string;
}

export interface NodeCardProps {
  node: CanvasNode;
  /** Layout height (measured, fixed or the kind's). */
  h: number;
  measuredH: number | undefined;
  selected: boolean;
  dragging: boolean;
  /** Id of the node a drag is moving, for the whole layer. */
  dragId: string | null;
  resizing: boolean;
  resizingOther: boolean;
  zooming: boolean;
  lod: LodMode;
  connTarget: ConnTarget | null;
  batchSources: readonly CanvasNode[] | null;
  busy?: unknown;
  progress?: unknown;
  config?: unknown;
  thumbRev: number;
  kindRev: number;
  nodes: readonly CanvasNode[];
  edges: readonly CanvasEdge[];
  entry: CardEntryPoints;
  /** The title is shown as a field. */
  titleEditing?: boolean;
  /** The body's text is shown as a field. */
  bodyEditing?: boolean;
  /** Hands the card's element to the height observer (null on unmount). */
  observe: (id: string, el: HTMLElement | null) => void;
  /**
   * What the body reads from the board (its kind's `derive`), and which of the node's ports are linked;
   * null when the body reads the whole board, so the node and edge arrays decide.
   */
  derived?: readonly unknown[] | null;
  linkKey?: string;
}

const SAME_KEYS: readonly (keyof NodeCardProps)[] = [
  'node',
  'h',
  'selected',
  'dragging',
  'measuredH',
  'busy',
  'progress',
  'connTarget',
  'resizing',
  'resizingOther',
  'zooming',
  'batchSources',
  'thumbRev',
  'kindRev',
  'config',
  'lod',
  'entry',
  'observe',
  'titleEditing',
  'bodyEditing',
];

/** Whether a card may skip re-rendering. */
export function areNodeEqual(prev: NodeCardProps, next: NodeCardProps): boolean {
  // A reduced card does not show its selection (the edge surface rings it).
  const reduced = prev.lod !== 'full' && next.lod !== 'full';
  for (const k of SAME_KEYS) {
    if (prev[k] === next[k] || (reduced && k === 'selected')) continue;
    // A fan-out node's sources are a fresh list per graph: the same sources are the same input.
    if (k === 'batchSources' && sameItems(prev.batchSources, next.batchSources)) continue;
    return false;
  }
  if (prev.nodes === next.nodes && prev.edges === next.edges) return true;
  // A body that says what it reads from the board is redrawn only when that changed.
  if (
    Array.isArray(prev.derived) &&
    Array.isArray(next.derived) &&
    prev.linkKey === next.linkKey &&
    sameDerived(prev.derived, next.derived)
  )
    return true;
  // Other cards stay still while one node is dragged, another resized, or the view zooms.
  return (!!next.dragId && prev.dragId === next.dragId) || next.resizingOther || next.zooming;
}

function sameItems(a: readonly unknown[] | null | undefined, b: readonly unknown[] | null | undefined): boolean {
  if (a === b) return true;
  if (!a || !b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/** Item by item; an array item element by element. */
export function sameDerived(a: readonly unknown[], b: readonly unknown[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i];
    const y = b[i];
    if (x === y) continue;
    if (!Array.isArray(x) || !Array.isArray(y) || !sameItems(x, y)) return false;
  }
  return true;
}

const outgoingCache = new WeakMap<readonly CanvasEdge[], Map<string, CanvasEdge[]>>();
function outgoingOf(edges: readonly CanvasEdge[]): Map<string, CanvasEdge[]> {
  let m = outgoingCache.get(edges);
  if (!m) {
    m = new Map();
    for (const e of edges) {
      const l = m.get(e.from);
      if (l) l.push(e);
      else m.set(e.from, [e]);
    }
    outgoingCache.set(edges, m);
  }
  return m;
}

const IMAGE_KINDS = new Set(['ref', 'gen', 'out', 'layer']);

function firstImage(node: CanvasNode): string | { __blob: string } | null {
  const d = node.data;
  const ok = (v: unknown): v is string => typeof v === 'string' && /^(https?:|data:image\/)/.test(v);
  if (node.type === 'ref') return ok(d.localRef) ? d.localRef : ok(d.data) ? d.data : ok(d.url) ? d.url : null;
  if (node.type === 'gen' && Array.isArray(d.result)) {
    for (const r of d.result as { items?: unknown[] }[])
      for (const it of Array.isArray(r?.items) ? r.items : []) {
        const pic = resultPictureOf(it);
        // A picture a service sent as data, or an address.
        if (pic && (typeof pic !== 'string' || ok(pic))) return pic;
      }
  }
  return null;
}

/** A stored result picture at reduced detail. */
function StoredLiteThumb({ pic }: { pic: { __blob: string } }) {
  const src = useResultSrc(pic);
  return src ? (
    <img className="qvu-lite-thumb" src={src} alt="" loading="lazy" decoding="async" draggable={false} />
  ) : (
    <div className="qvu-lite-thumb" />
  );
}

function firstLine(node: CanvasNode): string {
  const d = node.data;
  const text =
    nodeOwnText(node) ||
    (typeof d.prompt === 'string' ? d.prompt : '') ||
    (typeof d.title === 'string' ? d.title : '') ||
    nodeTypeTitle(node.type);
  const line =
    text
      .split('\n')
      .find((l) => l.trim() !== '')
      ?.trim() ?? '';
  return line.length > 40 ? line.slice(0, 40) + '…' : line;
}

/** The body at reduced detail: a placeholder (plain) or one thumbnail or line (lite). */
function LodBody({ node }: { node: CanvasNode; lod: LodMode }) {
  const image = IMAGE_KINDS.has(node.type);
  const src = image ? firstImage(node) : null;
  return (
    <div className="qvu-node-body qvu-lod-lite">
      {image ? (
        src && typeof src !== 'string' ? (
          <StoredLiteThumb pic={src} />
        ) : src ? (
          <img className="qvu-lite-thumb" src={src} alt="" loading="lazy" decoding="async" draggable={false} />
        ) : (
          <div className="qvu-lite-thumb" />
        )
      ) : (
        <div className="qvu-lite-line">{firstLine(node)}</div>
      )}
    </div>
  );
}

const BUILTIN = new Set(Object.keys(BUILTIN_KINDS));

/**
 * The body component of a kind: its own; for plugin kinds the render host or
 * the generic body; built-in kinds whose body has not arrived get the plain
 * text body; anything else is an unknown kind.
 */
export function bodyFor(type: string): BodyComponent {
  const own = BODIES[type];
  if (own) return own;
  if (type === 'plugin' || isPluginTypeId(type))
    return typeof NODE_TYPES[type]?.render === 'function' ? PluginRenderBody : PluginBody;
  return BUILTIN.has(type) ? TextBody : UnknownBody;
}

/** Marks what a kind's `derive` threw, so the card's guard shows it as the body's failure. */
class DeriveFailure {
  constructor(readonly error: unknown) {}
}

function BodyOf(p: NodeBodyProps & { failure?: unknown }) {
  if (p.failure !== undefined) throw p.failure;
  if (testHooks()?.bodyFault === p.node.type) throw new Error('测试注入的渲染故障');
  const Body = bodyFor(p.node.type);
  return <Body {...p} />;
}

/** The full body of a card: the kind's own, guarded so that its failure stays inside the card. */
export function NodeBody(p: NodeBodyProps & { failure?: unknown }) {
  return (
    <BodyGuard node={p.node}>
      <BodyOf {...p} />
    </BodyGuard>
  );
}

function TitleField({ node, title, entry }: { node: CanvasNode; title: string; entry: CardEntryPoints }) {
  const done = useRef(false);
  const finish = (v: string | null) => {
    if (done.current) return;
    done.current = true;
    entry.titleDone?.(node, v === null ? null : v.trim());
  };
  return (
    <input
      className="qvu-title-input"
      autoFocus
      placeholder="节点标题"
      defaultValue={title}
      onFocus={(e) => e.currentTarget.select()}
      onPointerDown={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        if (e.key === 'Enter') finish(e.currentTarget.value);
        else if (e.key === 'Escape') finish(null);
      }}
      onBlur={(e) => finish(e.currentTarget.value)}
    />
  );
}

function bodyMinHeight(node: CanvasNode): number {
  if (node.type === 'gen' && node.data.collapsed) return 56;
  return node.type === 'out' ? 320 : nodeTypeH(node.type);
}

function minHeightOf(node: CanvasNode): number {
  if (node.type === 'gen' && node.data.collapsed) return 56;
  if (node.h) return node.h;
  return node.type === 'out' ? 320 : 56;
}

function Ports({
  node,
  h,
  edges,
  batchSources,
  entry,
}: {
  node: CanvasNode;
  h: number;
  edges: readonly CanvasEdge[];
  batchSources: readonly CanvasNode[] | null;
  entry: CardEntryPoints;
}) {
  const out: ReactElement[] = [];
  const incoming = incomingOf(edges).get(node.id) ?? [];
  const outgoing = outgoingOf(edges).get(node.id) ?? [];
  const down = (dir: 'in' | 'out', src?: string) => (e: RPointerEvent) => entry.portDown?.(e, node, dir, src);
  if (node.type === 'batch') {
    const srcs = batchSources && batchSources.length ? batchSources : null;
    const n = srcs ? srcs.length : 1;
    for (let i = 0; i < n; i++) {
      const s = srcs?.[i];
      const top = batchPortTop(i, n, h);
      const label = s
        ? typeof s.data.title === 'string' && s.data.title.trim()
          ? s.data.title
          : '来源 ' + (i + 1)
        : '来源 1';
      const inLinked = s ? incoming.some((e) => e.from === s.id) : incoming.length > 0;
      const srcId = s?.id ?? '';
      const outLinked = s ? outgoing.some((e) => e.batchSrcId === srcId) : outgoing.length > 0;
      out.push(
        <div
          key={'i' + i}
          className={'qvu-port qvu-port-in qvu-port-batch-in' + (inLinked ? ' qvu-port-linked' : '')}
          style={{ top }}
          title={'输入：' + label}
          data-qvu-port="in"
          data-qvu-node={node.id}
          onPointerDown={down('in')}
        />,
      );
      out.push(
        <div
          key={'o' + i}
          className={'qvu-port qvu-port-out qvu-port-batch' + (outLinked ? ' qvu-port-linked' : '')}
          style={{ top }}
          title={'输出：' + label}
          data-qvu-batch-src={srcId}
          onPointerDown={down('out', srcId)}
        />,
      );
    }
    return <>{out}</>;
  }
  if (nodeTypeHasPort(node, 'in')) {
    const top = node.type === 'prompt' ? Math.max(46, h * 0.3) : h / 2;
    out.push(
      <div
        key="in"
        className={'qvu-port qvu-port-in' + (incoming.length ? ' qvu-port-linked' : '')}
        style={{ top }}
        data-qvu-port="in"
        data-qvu-node={node.id}
        onPointerDown={down('in')}
      />,
    );
  }
  if (nodeTypeHasPort(node, 'out')) {
    out.push(
      <div
        key="out"
        className={'qvu-port qvu-port-out' + (outgoing.length ? ' qvu-port-linked' : '')}
        style={{ top: h / 2 }}
        onPointerDown={down('out')}
      />,
    );
  }
  return <>{out}</>;
}

function NodeCardView(p: NodeCardProps) {
  const { node, lod, entry } = p;
  const frozen = useRef<ReactElement | null>(null);
  const counts = testHooks()?.cardRenders;
  if (counts) counts[node.id] = (counts[node.id] ?? 0) + 1;
  const bg = node.data.bg;
  const palette = bgPaletteName(bg);
  const custom = typeof bg === 'string' && bg !== '' && !palette;
  let cls = 'qvu-node qvu-kind-' + node.type.replace(/[^a-zA-Z0-9_-]/g, '-');
  if (p.selected && lod === 'full') cls += ' qvu-node-selected';
  if (p.dragging) cls += ' qvu-node-dragging';
  if (node.h) cls += ' qvu-node-fixed';
  if (node.type === 'relay') cls += ' qvu-node-relay';
  if (node.data.enabled === false) cls += ' qvu-node-disabled';
  if (typeof bg === 'string' && bg !== '') cls += ' qvu-node-bg-custom';
  if (p.connTarget) cls += p.connTarget.valid ? ' qvu-conn-ok' : ' qvu-conn-bad';
  const full = lod === 'full';
  const style: Record<string, string | number> = {
    transform: `translate(${node.x}px, ${node.y}px)`,
    width: nodeWidth(node),
    minHeight: minHeightOf(node),
    '--qvu-kind-color': nodeTypeColor(node.type),
  };
  // Reduced cards keep the layout height, so edges and heights do not jump with the zoom.
  if (!full) style.height = p.h;
  // A full body is at least as tall as the kind's layout height, which edges use until the card is measured.
  else if (!node.h) style['--qvu-body-min'] = bodyMinHeight(node) + 'px';
  if (custom) {
    style['--qvu-card-bg'] = bg as string;
    style['--qvu-node-color'] = bg as string;
  }
  if (lod === 'plain') {
    // Far out, hundreds of cards share the view: each is one element carrying its placeholder as a
    // background (title bars and ports would be a pixel or two), which keeps painting and layer updates cheap.
    return (
      <div
        className={
          cls + (IMAGE_KINDS.has(node.type) ? ' qvu-node-plain qvu-plain-img' : ' qvu-node-plain qvu-plain-text')
        }
        data-node-id={node.id}
        data-bg={palette ?? undefined}
        data-lod={lod}
        style={style}
        onPointerDown={(e) => entry.bodyDown?.(e, node)}
        onDoubleClick={(e) => entry.bodyDoubleClick?.(e, node)}
      />
    );
  }
  const title =
    typeof node.data.title === 'string' && node.data.title.trim() ? node.data.title : nodeTypeTitle(node.type);
  // While this node is resized its body is not rebuilt: the same element lets React skip it.
  const body =
    p.resizing && frozen.current ? (
      frozen.current
    ) : (
      <NodeBody
        node={node}
        nodes={p.nodes}
        edges={p.edges}
        selected={p.selected}
        editing={p.bodyEditing}
        entry={entry}
        busy={p.busy}
        progress={p.progress}
        config={p.config}
        derived={p.derived instanceof DeriveFailure ? undefined : (p.derived ?? undefined)}
        failure={p.derived instanceof DeriveFailure ? p.derived.error : undefined}
      />
    );
  frozen.current = full ? body : null;
  return (
    <div
      className={cls}
      data-node-id={node.id}
      data-bg={palette ?? undefined}
      data-lod={lod}
      style={style}
      ref={full ? (el) => p.observe(node.id, el) : undefined}
      onPointerDown={(e) => entry.bodyDown?.(e, node)}
      onDoubleClick={(e) => entry.bodyDoubleClick?.(e, node)}
    >
      {hasNodeTitle(node) ? (
        <div
          className="qvu-node-head"
          title="双击修改节点标题（批量出图时用于区分任务）"
          onPointerDown={(e) => {
            e.stopPropagation();
            entry.headDown?.(e, node);
          }}
          onDoubleClick={(e) => {
            e.stopPropagation();
            entry.headDoubleClick?.(e, node);
          }}
        >
          <KindIcon type={node.type} />
          {p.titleEditing ? (
            <TitleField node={node} title={typeof node.data.title === 'string' ? node.data.title : ''} entry={entry} />
          ) : (
            <span
              className="qvu-node-title"
              onDoubleClick={(e) => {
                e.stopPropagation();
                entry.titleDoubleClick?.(e, node);
              }}
            >
              {title}
            </span>
          )}
          <CardHeadButtons node={node} />
        </div>
      ) : null}
      {p.connTarget && !p.connTarget.valid ? (
        <div className="qvu-conn-hint" title={p.connTarget.reason}>
          {'⚠ ' + (p.connTarget.reason || '无法连接')}
        </div>
      ) : null}
      {full ? body : <LodBody node={node} lod={lod} />}
      <Ports node={node} h={p.h} edges={p.edges} batchSources={p.batchSources} entry={entry} />
      {full && node.type !== 'relay' ? (
        <div
          className="qvu-resize"
          onPointerDown={(e) => {
            e.stopPropagation();
            entry.resizeDown?.(e, node);
          }}
        />
      ) : null}
    </div>
  );
}

export const NodeCard = memo(NodeCardView, areNodeEqual);

export type CardInputs = Omit<
  NodeCardProps,
  | 'node'
  | 'h'
  | 'measuredH'
  | 'selected'
  | 'dragging'
  | 'resizing'
  | 'lod'
  | 'connTarget'
  | 'batchSources'
  | 'titleEditing'
  | 'bodyEditing'
> & {
  hOf: (n: CanvasNode) => number;
  measured: Readonly<Record<string, number>>;
  selected: ReadonlySet<string>;
  resizeId: string | null;
  lodLow: boolean;
  lodOn: boolean;
  scale: number;
  connTarget: ConnTarget | null;
  batchSourcesOf: (id: string) => readonly CanvasNode[];
  titleEditId?: string | null;
  bodyEditId?: string | null;
  /** The node's run snapshot, and its sources' (same identity while unchanged). */
  runOf?: (id: string) => unknown;
  sourceRunsOf?: (id: string) => unknown;
};

// A reduced card draws only its own node (a line or a thumbnail): nothing else on the board is its input.
const REDUCED: readonly unknown[] = Object.freeze([]);

// Per node and graph: a layer render that changes only the selection or the view works nothing out again.
const derivedCache = new WeakMap<readonly CanvasEdge[], WeakMap<CanvasNode, readonly unknown[]>>();
const derivedFor = new WeakMap<readonly unknown[], readonly CanvasNode[]>();

function deriveOf(n: CanvasNode, c: CardInputs, lod: LodMode): readonly unknown[] | null {
  if (lod !== 'full') return REDUCED;
  const derive = bodyFor(n.type).derive;
  if (!derive) return null;
  let byNode = derivedCache.get(c.edges);
  const hit = byNode?.get(n);
  if (hit && derivedFor.get(hit) === c.nodes) return hit;
  let out: readonly unknown[];
  try {
    out = derive(n, c.nodes, c.edges);
  } catch (e) {
    // Never equal to another answer: the card is redrawn and its guard shows the failure.
    return new DeriveFailure(e) as unknown as readonly unknown[];
  }
  if (!byNode) derivedCache.set(c.edges, (byNode = new WeakMap()));
  byNode.set(n, out);
  derivedFor.set(out, c.nodes);
  return out;
}
/** Which of a node's ports are linked (and, for a fan-out node, by which sources). */
function linkKeyOf(n: CanvasNode, edges: readonly CanvasEdge[]): string {
  const inc = incomingOf(edges).get(n.id);
  const out = outgoingOf(edges).get(n.id);
  let k = n.type === 'batch' ? (inc?.map((e) => e.from).join(',') ?? '') : inc?.length ? '1' : '';
  k += '|';
  k += n.type === 'batch' ? (out?.map((e) => e.batchSrcId ?? '').join(',') ?? '') : out?.length ? '1' : '';
  return k;
}

/** The card elements for the nodes that get elements, in board (paint) order. */
export function buildNodeEls(visible: readonly CanvasNode[], c: CardInputs): ReactElement[] {
  return visible.map((n) => {
    const lod = c.lodOn ? lodModeOf({ scale: c.scale }, n, nodeWidth, c.lodLow) : 'full';
    return (
      <NodeCard
        key={n.id}
        node={n}
        h={c.hOf(n)}
        measuredH={c.measured[n.id]}
        selected={c.selected.has(n.id)}
        dragging={c.dragId === n.id}
        dragId={c.dragId}
        resizing={c.resizeId === n.id}
        resizingOther={!!c.resizeId && c.resizeId !== n.id}
        zooming={c.zooming}
        lod={lod}
        connTarget={c.connTarget?.nodeId === n.id ? c.connTarget : null}
        batchSources={n.type === 'batch' ? c.batchSourcesOf(n.id) : null}
        busy={c.runOf ? c.runOf(n.id) : c.busy}
        progress={c.sourceRunsOf ? c.sourceRunsOf(n.id) : c.progress}
        config={c.config}
        thumbRev={c.thumbRev}
        kindRev={c.kindRev}
        nodes={c.nodes}
        edges={c.edges}
        entry={c.entry}
        titleEditing={c.titleEditId === n.id}
        bodyEditing={c.bodyEditId === n.id}
        observe={c.observe}
        derived={deriveOf(n, c, lod)}
        linkKey={linkKeyOf(n, c.edges)}
      />
    );
  });
}

export const QVUCanvasNodes = { buildNodeEls, areNodeEqual, NodeCard, NodeBody, bodyFor };
