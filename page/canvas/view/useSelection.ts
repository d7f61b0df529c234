/**
 * The node and the edge selection. While a marquee runs, the selection it
 * would make is only previewed (see useGestureDom); the view renders it on
 * release.
 */
import { useCallback, useRef, useState, type MutableRefObject } from 'react';
import type { EdgePainter } from '../edgePainter';
import type { Size, Viewport } from '../geometry';
import type { MarqueeBox } from '../marqueeBox';

export function useSelection(
  painter: MutableRefObject<EdgePainter | null>,
  live: MutableRefObject<Viewport>,
  sizeRef: MutableRefObject<Size>,
) {
  const [sel, setSel] = useState<readonly string[]>([]);
  // The selection refs are written where the state is set, never during render:
  // a key's render runs at a higher priority than a selection made outside an
  // event, and would put the old selection back for the next key to read.
  const selRef = useRef(sel);
  const [selEdge, setSelEdge] = useState<string | null>(null);
  const selEdgeRef = useRef(selEdge);
  const selFromGroup = useRef(false);
  const previewRef = useRef<readonly string[] | null>(null);
  const droppedRef = useRef<Set<string>>(new Set());
  const marqueeBox = useRef<MarqueeBox | null>(null);

  const select = useCallback(
    (ids: readonly string[], fromGroup = false) => {
      selFromGroup.current = fromGroup;
      previewRef.current = null;
      // Cards a marquee dropped get their class back from the render that follows.
      droppedRef.current.clear();
      const now = selRef.current;
      if (ids.length === now.length && ids.every((id, i) => id === now[i])) {
        // No render follows: the rings a marquee drew go back to the selection.
        marqueeBox.current?.hide();
        painter.current?.setRinged(new Set(now));
        painter.current?.redraw(live.current, sizeRef.current);
        return;
      }
      selRef.current = ids;
      setSel(ids);
    },
    [live, painter, sizeRef],
  );
  const selectEdge = useCallback((id: string | null) => {
    if (id === selEdgeRef.current) return;
    selEdgeRef.current = id;
    setSelEdge(id);
  }, []);

  return {
    sel,
    setSel,
    selRef,
    selEdge,
    setSelEdge,
    selEdgeRef,
    selFromGroup,
    previewRef,
    droppedRef,
    marqueeBox,
    select,
    selectEdge,
  };
}
