/**
 * Pointer and keyboard input on the canvas: one gesture at a time (press,
 * marquee, node and frame drags, resizes, connections, pan), followed through
 * window listeners so it continues outside the canvas. Moves are coalesced to
 * one update per animation frame; only the release commits.
 *
 * Listeners are attached once for the life of the view and read everything
 * through the host, which answers from refs: re-attaching on each selection
 * change would cost frames in the middle of a marquee.
 */
import type { MouseEvent as RMouseEvent, PointerEvent as RPointerEvent } from 'react';
import { canvasActions } from './actions';
import { pendingFromDrop, type ConnectMenu } from './connectMenu';
import type { CanvasFacade } from '../document/facade';
import { clientToWorld, groupBoxOf, type MeasuredH, type Point, type Rect, type Viewport } from './geometry';
import { nodeMapOf } from '../document/graphIndex';
import {
  DRAG_THRESHOLD,
  applyDetach,
  applyInsert,
  curveBetween,
  edgeCandidate,
  inPortOf,
  marqueeModeOf,
  marqueeSelection,
  movedPositions,
  outPortOf,
  planConnection,
  positionsChange,
  pressSelection,
  resizeStart,
  resizedPad,
  resizedSize,
  screenRectToWorld,
  type EdgeCandidatePlan,
  type MarqueeMode,
} from './gestures';
import type { HistorySnapshot } from '../document/history';
import { dispatchHotkey, hotkeyReleased, type HotkeyBindings, type HotkeyHandlers } from './hotkeys';
import type { CanvasEdge, CanvasGroup, CanvasNode, GroupPad } from '../document/model';
import type { CardEntryPoints, ConnTarget } from './nodes';
import type { EdgeCurve } from './edgePaths';
import { batchSourcesIn, makeEdgeGraphIndex } from './edgePaths';

export type CanvasTool = 'select' | 'pan';

export interface PointerHost {
  canvas(): HTMLElement | null;
  live(): Viewport;
  graph(): { nodes: readonly CanvasNode[]; edges: readonly CanvasEdge[]; groups: readonly CanvasGroup[] };
  measured(): MeasuredH;
  /** Nodes whose boxes overlap a world rectangle strictly, in board order. */
  nodesIn(r: Rect): readonly CanvasNode[];
  facade: CanvasFacade;
  history: { capture(): HistorySnapshot; push(captured?: HistorySnapshot): void };
  /** "" when the edge source → target may be drawn, else the reason. */
  connectReason(sourceId: string, targetId: string): string;
  panTo(vp: Viewport, panStart: Viewport): void;
  panEnd(vp: Viewport): void;
  selection(): readonly string[];
  /** Whether the selection came from clicking a group frame. */
  selectionFromGroup(): boolean;
  select(ids: readonly string[], fromGroup?: boolean): void;
  /** A marquee's selection, committed at the next frame in one render with its repaint. */
  commitMarquee(ids: readonly string[]): void;
  selectEdge(id: string | null): void;
  /** Shows a selection while a marquee runs, without rendering the view; `select` settles it. */
  previewSelection(ids: readonly string[]): void;
  tool(): CanvasTool;
  devTools(): boolean;
  /** Node moves in the DOM only; null puts the committed positions back. */
  dragMove(pos: ReadonlyMap<string, Point> | null): void;
  setResizing(id: string | null): void;
  /** A frame's box during a frame resize; null puts the committed one back. */
  frameMove(groupId: string, box: Rect | null): void;
  /** The marquee in canvas coordinates; null hides it. */
  setMarquee(r: Rect | null): void;
  setConnection(line: { path: EdgeCurve; refused: boolean } | null, target: ConnTarget | null): void;
  setCandidate(c: EdgeCandidatePlan | null): void;
  openConnectMenu(menu: ConnectMenu): void;
  openContextMenu(at: { client: Point; world: Point; nodeId: string | null }): void;
  /** Closes the topmost transient UI; false when none was open. */
  closeTransient(): boolean;
  bindings(): HotkeyBindings;
  /** The view's hotkey actions; the pointer adds cancel, pan and detach. */
  hotkeys(): HotkeyHandlers;
  zoomToNode(id: string): void;
  editBody(node: CanvasNode): void;
  editTitle(id: string): void;
  /** Text fields tell the history that the user is typing. */
  noteTyping(): void;
}

