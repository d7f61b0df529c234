/**
 * The pointer and key wiring: what the gestures (see pointer.ts) read and
 * call on the view, the entry points cards forward their events to, and the
 * gesture state the cards and the edge surface show.
 */
import { useEffect, useMemo, useRef, useState, type Dispatch, type MutableRefObject, type SetStateAction } from 'react';
import { flushSync } from 'react-dom';
import { makeConnectCheck } from '../../document/connect';
import type { CanvasFacade } from '../../document/facade';
import { nodeMapOf } from '../../document/graphIndex';
import { canvasHistory } from '../active';
import type { EdgeCandidate, EdgePainter, EdgeScene } from '../edgePainter';
import { createCandidateMarks } from '../edges';
import { groupBoxOf, type Viewport } from '../geometry';
import type { HistoryCommands } from '../historyCommands';
import type { HotkeyHandlers } from '../hotkeys';
import { createMarqueeBox } from '../marqueeBox';
import type { CardEntryPoints, ConnTarget } from '../nodes';
import { attachCanvasPointer, type CanvasPointer, type CanvasTool, type PointerHost } from '../pointer';
import type { SpatialIndex } from '../spatial';
import { devToolsOn, type useCanvasMenus } from './useCanvasMenus';
import { readBindings } from './useCanvasHotkeys';
import type { useGestureDom } from './useGestureDom';
import type { useMeasuredHeights } from './useMeasuredHeights';
import type { useSelection } from './useSelection';
import type { useViewport } from './useViewport';

export interface GestureWiring {
  viewport: ReturnType<typeof useViewport>;
  heights: ReturnType<typeof useMeasuredHeights>;
  selection: ReturnType<typeof useSelection>;
  dom: ReturnType<typeof useGestureDom>;
  menus: ReturnType<typeof useCanvasMenus>;
  spatialRef: MutableRefObject<SpatialIndex | null>;
  /** The cards the edge surface paints: those the index finds, less the ones with elements. */
  cardsRef: MutableRefObject<NonNullable<EdgeScene['cards']>>;
  painter: MutableRefObject<EdgePainter | null>;
  panning: MutableRefObject<Viewport | null>;
  facade: CanvasFacade;
  history: HistoryCommands;
  toolRef: MutableRefObject<CanvasTool>;
  hotkeysRef: MutableRefObject<() => HotkeyHandlers>;
  zoomToNode: (id: string) => void;
  setTitleEditId: Dispatch<SetStateAction<string | null>>;
  setBodyEditId: Dispatch<SetStateAction<string | null>>;
}

