/**
 * The full-window image preview: one picture of a list at a time, moved
 * through with buttons, arrow keys or the wheel, a quick thumbnail first and
 * the full picture once it has loaded. Object URLs it makes stay within the
 * budgets and are all released when it closes.
 */
import { useCallback, useEffect, useRef, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { isImageRef } from '../../images/value';
import { displayedUrl, downloadPicture, pictureBlob } from '../bodies/pictures';
import { createUrlBudget, FULL_BUDGET, THUMB_BUDGET, type UrlBudget } from './budget';

export interface PreviewItem {
  /** The picture: an address, an image reference or bytes. */
  src: unknown;
  /** A smaller copy shown first, when there is one. */
  thumb?: unknown;
}

export const PREVIEW_TIMING = Object.freeze({ wheelStepMs: 140, fullAfterMs: 120, preloadAfterMs: 400 });

export const PREVIEW_TEXT = Object.freeze({
  prev: '上一张（← 或滚轮向上）',
  next: '下一张（→ 或滚轮向下）',
  copy: '复制',
  download: '下载',
  close: '关闭（Esc）',
  failed: '图片加载失败',
});

/** How the preview copies a picture; the clipboard layer plugs its picture copy in. */
let copyPicture: ((picture: Blob | string) => Promise<unknown>) | null = null;
export function plugPreviewCopy(fn: (picture: Blob | string) => Promise<unknown>): void {
  copyPicture = fn;
}

const isAddress = (v: unknown): v is string => typeof v === 'string' && /^(https?:|data:|blob:)/i.test(v.trim());
const keyOf = (v: unknown): string =>
  typeof v === 'string' ? v : isImageRef(v) ? JSON.stringify(v) : v instanceof Blob ? 'blob#' + v.size : '';

interface Sources {
  full: UrlBudget;
  thumbs: UrlBudget;
  blobs: Map<string, Blob>;
  closed: boolean;
}

/** An address for a value: addresses as they are; references and bytes as an object URL within the budget. */
async function urlOf(s: Sources, budget: UrlBudget, value: unknown): Promise<string> {
  if (isAddress(value)) return value.trim();
  // A reference the canvas shows already has an address of the display table's: no second copy.
  const shown = budget === s.thumbs ? displayedUrl(value) : '';
  if (shown) return shown;
  const key = keyOf(value);
  const kept = key ? budget.get(key) : undefined;
  if (kept) return kept;
  const blob = await pictureBlob(value);
  if (!blob || s.closed) return '';
  const url = URL.createObjectURL(blob);
  budget.add(key || url, url, blob.size);
  return url;
}

/** The full picture: web addresses are fetched once, so the shown picture and its bytes are the same. */
async function fullOf(s: Sources, value: unknown): Promise<string> {
  if (typeof value === 'string' && /^https?:/i.test(value)) {
    const kept = s.full.get(value);
    if (kept) return kept;
    const blob = await pictureBlob(value);
    if (!blob || s.closed) return value;
    const url = URL.createObjectURL(blob);
    s.full.add(value, url, blob.size);
    s.blobs.set(url, blob);
    return url;
  }
  return urlOf(s, s.full, value);
}

function decode(url: string): Promise<boolean> {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(true);
    img.onerror = () => resolve(false);
    img.src = url;
  });
}

