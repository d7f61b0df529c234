/**
 * Node backgrounds: storing one as a history step, showing one on the cards
 * without storing it, and the palette opened on its own at a node (the
 * context menu's entry; the float bar carries the same swatches).
 */
import { BG_COLORS, openNodeBgPalette } from './bodies/genConfig/BgPalette';
import { canvasFacade, canvasHistory } from './active';

export const SWATCH_NAMES: Readonly<Record<string, string>> = Object.fromEntries(
  BG_COLORS.filter((c) => c.key).map((c) => [c.key, c.tip]),
);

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
    const before = { bg: el.getAttribute('data-bg'), card: el.style.getPropertyValue('--qvu-card-bg') };
    if (bg) el.setAttribute('data-bg', bg);
    else el.removeAttribute('data-bg');
    // A colour of its own is an inline value, which would hide the palette's.
    if (bg) el.style.removeProperty('--qvu-card-bg');
    else el.style.setProperty('--qvu-card-bg', 'var(--qvu-node-bg)');
    undo.push(() => {
      if (before.bg === null) el.removeAttribute('data-bg');
      else el.setAttribute('data-bg', before.bg);
      if (before.card) el.style.setProperty('--qvu-card-bg', before.card);
      else el.style.removeProperty('--qvu-card-bg');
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
  let endPreview: (() => void) | null = null;
  const stopPreview = () => {
    endPreview?.();
    endPreview = null;
  };
  const close = openNodeBgPalette({
    anchorRect: card.getBoundingClientRect(),
    current: node.data.bg,
    onPreview: (key) => {
      stopPreview();
      endPreview = previewBg([nodeId], key || null);
    },
    onPreviewEnd: stopPreview,
    onPick: (key) => {
      stopPreview();
      storeBg([nodeId], key || null);
    },
  });
  closeOpen = () => {
    stopPreview();
    close();
    closeOpen = null;
  };
  return true;
}
