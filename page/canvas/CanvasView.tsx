/**
 * The canvas of the active board: the layer stack (grid, marquee canvas, edge
 * surface and hit paths, group frames, cards, minimap, overlays) and the
 * wiring of the hooks in view/ that run it: viewport, measured heights,
 * selection, framing, culling and detail levels, gesture DOM writes, menus,
 * keys, the pointer and the handle the page drives the canvas through.
 *
 * Effects run in the order of the hooks. useViewport comes first: its layout
 * effect puts the committed viewport into the DOM before the board-open
 * effect in useFraming commits one.
 */
import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type PointerEvent as RPointerEvent,
  type ReactElement,
} from 'react';
import { canvasActions, setBaseCanvasActions } from './actions';
import {
  activeBoardId,
  boardOpenSerial,
  canvasFacade,
  canvasHistory,
  keptNodes,
  subscribeBoard,
  subscribeKept,
} from './active';
import { computeEdgePath, makeEdgeGraphIndex, batchSourcesIn, type PathCache } from './edgePaths';
import type { EdgePainter } from './edgePainter';
import { EdgeCanvas, EdgeHit } from './edges';
import { FloatBar } from './FloatBar';
import { centreOn, edgeLayerProps, hOf, type Viewport } from './geometry';
import { clearProducerResults } from './gestures';
import { nodeTypeH, nodeTypesRevision, subscribeNodeTypes } from '../document/kinds';
import { deleteEdgeOf, deleteNodesOf } from '../document/ops';
import type { CanvasNode } from '../document/model';
import { buildNodeEls } from './nodes';
import { runStateReader, runStatesOf, subscribeRunStates } from './runState';
import { configView, subscribeConfig } from '../generation/page';
import { incomingOf } from '../document/graphIndex';
import type { CanvasTool } from './pointer';
import { groupFrames } from './groupFrames';
import { CanvasOverlays } from './view/CanvasOverlays';
import { Minimap } from './view/Minimap';
import { useViewport } from './view/useViewport';
import { useMeasuredHeights } from './view/useMeasuredHeights';
import { useSelection } from './view/useSelection';
import { readInsets, useFraming } from './view/useFraming';
import { useCulling } from './view/useCulling';
import { useGestureDom } from './view/useGestureDom';
import { useCanvasMenus } from './view/useCanvasMenus';
import { useCanvasHotkeys } from './view/useCanvasHotkeys';
import { useCanvasGestures } from './view/useCanvasGestures';
import { useViewHandle } from './view/useViewHandle';

export { readInsets };

