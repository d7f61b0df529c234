/** The handle other parts of the page (shell, node actions, plugins, tests) drive the canvas through. */
import { useEffect, type MutableRefObject } from 'react';
import type { CanvasNode } from '../../document/model';
import { registerView, type CanvasViewHandle } from '../active';
import type { EdgePainter } from '../edgePainter';
import { RESET_VIEW } from '../geometry';
import type { useFraming } from './useFraming';
import type { useMeasuredHeights } from './useMeasuredHeights';
import type { useSelection } from './useSelection';
import type { useViewport } from './useViewport';

const lodOfPainted = (n: CanvasNode | null | undefined) => (n ? (n.type === 'relay' ? 'full' : 'plain') : null);

export function useViewHandle(
  viewport: ReturnType<typeof useViewport>,
  heights: ReturnType<typeof useMeasuredHeights>,
  selection: ReturnType<typeof useSelection>,
  framing: ReturnType<typeof useFraming>,
  mountedRef: MutableRefObject<readonly CanvasNode[]>,
  painter: MutableRefObject<EdgePainter | null>,
): void {
  const { canvasRef, vpRef, live, cancelAnim, commitViewport } = viewport;
  const { measuredRef } = heights;
  const { selRef, selEdgeRef, select, selectEdge } = selection;
  const { doFit, fitSelection, zoomToNode, claimView } = framing;

  useEffect(() => {
    const handle: CanvasViewHandle = {
      canvasElement: () => canvasRef.current,
      viewport: () => ({ ...vpRef.current }),
      liveViewport: () => ({ ...live.current }),
      setViewport: (v) => {
        claimView();
        cancelAnim();
        commitViewport({ ...v });
      },
      doFit,
      fitSelection,
      zoomToNode,
      resetView: () => {
        cancelAnim();
        commitViewport({ ...RESET_VIEW });
      },
      select: (ids) => {
        select([...ids]);
        if (ids.length) selectEdge(null);
      },
      clearSelection: () => {
        select([]);
        selectEdge(null);
      },
      selection: () => selRef.current,
      selectEdge: (id) => selectEdge(id),
      selectedEdge: () => selEdgeRef.current,
      mountedNodeIds: () => mountedRef.current.map((n) => n.id),
      measuredHeights: () => measuredRef.current,
      lodOf: (id) =>
        canvasRef.current?.querySelector<HTMLElement>(`.qvu-node[data-node-id="${CSS.escape(id)}"]`)?.dataset.lod ??
        // A painted relay keeps the look it has at every scale.
        lodOfPainted(painter.current?.paintedCard(id)),
      paintedEdges: () => painter.current?.painted ?? 0,
      paintedCards: () => painter.current?.cards ?? 0,
    };
    registerView(handle);
    return () => registerView(null);
  }, [
    canvasRef,
    vpRef,
    live,
    cancelAnim,
    commitViewport,
    doFit,
    fitSelection,
    zoomToNode,
    claimView,
    select,
    selectEdge,
    measuredRef,
    selRef,
    selEdgeRef,
    mountedRef,
    painter,
  ]);
}
