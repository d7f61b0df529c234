/**
 * Dialogs moved by their head, and the live preview of an appearance draft
 * while a settings dialog is open.
 */
import {
  useCallback,
  useEffect,
  useRef,
  useState,
  type CSSProperties,
  type PointerEvent as RPointerEvent,
} from 'react';
import { apply } from './appearance';

/** Where a dragged dialog lands: kept 8 px inside the window, with at least its head reachable. */
export function placeDialog(
  start: { left: number; top: number },
  travel: { x: number; y: number },
  win: { w: number; h: number },
): { left: number; top: number } {
  const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(Math.max(lo, hi), v));
  return {
    left: clamp(start.left + travel.x, 8, win.w - 120),
    top: clamp(start.top + travel.y, 8, win.h - 60),
  };
}

export function useDraggableModal() {
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const off = useRef<(() => void) | null>(null);
  useEffect(() => () => off.current?.(), []);
  const onHeadPointerDown = useCallback((e: RPointerEvent<HTMLElement>) => {
    if (e.button !== 0) return;
    const box = (e.currentTarget.closest('[role="dialog"]') ?? e.currentTarget.parentElement) as HTMLElement | null;
    if (!box) return;
    const r = box.getBoundingClientRect();
    const x0 = e.clientX;
    const y0 = e.clientY;
    const move = (ev: PointerEvent) =>
      setPos(
        placeDialog(
          { left: r.left, top: r.top },
          { x: ev.clientX - x0, y: ev.clientY - y0 },
          { w: window.innerWidth, h: window.innerHeight },
        ),
      );
    const up = () => off.current?.();
    off.current = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      off.current = null;
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  }, []);
  const style: CSSProperties | undefined = pos
    ? { position: 'fixed', left: pos.left, top: pos.top, margin: 0, transform: 'none' }
    : undefined;
  return { pos, style, onHeadPointerDown };
}

/** Applies a draft while `open`; the saved settings come back when the dialog closes without saving. */
export function useAppearancePreview(open: boolean, draft: unknown, saved: () => unknown, dark: boolean): void {
  const savedRef = useRef(saved);
  savedRef.current = saved;
  useEffect(() => {
    if (open) apply(draft, dark);
  }, [open, draft, dark]);
  useEffect(() => {
    if (!open) return;
    return () => {
      apply(savedRef.current(), dark);
    };
  }, [open, dark]);
}

export const QVUUIModalDrag = Object.freeze({ useDraggableModal, useAppearancePreview, placeDialog });