function Preview({ items, start, onClose }: { items: readonly PreviewItem[]; start: number; onClose: () => void }) {
  const n = items.length;
  const [index, setIndex] = useState(() => ((start % n) + n) % n);
  const [thumb, setThumb] = useState('');
  const [full, setFull] = useState('');
  const [failed, setFailed] = useState(false);
  const sources = useRef<Sources | null>(null);
  sources.current ??= {
    full: createUrlBudget(FULL_BUDGET, (u) => {
      sources.current?.blobs.delete(u);
      URL.revokeObjectURL(u);
    }),
    thumbs: createUrlBudget(THUMB_BUDGET, (u) => URL.revokeObjectURL(u)),
    blobs: new Map(),
    closed: false,
  };
  const lastWheel = useRef(0);
  const rootEl = useRef<HTMLDivElement>(null);
  const step = useCallback((d: number) => setIndex((i) => (((i + d) % n) + n) % n), [n]);

  useEffect(
    () => () => {
      const s = sources.current!;
      s.closed = true;
      s.full.clear();
      s.thumbs.clear();
    },
    [],
  );

  // The thumbnail at once, the full picture once loaded and no sooner than a moment later.
  useEffect(() => {
    const s = sources.current!;
    const item = items[index];
    let live = true;
    setFull('');
    setFailed(false);
    setThumb('');
    const shownAt = Date.now();
    void urlOf(s, s.thumbs, item.thumb ?? item.src).then((u) => {
      if (live) setThumb(u);
    });
    void fullOf(s, item.src).then(async (u) => {
      const ok = !!u && (await decode(u));
      if (!live) return;
      if (!ok) {
        setFailed(true);
        return;
      }
      const wait = PREVIEW_TIMING.fullAfterMs - (Date.now() - shownAt);
      if (wait > 0) await new Promise((r) => setTimeout(r, wait));
      if (live) setFull(u);
    });
    const preload = setTimeout(() => {
      for (const d of [1, -1]) {
        if (n < 2) break;
        const other = items[(((index + d) % n) + n) % n];
        void fullOf(s, other.src).then((u) => (u ? decode(u) : false));
      }
    }, PREVIEW_TIMING.preloadAfterMs);
    return () => {
      live = false;
      clearTimeout(preload);
    };
  }, [index, items, n]);

  // A listener of its own: React's wheel listeners are passive and could not keep the page from scrolling.
  useEffect(() => {
    const el = rootEl.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const now = Date.now();
      if (!e.deltaY || now - lastWheel.current < PREVIEW_TIMING.wheelStepMs) return;
      lastWheel.current = now;
      step(e.deltaY > 0 ? 1 : -1);
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, [step]);

  useEffect(() => {
    // Keys belong to the preview while it is open: none reaches the canvas (Delete would remove a node under it).
    const onKey = (e: KeyboardEvent) => {
      e.stopImmediatePropagation();
      if (e.key === 'Escape') onClose();
      else if (e.key === 'ArrowLeft') step(-1);
      else if (e.key === 'ArrowRight') step(1);
      else return;
      e.preventDefault();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [onClose, step]);

  const current = items[index];
  const bytesNow = async (): Promise<Blob | string | null> => {
    const kept = full ? sources.current?.blobs.get(full) : undefined;
    if (kept) return kept;
    const blob = await pictureBlob(current.src);
    return blob ?? (typeof current.src === 'string' ? current.src : null);
  };
  const shown = full || thumb;
  return (
    <div
      ref={rootEl}
      className="qvu-preview"
      role="dialog"
      aria-modal="true"
      aria-label="图片预览"
      onPointerDown={(e) => {
        if (e.target === e.currentTarget || (e.target as Element).classList.contains('qvu-preview-stage')) onClose();
      }}
      onContextMenu={(e) => e.stopPropagation()}
    >
      <div className="qvu-preview-stage">
        {shown ? (
          <img
            key={index}
            className={'qvu-preview-img' + (full ? '' : ' qvu-preview-blur')}
            src={shown}
            alt=""
            draggable={false}
            data-full={full ? '1' : undefined}
          />
        ) : failed ? null : (
          <div className="qvu-preview-spin" />
        )}
        {failed && !full ? <div className="qvu-preview-failed">{PREVIEW_TEXT.failed}</div> : null}
      </div>
      {n > 1 ? (
        <>
          <button
            type="button"
            className="qvu-preview-nav qvu-preview-prev"
            title={PREVIEW_TEXT.prev}
            onClick={() => step(-1)}
          >
            ‹
          </button>
          <button
            type="button"
            className="qvu-preview-nav qvu-preview-next"
            title={PREVIEW_TEXT.next}
            onClick={() => step(1)}
          >
            ›
          </button>
        </>
      ) : null}
      <div className="qvu-preview-bar">
        <span className="qvu-preview-count">{index + 1 + ' / ' + n}</span>
        <button
          type="button"
          onClick={() =>
            void bytesNow().then((b) => {
              if (b && copyPicture) return copyPicture(b);
            })
          }
        >
          {PREVIEW_TEXT.copy}
        </button>
        <button type="button" onClick={() => void bytesNow().then((b) => (b ? downloadPicture(b) : false))}>
          {PREVIEW_TEXT.download}
        </button>
        <button
          type="button"
          className="qvu-preview-close"
          title={PREVIEW_TEXT.close}
          aria-label={PREVIEW_TEXT.close}
          onClick={onClose}
        >
          ×
        </button>
      </div>
    </div>
  );
}

let open: { root: Root; host: HTMLElement } | null = null;

export function closeImagePreview(): boolean {
  if (!open) return false;
  const { root, host } = open;
  open = null;
  host.style.display = 'none';
  // Closing comes from the preview's own handlers: unmount once they have returned.
  setTimeout(() => {
    root.unmount();
    host.remove();
  }, 0);
  return true;
}

/** Opens the preview on a list of pictures at one of them; an empty list opens nothing. */
export function showImagePreview(items: readonly PreviewItem[], at = 0): boolean {
  if (typeof document === 'undefined') return false;
  const list = items.filter((i) => i && (isAddress(i.src) || isImageRef(i.src) || i.src instanceof Blob));
  closeImagePreview();
  if (!list.length) return false;
  const host = document.createElement('div');
  document.body.appendChild(host);
  const root = createRoot(host);
  open = { root, host };
  const start = Math.max(0, Math.min(list.length - 1, Math.floor(at) || 0));
  root.render(<Preview items={list} start={start} onClose={closeImagePreview} />);
  return true;
}

export const isImagePreviewOpen = (): boolean => open !== null;