export function CanvasView(): ReactElement {
  const facade = canvasFacade();
  const graph = useSyncExternalStore(facade.subscribe, facade.snapshot);
  const boardSerial = useSyncExternalStore(subscribeBoard, boardOpenSerial);
  const kept = useSyncExternalStore(subscribeKept, keptNodes);
  const kindRev = useSyncExternalStore(subscribeNodeTypes, nodeTypesRevision);
  const runOf = useSyncExternalStore(subscribeRunStates, runStateReader);
  const config = useSyncExternalStore(subscribeConfig, configView);
  const { nodes, edges, groups } = graph;

  const painter = useRef<EdgePainter | null>(null);
  const panning = useRef<Viewport | null>(null);
  const viewport = useViewport(painter, panning);
  const { canvasRef, svgRef, vp, live, size, sizeRef, cullVp, zooming, redrawEdges, commitViewport, followers } =
    viewport;
  const heights = useMeasuredHeights();
  const { measured, measuredRef, observe } = heights;
  const selection = useSelection(painter, live, sizeRef);
  const { sel, selEdge, select, selectEdge } = selection;
  const hoverEdge = useRef<string | null>(null);
  const pathCache = useRef<PathCache>(new Map());
  const graphRef = useRef(graph);
  graphRef.current = graph;
  const framing = useFraming(viewport, heights, selection, graphRef, pathCache, boardSerial);
  const { doFit, zoomToNode, zoomBy } = framing;
  const index = useMemo(() => makeEdgeGraphIndex(nodes, edges), [nodes, edges]);
  const nodeMap = index.byId;
  const selSet = useMemo(() => new Set(sel), [sel]);
  const {
    spatialRef,
    mounted,
    mountedRef,
    mountedIds,
    inViewIds,
    cards: paintedCards,
    cardsRef,
    lodOn,
    lodLow,
    ringAt,
    ringAtRef,
  } = useCulling(nodes, measured, size, cullVp, selSet, kept, nodeMap);

  const { moveNodesDom, previewSelection, boxRef } = useGestureDom(
    viewport,
    heights,
    selection,
    ringAtRef,
    painter,
    graphRef,
    facade,
  );

  const [tool, setTool] = useState<CanvasTool>('select');
  const toolRef = useRef(tool);
  toolRef.current = tool;
  const [titleEditId, setTitleEditId] = useState<string | null>(null);
  const [bodyEditId, setBodyEditId] = useState<string | null>(null);
  const [groupEditId, setGroupEditId] = useState<string | null>(null);
  const groupNameDone = useCallback((id: string, name: string | null) => {
    setGroupEditId(null);
    if (name !== null) canvasActions().renameGroup(id, name);
  }, []);
  const history = canvasHistory();
  const menus = useCanvasMenus(toolRef, setTool, facade, history, select, setTitleEditId, nodeMap, sel, groups);
  const { setHelpOpen } = menus;

  // The canvas's own actions; modules plugged in later take precedence.
  useEffect(() => {
    setBaseCanvasActions({
      deleteNodes(ids) {
        if (!ids.length) return;
        history.pushHistory();
        const g = facade.snapshot();
        const next = deleteNodesOf(g.nodes, g.edges, g.groups, ids);
        select([]);
        facade.replace(next.nodes, next.edges, next.groups, { reason: 'delete-nodes' });
      },
      deleteEdge(id) {
        const g = facade.snapshot();
        const edge = g.edges.find((e) => e.id === id);
        if (!edge) return;
        history.pushHistory();
        const cleared = clearProducerResults(g.nodes, [edge.from, edge.to]);
        const next = deleteEdgeOf(cleared, g.edges, id);
        facade.replace(next.nodes, next.edges, undefined, { reason: 'delete-edge' });
        selectEdge(null);
      },
    });
  }, [facade, history, select, selectEdge]);

  const hotkeysRef = useCanvasHotkeys(
    viewport,
    selection,
    framing,
    graphRef,
    history,
    setHelpOpen,
    setTool,
    setTitleEditId,
  );

  const { entry, connTarget, resizeId, tempRef, candRef, candMarks } = useCanvasGestures({
    viewport,
    heights,
    selection,
    dom: { moveNodesDom, previewSelection, boxRef },
    menus,
    spatialRef,
    cardsRef,
    painter,
    panning,
    facade,
    history,
    toolRef,
    hotkeysRef,
    zoomToNode,
    setTitleEditId,
    setBodyEditId,
  });

  const addFromToolbar = useCallback(
    (kind: string) => {
      const s = sizeRef.current;
      const v = live.current;
      const kindH = nodeTypeH(kind);
      const existing = graphRef.current.nodes.find((n) => n.type === kind);
      const shift = (kindH - (existing ? hOf(existing, measuredRef.current) : Math.min(kindH, 120))) / 2;
      const seed = { x: (s.w / 2 - v.x) / v.scale, y: (s.h / 2 - v.y) / v.scale + shift };
      canvasActions().addNode(kind, undefined, undefined, seed);
    },
    [live, measuredRef, sizeRef],
  );

  useViewHandle(viewport, heights, selection, framing, mountedRef, painter);

  const focusId = sel.length === 1 ? sel[0] : null;
  const hOfNode = useCallback((n: CanvasNode) => hOf(n, measured), [measured]);
  const batchSourcesOf = useCallback((id: string) => batchSourcesIn(index, id), [index]);
  const sourceRunsOf = useCallback(
    (id: string) =>
      runStatesOf(
        id,
        (incomingOf(edges).get(id) ?? []).map((e) => e.from),
      ),
    [edges],
  );

  // Only full cards show their selection; with reduced ones in view (the edge surface rings them)
  // a marquee over hundreds of cards then re-renders none of them.
  const cardSelKey = useMemo(
    () =>
      JSON.stringify(
        sel.filter((id) => {
          const n = nodeMap.get(id);
          return !!n && !ringAt(n);
        }),
      ),
    [sel, nodeMap, ringAt],
  );
  const cardSel = useMemo(() => new Set<string>(JSON.parse(cardSelKey) as string[]), [cardSelKey]);
  const cards = useMemo(
    () =>
      buildNodeEls(mounted, {
        hOf: hOfNode,
        measured,
        selected: cardSel,
        dragId: null,
        resizeId,
        zooming,
        lodLow,
        lodOn,
        scale: cullVp.scale,
        connTarget,
        batchSourcesOf,
        runOf,
        sourceRunsOf,
        config,
        thumbRev: 0,
        kindRev,
        nodes,
        edges,
        entry,
        observe,
        resizingOther: !!resizeId,
        titleEditId,
        bodyEditId,
      }),
    [
      mounted,
      hOfNode,
      measured,
      cardSel,
      resizeId,
      zooming,
      lodLow,
      lodOn,
      cullVp.scale,
      connTarget,
      batchSourcesOf,
      sourceRunsOf,
      runOf,
      config,
      kindRev,
      nodes,
      edges,
      entry,
      observe,
      titleEditId,
      bodyEditId,
    ],
  );

  // Far out the frames are painted with the cards.
  const frames = lodLow
    ? []
    : groupFrames(groups, {
        byId: nodeMap,
        mounted: inViewIds,
        measured,
        selected: selSet,
        editId: groupEditId,
        editName: setGroupEditId,
        nameDone: groupNameDone,
      });

  const onEdgeDown = useCallback(
    (e: RPointerEvent, id: string) => {
      if (e.button !== 0) return;
      e.stopPropagation();
      select([]);
      selectEdge(id);
    },
    [select, selectEdge],
  );
  const onEdgeDouble = useCallback((id: string) => {
    canvasActions().deleteEdge(id);
  }, []);
  const setHover = useCallback(
    (id: string | null) => {
      if (hoverEdge.current === id) return;
      hoverEdge.current = id;
      painter.current?.setHover(id);
      redrawEdges();
    },
    [redrawEdges],
  );

  // Built again only when what they show changes: a node selection alone (a marquee's release) leaves them be.
  const hits = useMemo(() => {
    const out: ReactElement[] = [];
    for (const e of edges) {
      if (!mountedIds.has(e.from) && !mountedIds.has(e.to)) continue;
      const d = computeEdgePath(e, index, nodeMap, measured, pathCache.current);
      if (!d) continue;
      out.push(
        <EdgeHit
          key={e.id}
          id={e.id}
          d={d}
          selected={e.id === selEdge}
          upstream={!!focusId && e.to === focusId}
          downstream={!!focusId && e.from === focusId}
          marks={candMarks}
          onDown={onEdgeDown}
          onDouble={onEdgeDouble}
          onHover={setHover}
        />,
      );
    }
    return out;
  }, [edges, mountedIds, index, nodeMap, measured, selEdge, focusId, candMarks, onEdgeDown, onEdgeDouble, setHover]);

  const layer = edgeLayerProps(size);
  const getLive = useCallback(() => live.current, [live]);
  const holdEdges = useCallback(() => !!panning.current, []);
  const onPainter = useCallback((p: EdgePainter | null) => {
    painter.current = p;
  }, []);

  return (
    <>
      <div className="qvu-canvas" ref={canvasRef} data-board-id={activeBoardId()} data-tool={tool}>
        <div className="qvu-grid" />
        <canvas className="qvu-boxsel" ref={boxRef} data-shown="0" />
        <FloatBar
          sel={sel}
          nodes={nodes}
          edges={edges}
          groups={groups}
          measured={measured}
          live={live}
          followers={followers}
        />
        <EdgeCanvas
          edges={edges}
          index={index}
          nodeMap={nodeMap}
          measured={measured}
          selEdge={selEdge}
          focusId={focusId}
          candidate={candRef.current}
          hoverEdge={hoverEdge.current}
          temp={tempRef.current}
          ringed={selSet}
          ringAt={ringAt}
          cards={paintedCards}
          groups={lodLow ? groups : null}
          size={size}
          viewport={getLive}
          hold={holdEdges}
          onReady={onPainter}
        />
        <svg className="qvu-edges" ref={svgRef} width={layer.width} height={layer.height} viewBox={layer.viewBox}>
          <g className="qvu-edge-world">{hits}</g>
        </svg>
        <div className="qvu-world">
          {frames}
          {cards}
        </div>
        {nodes.length ? (
          <Minimap
            nodes={nodes}
            measured={measured}
            vp={vp}
            size={size}
            onCentre={(p) => commitViewport(centreOn(live.current, sizeRef.current, p))}
          />
        ) : null}
      </div>
      <CanvasOverlays tool={tool} setTool={setTool} add={addFromToolbar} zoom={zoomBy} fit={doFit} menus={menus} />
    </>
  );
}
