/** Pictures of a body dragged onto the canvas, where the drop makes a reference node of them. */
import type { DragEvent as RDragEvent, PointerEvent as RPointerEvent } from 'react';
import { beginOwnDrag, DRAG_TYPES, endOwnDrag } from '../workbench/drop';

/** Marks the page's own drag and hands over the picture: an address as an output address, a stored one as a reference. */
export function startPictureDrag(dt: DataTransfer, src: unknown): void {
  beginOwnDrag(dt);
  if (typeof src === 'string') {
    dt.setData(DRAG_TYPES.outputRef, src);
    if (/^https?:/i.test(src)) dt.setData('text/uri-list', src);
  } else dt.setData(DRAG_TYPES.localRef, JSON.stringify(src));
  dt.effectAllowed = 'copy';
}

/**
 * The handlers of a draggable picture. `srcOf` is asked when the drag starts,
 * so the picture handed over is the one stored at that moment.
 */
export function pictureDragProps(srcOf: () => unknown) {
  return {
    draggable: true,
    // A press on a picture starts the picture's own drag, not the card's (panning still passes).
    onPointerDown: (e: RPointerEvent) => {
      if (e.button === 0 && !e.shiftKey) e.stopPropagation();
    },
    onDragStart: (e: RDragEvent) => startPictureDrag(e.dataTransfer, srcOf()),
    onDragEnd: () => endOwnDrag(),
  };
}
