/**
 * What gestures write straight into the DOM, without a render: dragged cards
 * with the edges and group frames they touch, and the marquee's preview of
 * the selection it would make.
 */
import { useCallback, useEffect, useLayoutEffect, useRef, type MutableRefObject } from 'react';
import type { CanvasFacade } from '../../document/facade';
import { nodeMapOf } from '../../document/graphIndex';
import { nodeWidth } from '../../document/kinds';
import type { CanvasEdge, CanvasGroup, CanvasNode } from '../../document/model';
import type { CanvasState } from '../../document/store';
import type { EdgePainter } from '../edgePainter';
import { computeEdgePath, makeEdgeGraphIndex } from '../edgePaths';
import { groupBoxOf, hOf, type Rect } from '../geometry';
import { createMarqueeBox } from '../marqueeBox';
import type { useMeasuredHeights } from './useMeasuredHeights';
import type { useSelection } from './useSelection';
import type { useViewport } from './useViewport';

export function useGestureDom(
  viewport: ReturnType<typeof useViewport>,
  heights: ReturnType<typeof useMeasuredHeights>,
  selection: ReturnType<typeof useSelection>,
  ringAtRef: MutableRefObject<(n: CanvasNode) => boolean>,
  painter: MutableRefObject<EdgePainter | null>,
  graphRef: MutableRefObject<CanvasState>,
  facade: CanvasFacade,
) {
  const { canvasRef, live, size, sizeRef, followers } = viewport;
  const { measuredRef } = heights;
  const { sel, selRef, previewRef, droppedRef, marqueeBox } = selection;
  const dragPos = useRef<ReadonlyMap<string, { x: number; y: number }> | null>(null);
  const boxRef = useRef<HTMLCanvasElement>(null);

  // What a drag touches, found once per gesture rather than on every frame.
  const dragLookup = useRef<{
    nodes: readonly CanvasNode[];
    ids: string;
    byId: ReadonlyMap<string, CanvasNode>;
    index: ReturnType<typeof makeEdgeGraphIndex>;
    els: Map<string, HTMLElement>;
    edges: { e: CanvasEdge; el: Element }[];
    groups: { g: CanvasGroup; el: HTMLElement }[];
  } | null>(null);

  const moveNodesDom = useCallback(
    (pos: ReadonlyMap<string, { x: number; y: number }> | null, landed = false) => {
      const canvas = canvasRef.current;
      if (!canvas) return;
      // The store, not the last render: a release commits before the view re-renders.
      const g = facade.snapshot();
      const ids = new Set(pos ? pos.keys() : (dragPos.current?.keys() ?? []));
      const key = [...ids].join('\n');
      let look = dragLookup.current;
      if (!look || look.nodes !== g.nodes || look.ids !== key) {
        const els = new Map<string, HTMLElement>();
        for (const id of ids) {
          const el = canvas.querySelector<HTMLElement>(`.qvu-node[data-node-id="${CSS.escape(id)}"]`);
          if (el) els.set(id, el);
        }
        const edgesHit: { e: CanvasEdge; el: Element }[] = [];
        for (const e of g.edges) {
          if (!ids.has(e.from) && !ids.has(e.to)) continue;
          const el = canvas.querySelector(`g[data-edge-id="${CSS.escape(e.id)}"]`);
          if (el) edgesHit.push({ e, el });
        }
        const groupsHit: { g: CanvasGroup; el: HTMLElement }[] = [];
        for (const grp of g.groups) {
          if (!grp.memberIds.some((id) => ids.has(id))) continue;
          const el = canvas.querySelector<HTMLElement>(`.qvu-group[data-group-id="${CSS.escape(grp.id)}"]`);
          if (el) groupsHit.push({ g: grp, el });
        }
        look = {
          nodes: g.nodes,
          ids: key,
          byId: nodeMapOf(g.nodes),
          index: makeEdgeGraphIndex(g.nodes, g.edges),
          els,
          edges: edgesHit,
          groups: groupsHit,
        };
        dragLookup.current = look;
      }
      const { byId } = look;
      for (const [id, el] of look.els) {
        const n = byId.get(id);
        if (!n) continue;
        const p = pos?.get(id) ?? n;
        el.style.transform = `translate(${p.x}px, ${p.y}px)`;
        el.classList.toggle('qvu-node-dragging', !!pos);
      }
      dragPos.current = pos;
      if (!pos && landed) painter.current?.land();
      painter.current?.setOverrides(pos);
      // Hit paths of the edges that touch moved nodes follow the painted curves.
      const moved = pos
        ? ({ get: (id: string) => (pos.has(id) ? { ...byId.get(id)!, ...pos.get(id)! } : byId.get(id)) } as ReadonlyMap<
            string,
            CanvasNode
          >)
        : byId;
      for (const { e, el } of look.edges) {
        const d = computeEdgePath(e, look.index, moved, measuredRef.current, null);
        if (d) el.querySelectorAll('path').forEach((p) => p.setAttribute('d', d));
      }
      for (const { g: grp, el } of look.groups) {
        const box = groupBoxOf(grp, moved, measuredRef.current);
        if (box)
          Object.assign(el.style, {
            transform: `translate(${box.x}px, ${box.y}px)`,
            width: box.w + 'px',
            height: box.h + 'px',
          });
        el.classList.toggle('qvu-group-moving', !!pos);
      }
      if (!pos) dragLookup.current = null;
      painter.current?.redraw(live.current, sizeRef.current);
      for (const f of followers.current) f(live.current, pos);
    },
    [canvasRef, facade, painter, live, sizeRef, measuredRef, followers],
  );

  /**
   * The selection shown while a marquee runs; the view renders it on release.
   * Nodes it adds are drawn on the marquee canvas; selected cards it drops lose
   * their class. Changing the look of hundreds of cards frame by frame would
   * make the browser re-raster the card layer each frame.
   */
  const previewSelection = useCallback(
    (ids: readonly string[]) => {
      const canvas = canvasRef.current;
      if (!canvas) return;
      previewRef.current = ids;
      const next = new Set(ids);
      const dropped = droppedRef.current;
      const byId = nodeMapOf(graphRef.current.nodes);
      const ringAt = ringAtRef.current;
      let droppedChanged = false;
      for (const id of selRef.current) {
        const drop = !next.has(id);
        if (drop === dropped.has(id)) continue;
        if (drop) dropped.add(id);
        else dropped.delete(id);
        const n = byId.get(id);
        if (n && ringAt(n)) droppedChanged = true;
        else
          canvas
            .querySelector(`.qvu-node[data-node-id="${CSS.escape(id)}"]`)
            ?.classList.toggle('qvu-node-selected', !drop);
      }
      // Rings of reduced cards the marquee drops go at once; the edge surface is repainted only then.
      if (droppedChanged) {
        painter.current?.setRinged(new Set(selRef.current.filter((id) => !dropped.has(id))));
        painter.current?.redraw(live.current, sizeRef.current);
      }
      const committed = new Set(selRef.current);
      const v = live.current;
      const marks: Rect[] = [];
      for (const id of ids) {
        const n = committed.has(id) ? undefined : byId.get(id);
        if (n)
          marks.push({
            x: n.x * v.scale + v.x,
            y: n.y * v.scale + v.y,
            w: nodeWidth(n) * v.scale,
            h: hOf(n, measuredRef.current) * v.scale,
          });
      }
      if (boxRef.current) (marqueeBox.current ??= createMarqueeBox(boxRef.current)).setMarks(marks, sizeRef.current);
    },
    [canvasRef, droppedRef, graphRef, live, marqueeBox, measuredRef, painter, previewRef, ringAtRef, selRef, sizeRef],
  );

  // A marquee's marks stay until the cards show the selection it made.
  useLayoutEffect(() => {
    marqueeBox.current?.hide();
  }, [marqueeBox, sel]);

  useEffect(() => {
    if (boxRef.current) (marqueeBox.current ??= createMarqueeBox(boxRef.current)).fit(size);
  }, [marqueeBox, size]);

  return { moveNodesDom, previewSelection, boxRef };
}
