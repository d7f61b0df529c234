/**
 * Framing: fitting the board or the selection into the free part of the
 * window, zooming to a node or by a step, and the viewport a board comes
 * back with when it is opened.
 */
import { useCallback, useEffect, useLayoutEffect, useRef, type MutableRefObject } from 'react';
import { activeBoardId, boardOpenSerial, sessionOf } from '../active';
import type { CanvasState } from '../../document/store';
import { nodeMapOf } from '../../document/graphIndex';
import type { PathCache } from '../edgePaths';
import {
  fitSelectionViewport,
  fitViewport,
  pruneMeasured,
  storedViewport,
  zoomStep,
  zoomToNodeTarget,
  type Insets,
  type Viewport,
} from '../geometry';
import type { useMeasuredHeights } from './useMeasuredHeights';
import type { useSelection } from './useSelection';
import { sameVp, type useViewport } from './useViewport';

const FIT_RETRIES = 25;

/** Regions covered by docked panels, read at the moment of use. */
export function readInsets(): Insets {
  const root = document.documentElement;
  const cs = getComputedStyle(root);
  const dockL = cs.getPropertyValue('--qvu-dock-l').trim();
  let left = parseFloat(dockL) || 0;
  const lib = document.querySelector<HTMLElement>('.qvu-lib');
  if (lib && lib.offsetParent !== null) left = Math.max(left, lib.getBoundingClientRect().right);
  const right = parseFloat(cs.getPropertyValue('--qvu-dock-r')) || 0;
  const topbar = document.querySelector('.qvu-canvas-topbar');
  const top = topbar ? topbar.getBoundingClientRect().bottom : 0;
  const bar = document.querySelector('.qvu-toolbar-bottom');
  const bottom = bar ? Math.max(0, window.innerHeight - bar.getBoundingClientRect().top) : 0;
  // The shell marks the root once its bars and docks are laid out; before that the room they take is not known.
  return { left, right, top, bottom, pending: root.dataset.qvuShell !== 'ready' };
}

function toast(type: 'ok' | 'err' | 'info', text: string): void {
  window.dispatchEvent(new CustomEvent('qvu:toast', { detail: { type, text } }));
}

export function useFraming(
  viewport: ReturnType<typeof useViewport>,
  heights: ReturnType<typeof useMeasuredHeights>,
  selection: ReturnType<typeof useSelection>,
  graphRef: MutableRefObject<CanvasState>,
  pathCache: MutableRefObject<PathCache>,
  boardSerial: number,
) {
  const { persist, vpRef, sizeRef, live, cancelAnim, commitViewport, animateTo } = viewport;
  const { measuredRef, setMeasured } = heights;
  const { selRef, setSel, selEdgeRef, setSelEdge } = selection;

  const lastAutoFit = useRef<Viewport | null>(null);
  const fitRun = useRef(0);
  const doFit = useCallback(() => {
    const run = ++fitRun.current;
    const startVp = vpRef.current;
    let tries = 0;
    const attempt = () => {
      if (run !== fitRun.current || !sameVp(startVp, vpRef.current)) return;
      const ins = readInsets();
      if (ins.pending && tries < FIT_RETRIES) {
        tries++;
        setTimeout(attempt, 16);
        return;
      }
      const g = graphRef.current;
      const next = fitViewport(g.nodes, measuredRef.current, ins, { w: window.innerWidth, h: window.innerHeight });
      lastAutoFit.current = next;
      cancelAnim();
      commitViewport(next);
    };
    attempt();
  }, [cancelAnim, commitViewport, graphRef, measuredRef, vpRef]);

  useEffect(() => {
    const onInsets = () => {
      if (sameVp(lastAutoFit.current, vpRef.current)) doFit();
    };
    window.addEventListener('qvu:dock-insets', onInsets);
    return () => window.removeEventListener('qvu:dock-insets', onInsets);
  }, [doFit, vpRef]);

  const fitSelection = useCallback(() => {
    const g = graphRef.current;
    const ids = new Set(selRef.current);
    const chosen = g.nodes.filter((n) => ids.has(n.id));
    if (!chosen.length) {
      toast('err', '请先选择要适配的节点');
      return;
    }
    const rail = document.querySelector('.qvu-navrail')?.getBoundingClientRect().width ?? 0;
    const libEl = document.querySelector<HTMLElement>('.qvu-lib');
    const lib = libEl && libEl.offsetParent !== null ? libEl.getBoundingClientRect().width : 0;
    const next = fitSelectionViewport(
      chosen,
      measuredRef.current,
      { w: window.innerWidth, h: window.innerHeight },
      rail + lib,
      readInsets().top,
    );
    if (!next) return;
    cancelAnim();
    commitViewport(next);
    toast('ok', '选中节点已居中适应');
  }, [cancelAnim, commitViewport, graphRef, measuredRef, selRef]);

  const zoomToNode = useCallback(
    (id: string) => {
      const n = nodeMapOf(graphRef.current.nodes).get(id);
      if (n) animateTo(zoomToNodeTarget(n, measuredRef.current, sizeRef.current));
    },
    [animateTo, graphRef, measuredRef, sizeRef],
  );

  // A viewport set through the view handle after a board opened is what its caller wants shown: the open does not fit over it.
  const claimed = useRef(-1);
  const claimView = useCallback(() => {
    claimed.current = boardOpenSerial();
    fitRun.current++;
  }, []);

  // A board was opened: its heights and viewport come back (session, stored, else a fit).
  useLayoutEffect(() => {
    const id = activeBoardId();
    const session = sessionOf(id);
    const m: Record<string, number> = { ...session.measuredH };
    pruneMeasured(m, graphRef.current.nodes);
    measuredRef.current = m;
    setMeasured(m);
    selRef.current = [];
    setSel([]);
    selEdgeRef.current = null;
    setSelEdge(null);
    pathCache.current.clear();
    if (!graphRef.current.nodes.length || claimed.current === boardSerial) return;
    const restored = storedViewport(session.viewport) ?? persist.ofBoard(id);
    if (restored) {
      cancelAnim();
      commitViewport(restored);
    } else doFit();
  }, [
    boardSerial,
    persist,
    cancelAnim,
    commitViewport,
    doFit,
    measuredRef,
    setMeasured,
    selRef,
    setSel,
    selEdgeRef,
    setSelEdge,
    graphRef,
    pathCache,
  ]);

  const zoomBy = useCallback(
    (dir: 'in' | 'out') => {
      cancelAnim();
      commitViewport(zoomStep(live.current, sizeRef.current, dir));
    },
    [cancelAnim, commitViewport, live, sizeRef],
  );

  return { doFit, fitSelection, zoomToNode, zoomBy, claimView };
}
