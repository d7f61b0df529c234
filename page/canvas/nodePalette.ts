/**
 * Node backgrounds: storing one as a history step, showing one on the cards
 * without storing it, and the palette opened on its own at a node (the
 * context menu's entry; the float bar carries the same swatches).
 */
import { BG_PALETTE, BG_PALETTE_HEX } from '../document/model';
import { canvasFacade, canvasHistory } from './active';

export const SWATCH_NAMES: Record<string, string> = {
  white: '白',
  cyan: '青',
  purple: '紫',
  pink: '粉',
  orange: '橙',
  yellow: '黄',
  green: '绿',
};

/** Stores a background on nodes (null clears it), as one history step. */
export function storeBg(ids: readonly string[], bg: string | null): void {
  const facade = canvasFacade();
  const want = new Set(ids);
  const cur = facade.snapshot().nodes;
  if (!cur.some((n) => want.has(n.id) && (n.data.bg ?? null) !== bg)) return;
  canvasHistory().pushHistory();
  const next = cur.map((n) => {
    if (!want.has(n.id)) return n;
    const data = { ...n.data };
    if (bg === null) delete data.bg;
    else data.bg = bg;
    return { ...n, data };
  });
  facade.updateNodes(next, { reason: 'node-bg' });
}

/** Shows a background on the cards without storing it; answers the undo. */
export function previewBg(ids: readonly string[], bg: string | null): () => void {
  const undo: (() => void)[] = [];
  for (const id of ids) {
    const el = document.querySelector<HTMLElement>(`.qvu-node[data-node-id="${CSS.escape(id)}"]`);
    if (!el) continue;
    const before = { bg: el.getAttribute('data-bg'), background: el.style.background };
    if (bg) el.setAttribute('data-bg', bg);
    else el.removeAttribute('data-bg');
    el.style.background = bg ? '' : 'var(--qvu-node-bg)';
    undo.push(() => {
      if (before.bg === null) el.removeAttribute('data-bg');
      else el.setAttribute('data-bg', before.bg);
      el.style.background = before.background;
    });
  }
  return () => undo.forEach((f) => f());
}

let closeOpen: (() => void) | null = null;

/** Opens the swatches under the node's card (above it where the window ends). */
export function openNodePalette(nodeId: string): boolean {
  closeOpen?.();
  const card = document.querySelector<HTMLElement>(`.qvu-node[data-node-id="${CSS.escape(nodeId)}"]`);
  const node = canvasFacade()
    .snapshot()
    .nodes.find((n) => n.id === nodeId);
  if (!card || !node) return false;
  const r = card.getBoundingClientRect();
  const box = document.createElement('div');
  box.className = 'qvu-fb-swatches qvu-node-palette';
  box.setAttribute('role', 'menu');
  box.setAttribute('aria-label', '背景色');
  let endPreview: (() => void) | null = null;
  const stopPreview = () => {
    endPreview?.();
    endPreview = null;
  };
  const close = () => {
    stopPreview();
    box.remove();
    window.removeEventListener('keydown', onKey, true);
    window.removeEventListener('pointerdown', onDown, true);
    if (closeOpen === close) closeOpen = null;
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== 'Escape') return;
    e.stopPropagation();
    close();
  };
  const onDown = (e: PointerEvent) => {
    if (!box.contains(e.target as Node)) close();
  };
  const current = typeof node.data.bg === 'string' ? node.data.bg : null;
  const entries: [string | null, string, string][] = [
    [null, '默认', ''],
    ...BG_PALETTE.map((name, i): [string, string, string] => [name, SWATCH_NAMES[name] ?? name, BG_PALETTE_HEX[i]]),
  ];
  for (const [bg, label, colour] of entries) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className =
      'qvu-fb-swatch' + (bg ? '' : ' qvu-fb-swatch-none') + (bg && bg === current ? ' qvu-fb-swatch-on' : '');
    b.title = label;
    b.setAttribute('aria-label', label);
    b.dataset.bg = bg ?? '';
    if (colour) b.style.background = colour;
    b.addEventListener('mouseenter', () => {
      stopPreview();
      endPreview = previewBg([nodeId], bg);
    });
    b.addEventListener('click', () => {
      close();
      storeBg([nodeId], bg);
    });
    box.append(b);
  }
  box.addEventListener('mouseleave', stopPreview);
  document.body.append(box);
  const h = box.offsetHeight;
  const w = box.offsetWidth;
  const below = r.top + 6;
  const top = below + h > window.innerHeight - 8 ? Math.max(8, r.top - 6 - h) : below;
  Object.assign(box.style, {
    position: 'fixed',
    left: `${Math.max(8, Math.min(r.left, window.innerWidth - w - 8))}px`,
    top: `${top}px`,
  });
  window.addEventListener('keydown', onKey, true);
  window.addEventListener('pointerdown', onDown, true);
  closeOpen = close;
  return true;
}
