/** The minimap: every node as a small rectangle and the view's frame; a click or drag centres the view there. */
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactElement } from 'react';
import { nodeTypeColor, nodeWidth } from '../../document/kinds';
import type { CanvasNode } from '../../document/model';
import {
  MINIMAP_H,
  MINIMAP_W,
  hOf,
  minimapFrame,
  minimapToWorld,
  minimapView,
  type Size,
  type Viewport,
} from '../geometry';

interface MinimapProps {
  nodes: readonly CanvasNode[];
  measured: Readonly<Record<string, number>>;
  vp: Viewport;
  size: Size;
  onCentre: (p: { x: number; y: number }) => void;
}

/**
 * The minimap's node rectangles, drawn on one small canvas: thousands of tiny
 * elements would be painted again with every grid or viewport repaint.
 */
const MINIMAP_REMEASURE_MS = 200;
const MinimapNodes = memo(function MinimapNodes({
  nodes,
  measured,
}: {
  nodes: readonly CanvasNode[];
  measured: Readonly<Record<string, number>>;
}) {
  const ref = useRef<HTMLCanvasElement>(null);
  const drawn = useRef<readonly CanvasNode[] | null>(null);
  useLayoutEffect(() => {
    const draw = () => {
      const c = ref.current;
      const g = c?.getContext('2d');
      if (!c || !g) return;
      drawn.current = nodes;
      const dpr = Math.min(2, window.devicePixelRatio || 1);
      c.width = MINIMAP_W * dpr;
      c.height = MINIMAP_H * dpr;
      g.setTransform(dpr, 0, 0, dpr, 0, 0);
      g.clearRect(0, 0, MINIMAP_W, MINIMAP_H);
      g.globalAlpha = 0.8;
      const { m, ox, oy, minX, minY } = minimapFrame(nodes, measured);
      for (const n of nodes) {
        g.fillStyle = nodeTypeColor(n.type);
        g.fillRect(
          ox + (n.x - minX) * m,
          oy + (n.y - minY) * m,
          Math.max(3, nodeWidth(n) * m),
          Math.max(3, hOf(n, measured) * m),
        );
      }
    };
    // Heights measured as cards mount (a pan) move the picture by a pixel at most: drawn once they settle.
    if (drawn.current === nodes) {
      const t = setTimeout(draw, MINIMAP_REMEASURE_MS);
      return () => clearTimeout(t);
    }
    draw();
    return undefined;
  }, [nodes, measured]);
  return <canvas className="qvu-mini-nodes" ref={ref} style={{ width: MINIMAP_W, height: MINIMAP_H }} />;
});

export function Minimap({ nodes, measured, vp, size, onCentre }: MinimapProps): ReactElement {
  const l = useMemo(() => minimapFrame(nodes, measured), [nodes, measured]);
  const view = minimapView(l, vp, size);
  const ref = useRef<HTMLDivElement>(null);
  const [tight, setTight] = useState(false);
  const drag = useRef<{ id: number; frame: number; x: number; y: number } | null>(null);
  const toWorld = (cx: number, cy: number) => {
    const r = ref.current!.getBoundingClientRect();
    return minimapToWorld(l, cx - r.left, cy - r.top);
  };
  useEffect(() => {
    let frame = 0;
    const check = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        const bar = document.querySelector('.qvu-toolbar-bottom');
        const me = ref.current;
        setTight(!!bar && !!me && me.getBoundingClientRect().left - bar.getBoundingClientRect().right < 8);
      });
    };
    check();
    window.addEventListener('resize', check);
    window.addEventListener('qvu:dock-resizing', check);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener('resize', check);
      window.removeEventListener('qvu:dock-resizing', check);
    };
  }, []);
  return (
    <div
      className={'qvu-minimap' + (tight ? ' qvu-minimap-tight' : '')}
      ref={ref}
      title="点击/拖动定位"
      style={{ width: MINIMAP_W, height: MINIMAP_H }}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.stopPropagation();
        e.currentTarget.setPointerCapture(e.pointerId);
        drag.current = { id: e.pointerId, frame: 0, x: e.clientX, y: e.clientY };
        onCentre(toWorld(e.clientX, e.clientY));
      }}
      onPointerMove={(e) => {
        const d = drag.current;
        if (!d || d.id !== e.pointerId) return;
        d.x = e.clientX;
        d.y = e.clientY;
        if (!d.frame)
          d.frame = requestAnimationFrame(() => {
            d.frame = 0;
            if (drag.current === d) onCentre(toWorld(d.x, d.y));
          });
      }}
      onPointerUp={() => {
        drag.current = null;
      }}
      onPointerCancel={() => {
        drag.current = null;
      }}
      onPointerLeave={() => {
        drag.current = null;
      }}
    >
      <MinimapNodes nodes={nodes} measured={measured} />
      <div className="qvu-mini-view" style={{ left: view.x, top: view.y, width: view.w, height: view.h }} />
    </div>
  );
}
