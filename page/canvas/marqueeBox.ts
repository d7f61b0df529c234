/**
 * The marquee, drawn on a canvas of its own: the box, and the nodes it would
 * add to the selection. Redrawing a canvas changes only that layer's pixels;
 * moving an element over the cards, or changing the look of hundreds of cards
 * frame by frame, makes the browser re-layer or re-raster the card layer —
 * hundreds of milliseconds a frame with a zoomed-out board in view. For the
 * same reason the canvas is sized and drawn once ahead of use and afterwards
 * only cleared, never hidden or moved. It marks its state in `data-shown`.
 */
import type { Rect, Size } from './geometry';

export interface MarqueeBox {
  /** The box in screen pixels within the canvas element; null clears it and keeps the marks. */
  setBox(r: Rect | null, size: Size): void;
  /** Boxes of nodes shown as selected (screen pixels). */
  setMarks(marks: readonly Rect[], size: Size): void;
  /** Clears box and marks. */
  hide(): void;
  /** Sizes and readies the canvas ahead of use: doing it at a marquee's first frame would re-layer the page. */
  fit(size: Size): void;
}

const PIXEL_RATIO_MAX = 2;
const BOX_ALPHA = 0.1;

export function createMarqueeBox(canvas: HTMLCanvasElement): MarqueeBox {
  const ctx = canvas.getContext('2d');
  let box: Rect | null = null;
  let marks: readonly Rect[] = [];
  let ratio = 1;
  let accent = '#2563eb';
  let frame = 0;

  function prepare(size: Size): void {
    ratio = Math.min(PIXEL_RATIO_MAX, globalThis.devicePixelRatio || 1);
    const w = Math.max(1, Math.round(size.w * ratio));
    const h = Math.max(1, Math.round(size.h * ratio));
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
      canvas.style.width = `${size.w}px`;
      canvas.style.height = `${size.h}px`;
    }
  }

  function draw(): void {
    frame = 0;
    if (!ctx) return;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.fillStyle = accent;
    ctx.strokeStyle = accent;
    if (marks.length) {
      // The ring a selected card gets: a 2 px band 1 px outside it.
      ctx.lineWidth = 2;
      for (const m of marks) ctx.strokeRect(m.x - 2, m.y - 2, m.w + 4, m.h + 4);
    }
    if (box) {
      ctx.globalAlpha = BOX_ALPHA;
      ctx.fillRect(box.x, box.y, box.w, box.h);
      ctx.globalAlpha = 1;
      ctx.lineWidth = 1;
      ctx.strokeRect(box.x + 0.5, box.y + 0.5, Math.max(0, box.w - 1), Math.max(0, box.h - 1));
    }
  }

  function update(size: Size): void {
    if (!box && !marks.length) {
      hide();
      return;
    }
    if (canvas.dataset.shown !== '1') {
      prepare(size);
      accent = getComputedStyle(canvas).getPropertyValue('--qvu-accent').trim() || accent;
      canvas.dataset.shown = '1';
    }
    // Box and marks change together on a pointer move: one drawing per frame.
    if (!frame) frame = requestAnimationFrame(draw);
  }

  function hide(): void {
    box = null;
    marks = [];
    if (frame) {
      cancelAnimationFrame(frame);
      frame = 0;
    }
    if (canvas.dataset.shown !== '1') return;
    canvas.dataset.shown = '0';
    ctx?.clearRect(0, 0, canvas.width, canvas.height);
  }

  return {
    setBox(r, size) {
      box = r;
      update(size);
    },
    setMarks(m, size) {
      marks = m;
      update(size);
    },
    hide,
    fit(size) {
      if (!(size.w > 0 && size.h > 0)) return;
      prepare(size);
      // Drawn once, blank: the canvas gets its backing store and layer now.
      ctx?.clearRect(0, 0, canvas.width, canvas.height);
    },
  };
}