type Starts = Map<string, Point>;
type Gesture =
  | { kind: 'move'; pointerId: number; sx: number; sy: number; starts: Starts; active: boolean; single: string | null }
  | {
      kind: 'resize';
      pointerId: number;
      sx: number;
      sy: number;
      nodeId: string;
      start: { w: number; h: number };
      last: { w: number; h: number };
      before: HistorySnapshot;
    }
  | {
      kind: 'groupResize';
      pointerId: number;
      sx: number;
      sy: number;
      groupId: string;
      dir: string;
      start: GroupPad | undefined;
      pad: GroupPad;
    }
  | {
      kind: 'conn';
      pointerId: number;
      sx: number;
      sy: number;
      fromId: string;
      batchSrcId?: string;
      reverse: boolean;
      target: ConnTarget | null;
    }
  | { kind: 'box'; pointerId: number; sx: number; sy: number; mode: MarqueeMode; start: readonly string[] }
  | { kind: 'pan'; pointerId: number; sx: number; sy: number; start: Viewport };

const CONTROL_SEL =
  'input, textarea, select, button, .qvu-port, .qvu-resize, [contenteditable="true"], .qvu-img-url, .qvu-task-count, .qvu-title-input';
const FIELD_SEL = 'input, textarea, select, [contenteditable=""], [contenteditable="true"]';
const TEXT_KINDS = new Set(['prompt', 'textout', 'llm', 'combine', 'batch']);

export const isTextField = (t: EventTarget | null): boolean => t instanceof Element && !!t.closest(FIELD_SEL);

export interface CanvasPointer {
  entry: CardEntryPoints;
  /** Whether a gesture is in progress. */
  busy(): boolean;
  /** Drops the gesture in progress without committing anything. */
  abort(): void;
  held(): { pan: boolean; detach: boolean };
  detach(): void;
}

