/** Which gesture a press starts: on the canvas itself (empty space, group frames, middle button) or on a card. */
import type { MouseEvent as RMouseEvent, PointerEvent as RPointerEvent } from 'react';
import { canvasActions } from '../actions';
import { isPluginTypeId } from '../../document/kinds';
import type { CanvasNode } from '../../document/model';
import type { CardEntryPoints } from '../nodes';
import { portDown } from './connect';
import { pressGroup, pressNode } from './drag';
import { startFrameResize } from './frameResize';
import { startMarquee } from './marquee';
import { startPan } from './pan';
import { resizeDown } from './resize';
import { isTextField, toWorld, type PointerState } from './state';

const CONTROL_SEL =
  'input, textarea, select, button, .qvu-port, .qvu-resize, [contenteditable="true"], .qvu-img-url, .qvu-task-count, .qvu-title-input';
const TEXT_KINDS = new Set(['prompt', 'textout', 'llm', 'combine', 'batch']);

export function canvasDown(s: PointerState, e: PointerEvent): void {
  const { host } = s;
  const t = e.target as Element;
  if (e.button === 1) {
    e.preventDefault();
    host.select([]);
    host.selectEdge(null);
    startPan(s, e);
    return;
  }
  if (e.button !== 0) return;
  // A field on the canvas (a group's name) takes its own presses.
  if (t.closest('.qvu-node, .qvu-minimap, .qvu-edge-hit') || isTextField(t)) return;
  // Far out cards are painted, not elements: the press finds its card by position and goes on as on an element.
  const painted = t.closest('.qvu-group-handle') ? null : host.paintedAt(toWorld(s, e.clientX, e.clientY));
  if (painted) {
    nodePress(s, e, painted, false);
    return;
  }
  // So are edges whose cards are: a press near one selects it, as on its hit path.
  const edgeId = t.closest('.qvu-group-handle') ? null : host.paintedEdgeAt(toWorld(s, e.clientX, e.clientY));
  if (edgeId) {
    host.select([]);
    host.selectEdge(edgeId);
    return;
  }
  if (s.spaceDown || (host.tool() === 'pan' && !t.closest('.qvu-group'))) {
    host.select([]);
    startPan(s, e);
    return;
  }
  const handle = t.closest('.qvu-group-handle') as HTMLElement | null;
  const frameEl = t.closest('.qvu-group') as HTMLElement | null;
  const framed = frameEl ? frameEl.dataset.groupId : host.paintedGroupAt(toWorld(s, e.clientX, e.clientY))?.id;
  if (framed) {
    const gr = host.graph().groups.find((x) => x.id === framed);
    if (gr) {
      if (handle) startFrameResize(s, e, gr, handle);
      else pressGroup(s, e, gr);
      return;
    }
  }
  startMarquee(s, e);
}

export function contextMenu(s: PointerState, e: MouseEvent): void {
  const { host } = s;
  e.preventDefault();
  if (s.g) return;
  const nodeEl = (e.target as Element).closest('.qvu-node') as HTMLElement | null;
  const nodeId = nodeEl?.dataset.nodeId ?? host.paintedAt(toWorld(s, e.clientX, e.clientY))?.id ?? null;
  if (nodeId && !host.selection().includes(nodeId)) {
    host.select([nodeId]);
    host.selectEdge(null);
  }
  host.openContextMenu({ client: { x: e.clientX, y: e.clientY }, world: toWorld(s, e.clientX, e.clientY), nodeId });
}

function nodePress(s: PointerState, e: RPointerEvent | PointerEvent, node: CanvasNode, head: boolean): void {
  if (e.button !== 0) return;
  e.stopPropagation();
  if (s.spaceDown) {
    startPan(s, e);
    return;
  }
  if (!head && (e.target as Element).closest(CONTROL_SEL)) {
    s.host.select([node.id]);
    s.host.selectEdge(null);
    return;
  }
  pressNode(s, e, node, head);
}

/** A double click on a card's body: its text to edit, or its image to preview. */
function openBody(s: PointerState, node: CanvasNode): void {
  if (TEXT_KINDS.has(node.type) || node.type === 'plugin' || isPluginTypeId(node.type)) s.host.editBody(node);
  else if (node.type === 'ref' || node.type === 'out') canvasActions().openImagePreview(node.id);
}

/** A double click on the canvas: on a painted card (far out) it does what it does on a card's body. */
export function canvasDoubleClick(s: PointerState, e: MouseEvent): void {
  const t = e.target as Element;
  if (t.closest('.qvu-node, .qvu-minimap, .qvu-edge-hit, .qvu-group-bar') || isTextField(t)) return;
  const at = toWorld(s, e.clientX, e.clientY);
  const node = s.host.paintedAt(at);
  if (node) openBody(s, node);
  else {
    const edgeId = s.host.paintedEdgeAt(at);
    if (edgeId) canvasActions().deleteEdge(edgeId);
  }
}

/** The cards' presses and double-clicks. */
export function cardEntry(s: PointerState): CardEntryPoints {
  const { host } = s;
  return {
    headDown: (e, node) => nodePress(s, e, node, true),
    bodyDown: (e, node) => nodePress(s, e, node, false),
    portDown: (e, node, dir, batchSrcId) => portDown(s, e, node, dir, batchSrcId),
    resizeDown: (e, node) => resizeDown(s, e, node),
    headDoubleClick: (_e: RMouseEvent, node) => host.zoomToNode(node.id),
    titleDoubleClick: (_e: RMouseEvent, node) => host.editTitle(node.id),
    bodyDoubleClick(e: RMouseEvent, node) {
      if ((e.target as Element).closest(CONTROL_SEL) || (e.target as Element).closest('.qvu-node-head')) return;
      openBody(s, node);
    },
  };
}