export function useCanvasGestures(w: GestureWiring) {
  const { viewport, heights, selection, dom, menus, spatialRef, cardsRef, painter, panning, facade, history } = w;
  const { toolRef, hotkeysRef, zoomToNode, setTitleEditId, setBodyEditId } = w;
  const { canvasRef, live, sizeRef, applyLive, commitViewport } = viewport;
  const { measuredRef } = heights;
  const { selRef, selFromGroup, previewRef, marqueeBox, select, selectEdge } = selection;
  const { moveNodesDom, previewSelection, boxRef } = dom;
  const { setConnMenu, setCtxMenu, closeTransient } = menus;

  const pointer = useRef<CanvasPointer | null>(null);
  const entry = useMemo<CardEntryPoints>(
    () => ({
      headDown: (e, n) => pointer.current?.entry.headDown?.(e, n),
      bodyDown: (e, n) => pointer.current?.entry.bodyDown?.(e, n),
      portDown: (e, n, dir, src) => pointer.current?.entry.portDown?.(e, n, dir, src),
      resizeDown: (e, n) => pointer.current?.entry.resizeDown?.(e, n),
      headDoubleClick: (e, n) => pointer.current?.entry.headDoubleClick?.(e, n),
      titleDoubleClick: (e, n) => pointer.current?.entry.titleDoubleClick?.(e, n),
      bodyDoubleClick: (e, n) => pointer.current?.entry.bodyDoubleClick?.(e, n),
      titleDone(n, title) {
        setTitleEditId(null);
        if (title !== null && title !== (n.data.title ?? '')) canvasHistory().updateNode(n.id, { title });
      },
      textInput: (n, field, value) => {
        canvasHistory().updateNode(n.id, { [field]: value });
      },
      textDone: () => setBodyEditId(null),
    }),
    [setBodyEditId, setTitleEditId],
  );

  const [connTarget, setConnTarget] = useState<ConnTarget | null>(null);
  const [resizeId, setResizeId] = useState<string | null>(null);
  const tempRef = useRef<EdgeScene['temp']>(null);
  const candRef = useRef<EdgeCandidate | null>(null);
  const candMarks = useMemo(createCandidateMarks, []);
  const connect = useMemo(() => makeConnectCheck(() => facade.snapshot()), [facade]);

  useEffect(() => {
    const host: PointerHost = {
      canvas: () => canvasRef.current,
      live: () => live.current,
      graph: () => facade.snapshot(),
      measured: () => measuredRef.current,
      nodesIn: (r) => spatialRef.current?.query(r) ?? [],
      paintedAt(p) {
        const cards = cardsRef.current;
        // A painted card a pixel or two across still takes presses on its box.
        const o = 2 / (live.current.scale || 1);
        const hit = cards.query({ x: p.x - o, y: p.y - o, w: 2 * o, h: 2 * o });
        for (let i = hit.length - 1; i >= 0; i--) if (!cards.elements.has(hit[i].id)) return hit[i];
        return null;
      },
      paintedGroupAt: (p) => painter.current?.groupAt(p.x, p.y) ?? null,
      paintedEdgeAt(p) {
        const el = cardsRef.current.elements;
        // A few screen pixels whatever the scale: far out an edge is a hairline.
        const tol = 6 / (live.current.scale || 1);
        return painter.current?.edgeAt(p.x, p.y, tol, (e) => !el.has(e.from) && !el.has(e.to))?.id ?? null;
      },
      facade,
      history: { capture: () => history.captureHistory(), push: (snap) => history.pushHistory(snap) },
      connectReason: (s, t) => connect.connectReason(s, t),
      panTo(next, start) {
        if (!panning.current) panning.current = start;
        applyLive(next);
        const from = panning.current;
        // Painted cards must fill in where the view uncovers them; edges alone shift the old picture.
        if (painter.current?.cards) painter.current.redraw(next, sizeRef.current, true);
        else if (painter.current) painter.current.shift(next.x - from.x, next.y - from.y);
      },
      panEnd(next) {
        panning.current = null;
        commitViewport(next);
        painter.current?.redraw(next, sizeRef.current);
      },
      selection: () => previewRef.current ?? selRef.current,
      selectionFromGroup: () => selFromGroup.current,
      select,
      selectEdge,
      previewSelection,
      commitMarquee(ids) {
        // Hundreds of cards change at once: rendering them inside the pointer-up, whose click
        // then restyles them, and painting them in the next frame would cost two long frames.
        requestAnimationFrame(() => {
          if (previewRef.current !== ids) return;
          flushSync(() => select(ids));
        });
      },
      tool: () => toolRef.current,
      devTools: devToolsOn,
      dragMove: (pos, landed) => moveNodesDom(pos, landed),
      setResizing: setResizeId,
      frameMove(groupId, box) {
        const el = canvasRef.current?.querySelector<HTMLElement>(`.qvu-group[data-group-id="${CSS.escape(groupId)}"]`);
        const g = facade.snapshot();
        const gr = g.groups.find((x) => x.id === groupId);
        const b = box ?? (gr ? groupBoxOf(gr, nodeMapOf(g.nodes), measuredRef.current) : null);
        if (el && b)
          Object.assign(el.style, {
            transform: `translate(${b.x}px, ${b.y}px)`,
            width: b.w + 'px',
            height: b.h + 'px',
          });
      },
      setMarquee(r) {
        const el = boxRef.current;
        if (!el) return;
        (marqueeBox.current ??= createMarqueeBox(el)).setBox(r, sizeRef.current);
      },
      setConnection(line, target) {
        tempRef.current = line;
        painter.current?.setTemp(line);
        painter.current?.redraw(live.current, sizeRef.current);
        setConnTarget((cur) =>
          cur === target ||
          (cur && target && cur.nodeId === target.nodeId && cur.valid === target.valid && cur.reason === target.reason)
            ? cur
            : target,
        );
      },
      setCandidate(c) {
        candRef.current = c;
        candMarks.set(c);
        painter.current?.setCandidate(c);
        painter.current?.redraw(live.current, sizeRef.current);
      },
      openConnectMenu: setConnMenu,
      openContextMenu: setCtxMenu,
      closeTransient,
      bindings: readBindings,
      hotkeys: () => hotkeysRef.current(),
      zoomToNode,
      editBody: (node) => {
        select([node.id]);
        setBodyEditId(node.id);
      },
      editTitle: (id) => {
        select([id]);
        setTitleEditId(id);
      },
      noteTyping: () => history.history.noteTyping(),
    };
    pointer.current = attachCanvasPointer(host);
    return () => {
      pointer.current?.detach();
      pointer.current = null;
    };
  }, [
    applyLive,
    canvasRef,
    live,
    sizeRef,
    commitViewport,
    facade,
    moveNodesDom,
    previewSelection,
    zoomToNode,
    history,
    connect,
    select,
    selectEdge,
    closeTransient,
    candMarks,
    measuredRef,
    previewRef,
    selRef,
    selFromGroup,
    marqueeBox,
    spatialRef,
    cardsRef,
    boxRef,
    setConnMenu,
    setCtxMenu,
    hotkeysRef,
    panning,
    painter,
    toolRef,
    setBodyEditId,
    setTitleEditId,
  ]);

  return { entry, connTarget, resizeId, tempRef, candRef, candMarks };
}