export function attachCanvasPointer(host: PointerHost): CanvasPointer {
  let g: Gesture | null = null;
  let frame = 0;
  let last: { x: number; y: number; alt: boolean } | null = null;
  let spaceDown = false;
  let altDown = false;
  let candidate: EdgeCandidatePlan | null = null;

  const scale = () => host.live().scale || 1;
  const canvasRect = () => host.canvas()?.getBoundingClientRect() ?? { left: 0, top: 0, width: 0, height: 0 };
  const toWorld = (x: number, y: number): Point => {
    const w = clientToWorld(x, y, canvasRect(), host.live());
    return { x: w.x, y: w.y };
  };

  function publishCandidate(next: EdgeCandidatePlan | null): void {
    const same =
      next === candidate ||
      (!!next && !!candidate && next.kind === candidate.kind && next.edgeIds.join() === candidate.edgeIds.join());
    if (same) return;
    candidate = next;
    host.setCandidate(next);
  }

  function sourcePort(fromId: string, batchSrcId: string | undefined, reverse: boolean): Point | null {
    const { nodes, edges } = host.graph();
    const n = nodeMapOf(nodes).get(fromId);
    if (!n) return null;
    if (reverse) return inPortOf(n, host.measured());
    if (n.type === 'batch' && batchSrcId) {
      const srcs = batchSourcesIn(makeEdgeGraphIndex(nodes, edges), n.id);
      return outPortOf(n, host.measured(), { i: srcs.findIndex((s) => s.id === batchSrcId), n: srcs.length });
    }
    return outPortOf(n, host.measured());
  }

  function connTargetAt(x: number, y: number, c: Extract<Gesture, { kind: 'conn' }>): ConnTarget | null {
    const el = document.elementFromPoint(x, y);
    const id = (el?.closest('.qvu-node') as HTMLElement | null)?.dataset.nodeId;
    if (!id || id === c.fromId) return null;
    const reason = c.reverse ? host.connectReason(id, c.fromId) : host.connectReason(c.fromId, id);
    return { nodeId: id, valid: reason === '', reason: reason || undefined };
  }

  function step(): void {
    frame = 0;
    const cur = g;
    const p = last;
    if (!cur || !p) return;
    const dx = p.x - cur.sx;
    const dy = p.y - cur.sy;
    switch (cur.kind) {
      case 'pan':
        host.panTo({ x: cur.start.x + dx, y: cur.start.y + dy, scale: cur.start.scale }, cur.start);
        return;
      case 'move': {
        if (!cur.active) {
          if (Math.hypot(dx, dy) <= DRAG_THRESHOLD) return;
          cur.active = true;
        }
        const s = scale();
        const pos = movedPositions(cur.starts, dx / s, dy / s);
        host.dragMove(pos);
        if (cur.single && (altDown || p.alt)) {
          const at = pos.get(cur.single)!;
          publishCandidate(
            edgeCandidate(host.graph(), cur.single, at, host.measured(), (a, b) => host.connectReason(a, b) === ''),
          );
        } else {
          publishCandidate(null);
        }
        return;
      }
      case 'resize': {
        const s = scale();
        const size = resizedSize(cur.start, dx / s, dy / s);
        if (size.w === cur.last.w && size.h === cur.last.h) return;
        cur.last = size;
        commitSize(cur.nodeId, size, false);
        return;
      }
      case 'groupResize': {
        const s = scale();
        cur.pad = resizedPad(cur.start, cur.dir, dx / s, dy / s);
        const gr = host.graph().groups.find((x) => x.id === cur.groupId);
        const box = gr && groupBoxOf({ ...gr, pad: cur.pad }, nodeMapOf(host.graph().nodes), host.measured());
        if (box) host.frameMove(cur.groupId, box);
        return;
      }
      case 'box': {
        const r = canvasRect();
        host.setMarquee({
          x: Math.min(cur.sx, p.x) - r.left,
          y: Math.min(cur.sy, p.y) - r.top,
          w: Math.abs(dx),
          h: Math.abs(dy),
        });
        applyMarquee(cur, p);
        return;
      }
      case 'conn': {
        const from = sourcePort(cur.fromId, cur.batchSrcId, cur.reverse);
        if (!from) return;
        const target = connTargetAt(p.x, p.y, cur);
        let end = toWorld(p.x, p.y);
        if (target?.valid) {
          const t = nodeMapOf(host.graph().nodes).get(target.nodeId);
          if (t) end = cur.reverse ? outPortOf(t, host.measured()) : inPortOf(t, host.measured());
        }
        const same =
          cur.target === target ||
          (!!cur.target && !!target && cur.target.nodeId === target.nodeId && cur.target.valid === target.valid);
        if (!same) cur.target = target;
        const path = cur.reverse ? curveBetween(end, from) : curveBetween(from, end);
        host.setConnection({ path, refused: !!target && !target.valid }, cur.target);
        return;
      }
    }
  }

  function marqueeResult(cur: Extract<Gesture, { kind: 'box' }>, p: { x: number; y: number }): string[] {
    const rect = screenRectToWorld({ x: cur.sx, y: cur.sy }, p, canvasRect(), host.live());
    const hits = rect.w > 0 && rect.h > 0 ? host.nodesIn(rect).map((n) => n.id) : [];
    return marqueeSelection(cur.mode, cur.start, hits);
  }

  // The selection follows the marquee live on the cards; rendering the view
  // for each frame's selection would cost a frame per step on a large board.
  const applyMarquee = (cur: Extract<Gesture, { kind: 'box' }>, p: { x: number; y: number }) =>
    host.previewSelection(marqueeResult(cur, p));

  function commitSize(id: string, size: { w: number; h: number }, persist: boolean): void {
    host.facade.updateNodes(
      (nodes) =>
        nodes.map((n) => (n.id === id && (n.w !== size.w || n.h !== size.h) ? { ...n, w: size.w, h: size.h } : n)),
      { persist, reason: 'resize' },
    );
  }

  function schedule(e: PointerEvent): void {
    last = { x: e.clientX, y: e.clientY, alt: e.altKey };
    if (!frame) frame = requestAnimationFrame(step);
  }

  const onMove = (e: PointerEvent) => {
    if (!g || e.pointerId !== g.pointerId) return;
    schedule(e);
  };

  function clearVisuals(cur: Gesture): void {
    if (cur.kind === 'move') {
      host.dragMove(null);
      publishCandidate(null);
    }
    if (cur.kind === 'resize') host.setResizing(null);
    if (cur.kind === 'groupResize') host.frameMove(cur.groupId, null);
    if (cur.kind === 'box') {
      host.setMarquee(null);
      host.previewSelection(cur.start);
      host.select(cur.start);
    }
    if (cur.kind === 'conn') host.setConnection(null, null);
  }

  function abort(): void {
    const cur = g;
    if (!cur) return;
    if (frame) {
      cancelAnimationFrame(frame);
      frame = 0;
    }
    g = null;
    last = null;
    if (cur.kind === 'pan') host.panEnd(cur.start);
    if (cur.kind === 'resize' && (cur.last.w !== cur.start.w || cur.last.h !== cur.start.h)) {
      // The live size was committed as it went: put the starting one back.
      const n = nodeMapOf(cur.before.nodes).get(cur.nodeId);
      if (n)
        host.facade.updateNodes((nodes) => nodes.map((x) => (x.id === n.id ? { ...x, w: n.w, h: n.h } : x)), {
          persist: false,
          reason: 'resize-cancel',
        });
    }
    clearVisuals(cur);
  }

  function releaseMove(cur: Extract<Gesture, { kind: 'move' }>, p: { x: number; y: number; alt: boolean }): void {
    if (!cur.active) return;
    const s = scale();
    const pos = movedPositions(cur.starts, (p.x - cur.sx) / s, (p.y - cur.sy) / s);
    const graph = host.graph();
    const cand = cur.single && (altDown || p.alt) ? candidate : null;
    if (!cand && !positionsChange(graph.nodes, pos)) {
      clearVisuals(cur);
      return;
    }
    host.history.push();
    let nodes: readonly CanvasNode[] = graph.nodes.map((n) => {
      const q = pos.get(n.id);
      return q && (q.x !== n.x || q.y !== n.y) ? { ...n, x: q.x, y: q.y } : n;
    });
    let edges = graph.edges;
    if (cand && cur.single) {
      const applied =
        cand.kind === 'detach'
          ? applyDetach({ nodes, edges }, cur.single, cand)
          : applyInsert({ nodes, edges }, cur.single, cand, host.measured());
      if (applied) ({ nodes, edges } = applied);
    }
    host.facade.replace(nodes, edges, undefined, { reason: cand ? cand.kind : 'drag' });
    clearVisuals(cur);
  }

  function releaseConn(cur: Extract<Gesture, { kind: 'conn' }>, p: { x: number; y: number }): void {
    host.setConnection(null, null);
    const graph = host.graph();
    let targetId = cur.target?.valid ? cur.target.nodeId : null;
    if (!targetId && !cur.reverse) {
      const port = document.elementFromPoint(p.x, p.y)?.closest('[data-qvu-port="in"]') as HTMLElement | null;
      const id = port?.dataset.qvuNode;
      if (id && id !== cur.fromId && host.connectReason(cur.fromId, id) === '') targetId = id;
    }
    if (targetId) {
      const plan = cur.reverse
        ? planConnection(graph, targetId, cur.fromId)
        : planConnection(graph, cur.fromId, targetId, cur.batchSrcId);
      if (!plan) return;
      // Drawing an edge is not an undo step, unless it wipes a producer's results.
      if (plan.clearsResults) host.history.push();
      host.facade.replace(plan.nodes, plan.edges, undefined, { reason: 'connect' });
      return;
    }
    const menu = pendingFromDrop({
      dir: cur.reverse ? 'in' : 'out',
      fromId: cur.fromId,
      batchSrcId: cur.batchSrcId,
      client: { x: p.x, y: p.y },
      world: toWorld(p.x, p.y),
      graph,
      measured: host.measured(),
      devTools: host.devTools(),
    });
    if (menu) host.openConnectMenu(menu);
  }

  function releaseGroupResize(cur: Extract<Gesture, { kind: 'groupResize' }>): void {
    const start = { t: cur.start?.t || 0, r: cur.start?.r || 0, b: cur.start?.b || 0, l: cur.start?.l || 0 };
    const { pad } = cur;
    if (pad.t === start.t && pad.r === start.r && pad.b === start.b && pad.l === start.l) {
      host.frameMove(cur.groupId, null);
      return;
    }
    host.history.push();
    const keep = pad.t || pad.r || pad.b || pad.l;
    host.facade.updateGroups(
      (groups) =>
        groups.map((gr) => {
          if (gr.id !== cur.groupId) return gr;
          const next = { ...gr };
          if (keep) next.pad = pad;
          else delete next.pad;
          return next;
        }),
      { reason: 'group-resize' },
    );
    host.frameMove(cur.groupId, null);
  }

  const onUp = (e: PointerEvent) => {
    const cur = g;
    if (!cur || e.pointerId !== cur.pointerId) return;
    if (frame) {
      cancelAnimationFrame(frame);
      frame = 0;
    }
    const p = { x: e.clientX, y: e.clientY, alt: e.altKey };
    last = p;
    g = null;
    last = null;
    switch (cur.kind) {
      case 'move':
        releaseMove(cur, p);
        break;
      case 'resize': {
        const s = scale();
        const size = resizedSize(cur.start, (p.x - cur.sx) / s, (p.y - cur.sy) / s);
        host.setResizing(null);
        if (
          size.w === cur.start.w &&
          size.h === cur.start.h &&
          cur.last.w === cur.start.w &&
          cur.last.h === cur.start.h
        )
          break;
        // The starting graph, captured at the press: the live commits already hold the new size.
        host.history.push(cur.before);
        commitSize(cur.nodeId, size, true);
        break;
      }
      case 'groupResize':
        releaseGroupResize(cur);
        break;
      case 'conn':
        releaseConn(cur, p);
        break;
      case 'box': {
        const final = marqueeResult(cur, p);
        host.setMarquee(null);
        host.previewSelection(final);
        host.commitMarquee(final);
        break;
      }
      case 'pan':
        host.panEnd({ x: cur.start.x + p.x - cur.sx, y: cur.start.y + p.y - cur.sy, scale: cur.start.scale });
        break;
    }
  };

  const onCancel = (e: PointerEvent) => {
    if (g && e.pointerId === g.pointerId) abort();
  };

  function begin(next: Gesture): void {
    if (g) abort();
    g = next;
    last = null;
  }

  function startPan(e: PointerEvent | RPointerEvent): void {
    begin({ kind: 'pan', pointerId: e.pointerId, sx: e.clientX, sy: e.clientY, start: { ...host.live() } });
  }

  // ---- presses on the canvas itself: empty space, group frames, middle button ----

  const onCanvasDown = (e: PointerEvent) => {
    const t = e.target as Element;
    if (e.button === 1) {
      e.preventDefault();
      host.select([]);
      host.selectEdge(null);
      startPan(e);
      return;
    }
    if (e.button !== 0) return;
    // A field on the canvas (a group's name) takes its own presses.
    if (t.closest('.qvu-node, .qvu-minimap, .qvu-edge-hit') || isTextField(t)) return;
    if (spaceDown || (host.tool() === 'pan' && !t.closest('.qvu-group'))) {
      host.select([]);
      startPan(e);
      return;
    }
    const handle = t.closest('.qvu-group-handle') as HTMLElement | null;
    const frameEl = t.closest('.qvu-group') as HTMLElement | null;
    if (frameEl) {
      const gr = host.graph().groups.find((x) => x.id === frameEl.dataset.groupId);
      if (gr) {
        if (handle) {
          const dir = handle.dataset.dir || '';
          begin({
            kind: 'groupResize',
            pointerId: e.pointerId,
            sx: e.clientX,
            sy: e.clientY,
            groupId: gr.id,
            dir,
            start: gr.pad,
            pad: { t: gr.pad?.t || 0, r: gr.pad?.r || 0, b: gr.pad?.b || 0, l: gr.pad?.l || 0 },
          });
          return;
        }
        const byId = nodeMapOf(host.graph().nodes);
        const starts: Starts = new Map();
        for (const id of gr.memberIds) {
          const n = byId.get(id);
          if (n) starts.set(id, { x: n.x, y: n.y });
        }
        host.select([...starts.keys()], true);
        host.selectEdge(null);
        begin({
          kind: 'move',
          pointerId: e.pointerId,
          sx: e.clientX,
          sy: e.clientY,
          starts,
          active: false,
          single: null,
        });
        return;
      }
    }
    const mode = marqueeModeOf(e);
    host.selectEdge(null);
    if (mode === 'replace') host.select([]);
    begin({
      kind: 'box',
      pointerId: e.pointerId,
      sx: e.clientX,
      sy: e.clientY,
      mode,
      start: mode === 'replace' ? [] : [...host.selection()],
    });
    // Captured, the moves go to the canvas without hit-testing the cards and edge paths under the
    // pointer (tens of milliseconds a move with hundreds in view); released with the button.
    try {
      canvas?.setPointerCapture(e.pointerId);
    } catch {
      /* a pointer already gone is not captured */
    }
  };

  const onContextMenu = (e: MouseEvent) => {
    e.preventDefault();
    if (g) return;
    const nodeEl = (e.target as Element).closest('.qvu-node') as HTMLElement | null;
    const nodeId = nodeEl?.dataset.nodeId ?? null;
    if (nodeId && !host.selection().includes(nodeId)) {
      host.select([nodeId]);
      host.selectEdge(null);
    }
    host.openContextMenu({ client: { x: e.clientX, y: e.clientY }, world: toWorld(e.clientX, e.clientY), nodeId });
  };

  // ---- presses on cards ----

  function nodePress(e: RPointerEvent, node: CanvasNode, head: boolean): void {
    if (e.button !== 0) return;
    e.stopPropagation();
    if (spaceDown) {
      startPan(e);
      return;
    }
    if (!head && (e.target as Element).closest(CONTROL_SEL)) {
      host.select([node.id]);
      host.selectEdge(null);
      return;
    }
    const modifier = e.shiftKey || e.metaKey || e.ctrlKey;
    const ids = pressSelection(host.selection(), node.id, modifier, host.selectionFromGroup());
    host.selectEdge(null);
    const byId = nodeMapOf(host.graph().nodes);
    const starts: Starts = new Map();
    for (const id of ids) {
      const n = byId.get(id);
      if (n) starts.set(id, { x: n.x, y: n.y });
    }
    host.select(head && !modifier ? [node.id] : ids);
    if (!starts.size) return;
    // A title bar drags at once; a body press waits for the threshold.
    begin({
      kind: 'move',
      pointerId: e.pointerId,
      sx: e.clientX,
      sy: e.clientY,
      starts,
      active: head,
      single: starts.size === 1 ? [...starts.keys()][0] : null,
    });
  }

  const entry: CardEntryPoints = {
    headDown: (e, node) => nodePress(e, node, true),
    bodyDown: (e, node) => nodePress(e, node, false),
    portDown(e, node, dir, batchSrcId) {
      if (e.button !== 0 || spaceDown) return;
      e.preventDefault();
      begin({
        kind: 'conn',
        pointerId: e.pointerId,
        sx: e.clientX,
        sy: e.clientY,
        fromId: node.id,
        batchSrcId: dir === 'out' && node.type === 'batch' ? (batchSrcId ?? '') : undefined,
        reverse: dir === 'in',
        target: null,
      });
    },
    resizeDown(e, node) {
      if (e.button !== 0) return;
      e.preventDefault();
      host.select([node.id]);
      host.selectEdge(null);
      const start = resizeStart(node, host.measured());
      host.setResizing(node.id);
      begin({
        kind: 'resize',
        pointerId: e.pointerId,
        sx: e.clientX,
        sy: e.clientY,
        nodeId: node.id,
        start,
        last: start,
        before: host.history.capture(),
      });
    },
    headDoubleClick: (_e: RMouseEvent, node) => host.zoomToNode(node.id),
    titleDoubleClick: (_e: RMouseEvent, node) => host.editTitle(node.id),
    bodyDoubleClick(e: RMouseEvent, node) {
      if ((e.target as Element).closest(CONTROL_SEL) || (e.target as Element).closest('.qvu-node-head')) return;
      if (TEXT_KINDS.has(node.type)) host.editBody(node);
      else if (node.type === 'ref' || node.type === 'out') canvasActions().openImagePreview(node.id);
    },
  };

  // ---- keys ----

  const onKeyDown = (e: KeyboardEvent) => {
    if (isTextField(e.target)) return;
    const b = host.bindings();
    dispatchHotkey(e, b, {
      ...host.hotkeys(),
      cancel: () => {
        if (g) {
          abort();
          return true;
        }
        return host.closeTransient();
      },
      pan: () => {
        spaceDown = true;
      },
      detach: () => {
        altDown = true;
      },
    });
  };

  const onKeyUp = (e: KeyboardEvent) => {
    const b = host.bindings();
    if (hotkeyReleased(e, b.pan) || e.code === 'Space') spaceDown = false;
    if (hotkeyReleased(e, b.detach) || e.key === 'Alt') {
      altDown = false;
      if (g?.kind === 'move' && last && !last.alt) publishCandidate(null);
    }
  };

  const onBlur = () => {
    spaceDown = false;
    altDown = false;
    abort();
  };

  const onInput = (e: Event) => {
    if (isTextField(e.target)) host.noteTyping();
  };

  const canvas = host.canvas();
  // One table for attaching and detaching, so the two can never disagree.
  const listeners: [EventTarget | null, string, (e: never) => void, boolean?][] = [
    [canvas, 'pointerdown', onCanvasDown],
    [canvas, 'contextmenu', onContextMenu],
    [window, 'pointermove', onMove],
    [window, 'pointerup', onUp],
    [window, 'pointercancel', onCancel],
    [window, 'keydown', onKeyDown],
    [window, 'keyup', onKeyUp],
    [window, 'blur', onBlur],
    [window, 'input', onInput, true],
  ];
  for (const [target, type, fn, capture] of listeners) target?.addEventListener(type, fn as EventListener, capture);

  return {
    entry,
    busy: () => g !== null,
    abort,
    held: () => ({ pan: spaceDown, detach: altDown }),
    detach() {
      abort();
      if (frame) cancelAnimationFrame(frame);
      for (const [target, type, fn, capture] of listeners)
        target?.removeEventListener(type, fn as EventListener, capture);
    },
  };
}
