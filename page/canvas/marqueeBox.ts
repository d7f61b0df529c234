/**
 * The marquee rectangle, drawn on a canvas of its own. A canvas redraw only
 * changes that layer's pixels, where moving or resizing an element over the
 * cards makes the browser lay out every card's layers again — hundreds of
 * milliseconds a frame with a zoomed-out board in view. For the same reason
 * the canvas stays in place and is only cleared when the marquee ends:
 * showing, hiding or moving it would re-layer the page too. It marks its
 * state in `data-shown`.
 */
import type { Rect, Size } from './geometry';

export interface MarqueeBox {
  /** Draws `r` (screen pixels within the canvas element), or hides the box. */
  show(r: Rect | null, size: Size): void;
  /** Sizes and readies the canvas ahead of use: doing it at a marquee's first frame would re-layer the page. */
  fit(size: Size): void;
}

const PIXEL_RATIO_MAX = 2;

export function createMarqueeBox(canvas: HTMLCanvasElement): MarqueeBox {
  const ctx = canvas.getContext('2d');
  let last: Rect | null = null;
  let ratio = 1;
  let accent = '#2563eb';

  function prepare(size: Size): void {
    ratio = Math.min(PIXEL_RATIO_MAX, globalThis.devicePixelRatio || 1);
    const w = Math.max(1, Math.round(size.w * ratio));
    const h = Math.max(1, Math.round(size.h * ratio));
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
      canvas.style.width = `${size.w}px`;
      canvas.style.height = `${size.h}px`;
      last = null;
    }
  }

  return {
    show(r, size) {
      if (!ctx) return;
      if (!r) {
        if (canvas.dataset.shown !== '1') return;
        canvas.dataset.shown = '0';
        if (last) ctx.clearRect(0, 0, canvas.width, canvas.height);
        last = null;
        return;
      }
      if (canvas.dataset.shown !== '1') {
        prepare(size);
        accent = getComputedStyle(canvas).getPropertyValue('--qvu-accent').trim() || accent;
        canvas.dataset.shown = '1';
      }
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      if (last) ctx.clearRect(last.x - 2, last.y - 2, last.w + 4, last.h + 4);
      ctx.fillStyle = accent;
      ctx.globalAlpha = 0.1;
      ctx.fillRect(r.x, r.y, r.w, r.h);
      ctx.globalAlpha = 1;
      ctx.strokeStyle = accent;
      ctx.lineWidth = 1;
      ctx.strokeRect(r.x + 0.5, r.y + 0.5, Math.max(0, r.w - 1), Math.max(0, r.h - 1));
      last = r;
    },
    fit(size) {
      if (!(size.w > 0 && size.h > 0)) return;
      prepare(size);
      // Drawn once, blank: the canvas gets its backing store and layer now, not at a marquee's first frame.
      ctx?.clearRect(0, 0, canvas.width, canvas.height);
    },
  };
}
