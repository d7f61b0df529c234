/**
 * The node background palette: a button showing the current colour whose
 * swatches preview on hover and store on click; also opened detached at a
 * rectangle (the context menu's entry).
 */
import { useEffect, useLayoutEffect, useRef, useState, type ReactElement } from 'react';
import { createPortal } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { BG_PALETTE, BG_PALETTE_HEX, bgPaletteName } from '../../../document/model';

export const BG_COLORS: readonly { key: string; tip: string }[] = Object.freeze([
  { key: '', tip: '无背景' },
  { key: 'white', tip: '白' },
  { key: 'cyan', tip: '青' },
  { key: 'purple', tip: '紫' },
  { key: 'pink', tip: '粉红' },
  { key: 'orange', tip: '橙' },
  { key: 'yellow', tip: '黄' },
  { key: 'green', tip: '浅绿' },
]);

const hexOf = (key: string): string => BG_PALETTE_HEX[(BG_PALETTE as readonly string[]).indexOf(key)] ?? '';

export interface PaletteCallbacks {
  current: unknown;
  onPick(key: string): void;
  onPreview?(key: string): void;
  onPreviewEnd?(): void;
}

type Rect = { left: number; top: number; bottom: number; width: number };

/** 6 px under the anchor, above it when there is no room, 8 px inside the window. */
export function placeSwatches(a: Rect, w: number, h: number, win = { w: window.innerWidth, h: window.innerHeight }) {
  let top = a.bottom + 6;
  if (top + h > win.h - 8) top = a.top - 6 - h;
  return {
    left: Math.max(8, Math.min(a.left, win.w - w - 8)),
    top: Math.max(8, Math.min(top, win.h - h - 8)),
  };
}

function Swatches({
  anchor,
  current,
  onPick,
  onPreview,
  onPreviewEnd,
  onClose,
  onEnter,
  onLeave,
}: PaletteCallbacks & { anchor: Rect; onClose(): void; onEnter?(): void; onLeave?(): void }): ReactElement {
  const el = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const cur = typeof current === 'string' ? (bgPaletteName(current) ?? current) : '';
  useLayoutEffect(() => {
    const r = el.current?.getBoundingClientRect();
    setPos(placeSwatches(anchor, r?.width ?? 220, r?.height ?? 36));
  }, [anchor]);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      closeRef.current();
    };
    window.addEventListener('keydown', key, true);
    return () => window.removeEventListener('keydown', key, true);
  }, []);
  return createPortal(
    <div
      ref={el}
      className="qvu-bg-swatches"
      role="menu"
      aria-label="背景色"
      style={pos ?? { left: -9999, top: -9999 }}
      onPointerDown={(e) => e.stopPropagation()}
      onPointerEnter={onEnter}
      onPointerLeave={() => {
        onPreviewEnd?.();
        onLeave?.();
      }}
    >
      {BG_COLORS.map((c) => (
        <button
          key={c.key || 'none'}
          type="button"
          role="menuitem"
          className={'qvu-bg-swatch' + (c.key ? '' : ' qvu-bg-none') + (cur === c.key ? ' qvu-on' : '')}
          style={c.key ? { background: hexOf(c.key) } : undefined}
          title={c.tip}
          data-bg-key={c.key}
          onPointerEnter={() => onPreview?.(c.key)}
          onClick={() => {
            onPick(c.key);
            onPreviewEnd?.();
            onClose();
          }}
        />
      ))}
    </div>,
    document.body,
  );
}

const rectOf = (el: Element): Rect => {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, bottom: r.bottom, width: r.width };
};

/** The palette button; its swatches open on hover or click. */
export function NodeBgPalette(p: PaletteCallbacks): ReactElement {
  const btn = useRef<HTMLButtonElement>(null);
  const [anchor, setAnchor] = useState<Rect | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const endRef = useRef(p.onPreviewEnd);
  endRef.current = p.onPreviewEnd;
  const stay = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  const close = () => {
    stay();
    setAnchor(null);
  };
  const show = () => {
    stay();
    if (btn.current) setAnchor(rectOf(btn.current));
  };
  const leave = () => {
    stay();
    timer.current = setTimeout(() => {
      endRef.current?.();
      setAnchor(null);
    }, 600);
  };
  useEffect(() => stay, []);
  useEffect(() => {
    if (!anchor) return;
    const down = (e: PointerEvent) => {
      const t = e.target as Element;
      if (btn.current?.contains(t) || t.closest?.('.qvu-bg-swatches')) return;
      endRef.current?.();
      setAnchor(null);
    };
    window.addEventListener('pointerdown', down, true);
    return () => window.removeEventListener('pointerdown', down, true);
  }, [anchor]);
  const key = typeof p.current === 'string' ? (bgPaletteName(p.current) ?? '') : '';
  const colour = key ? hexOf(key) : typeof p.current === 'string' ? p.current : '';
  return (
    <>
      <button
        ref={btn}
        type="button"
        className={'qvu-bg-btn' + (colour ? '' : ' qvu-bg-none')}
        title="背景色"
        aria-label="背景色"
        style={colour ? { background: colour } : undefined}
        onPointerEnter={show}
        onPointerLeave={leave}
        onClick={show}
      />
      {anchor ? <Swatches {...p} anchor={anchor} onClose={close} onEnter={stay} onLeave={leave} /> : null}
    </>
  );
}

/** The palette opened at a rectangle, without a button; closes itself after a pick, Escape or a press elsewhere. */
export function openNodeBgPalette(o: PaletteCallbacks & { anchorRect: DOMRect | Rect }): () => void {
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  let done = false;
  const close = () => {
    if (done) return;
    done = true;
    window.removeEventListener('pointerdown', down, true);
    root.unmount();
    host.remove();
  };
  const down = (e: PointerEvent) => {
    if ((e.target as Element).closest?.('.qvu-bg-swatches')) return;
    o.onPreviewEnd?.();
    close();
  };
  window.addEventListener('pointerdown', down, true);
  const r = o.anchorRect;
  root.render(
    <Swatches
      {...o}
      anchor={{ left: r.left, top: r.top, bottom: r.bottom, width: r.width }}
      onClose={() => {
        o.onPreviewEnd?.();
        close();
      }}
    />,
  );
  return close;
}
