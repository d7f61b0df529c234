/**
 * The page's clipboard: the copy and paste events and keys while the canvas
 * is shown, the paste anchor (the pointer, else a point clear of panels), the
 * one-shot paste slot of image nodes, and copying pictures out of the app.
 */
import { canvasView } from '../active';
import { clientToWorld, type Point } from '../geometry';
import { isTextField } from '../pointer/state';
import { createCanvasNormalizer } from '../../document/normalize';
import { storageSession } from '../../storage/session';
import { hasHostBridge } from '../../platform/bridge';
import { createClipCopies, type ClipKeys } from '../../clipboard/copies';
import { classify, contentOf, looksLikeImage, type ClipContent } from '../../clipboard/kind';
import { clipboardOf, plainFor, type BigValue, type ClipRecord } from '../../clipboard/record';
import { copyText, QVUNativeClipboard, readSystemClip, writeGraph, writeToEvent } from '../../clipboard/system';
import { createClipboardCommands, CLIP_MSG, type ClipboardCommands } from './clipboard';
import { emitNotice, workbench, workbenchContext } from './page';

export const PASTE_MSG = Object.freeze({
  graphInField: '节点组不能粘进输入框：把鼠标移到画布上再按 ⌘V（或右键 → 粘贴节点组）',
  filesInField: '文件不能粘进输入框：把鼠标移到画布上再粘贴',
  readingImage: '正在读取剪贴板图片…',
  noImage: '剪贴板里没有可粘贴的图片：复制图片内容，或把图片文件直接拖进画布',
  imageReadFailed: '读取剪贴板图片失败，请重试或直接把图片拖进画布',
  nothing: '剪贴板里没有可粘贴的内容',
  nothingKey: '剪贴板里没有可粘贴的内容：复制图片 / 文本，或先在画布上选中节点复制',
});

const SWALLOW_MS = 400;
const GROUP_SWALLOW_MS = 800;
const KEY_WAIT_MS = 150;
const COPY_KEY_WAIT_MS = 80;
const RETRY_MS = 140;
const PANEL_GAP = 90;

/** Panels over the canvas a paste must not land under. */
const COVERING = '.qvu-fullmask, .qvu-lib, .qvu-lib-embedded, .qvu-dock, .qvu-drawer, .qvu-plugin-page';
/** Open dialogs and menus: a paste then belongs to them. */
const MODAL = '.qvu-menu, .qvu-help, .qvu-ask-mask, .qvu-settings, .qvu-prompt-editor, [role="dialog"]';

let ports: { bigValue?: BigValue; isImage?: (f: File) => boolean } = {};

/** Later subsystems plug in the image admission's test and the big-value reference. */
export function plugClipboard(next: typeof ports): void {
  ports = { ...ports, ...next };
}

const keysPort = (): ClipKeys => storageSession().keys;
const copies = createClipCopies({ keys: keysPort });
let commands: ClipboardCommands | null = null;

export function clipboardCommands(): ClipboardCommands {
  return (commands ??= createClipboardCommands(workbenchContext(), workbench(), {
    copies,
    normalizer: createCanvasNormalizer(),
    bigValue: (v, id, f) => (ports.bigValue ? ports.bigValue(v, id, f) : v),
    writeSystem: (r) => writeGraph(r, copies),
  }));
}

const isImage = (f: File) => (ports.isImage ?? looksLikeImage)(f);
const err = (text: string) => emitNotice('notice', { type: 'err', text });
const info = (text: string) => emitNotice('notice', { type: 'info', text });
const clearNotice = () => emitNotice('notice', { type: 'info', text: '' });

// ---- where a paste goes ----

let pointer: { x: number; y: number } | null = null;

function canvasEl(): HTMLElement | null {
  return (canvasView()?.canvasElement() as HTMLElement | null | undefined) ?? null;
}

function toWorld(x: number, y: number, el: HTMLElement): Point {
  const vp = canvasView()?.liveViewport() ?? { x: 0, y: 0, scale: 1 };
  const w = clientToWorld(x, y, el.getBoundingClientRect(), vp);
  return { x: Math.round(w.x), y: Math.round(w.y) };
}

/** The last pointer position when it is over the canvas itself, in world units. */
export function pointerAnchor(): Point | null {
  const el = canvasEl();
  if (!el || !pointer) return null;
  const r = el.getBoundingClientRect();
  const { x, y } = pointer;
  if (x < r.left || x > r.right || y < r.top || y > r.bottom) return null;
  const under = document.elementFromPoint(x, y);
  if (!under || !el.contains(under) || under.closest(COVERING)) return null;
  return toWorld(x, y, el);
}

/** The canvas centre moved beside the panel that covers it; null when nothing covers it. */
function panelAvoidingPoint(): Point | null {
  const el = canvasEl();
  if (!el) return null;
  const r = el.getBoundingClientRect();
  const cx = r.left + r.width / 2;
  const cy = r.top + r.height / 2;
  for (const p of document.querySelectorAll(COVERING)) {
    const b = p.getBoundingClientRect();
    if (b.width <= 4 || b.height <= 4 || cx < b.left || cx > b.right || cy < b.top || cy > b.bottom) continue;
    const x = b.right + PANEL_GAP < r.right ? b.right + PANEL_GAP : b.left - PANEL_GAP;
    return toWorld(x, cy, el);
  }
  return null;
}

export const anchor = (): Point | null => pointerAnchor() ?? panelAvoidingPoint();

export const modalOpen = (): boolean => !!document.querySelector(MODAL);
export const libraryOpen = (): boolean => !!document.querySelector('.qvu-lib, .qvu-lib-embedded');
export const overlayOpen = (): boolean => !!document.querySelector('.qvu-fullmask');

function focusInField(): boolean {
  const a = document.activeElement;
  return !!a && a !== document.body && isTextField(a);
}

function blurField(): void {
  const a = document.activeElement as HTMLElement | null;
  if (a && a !== document.body && typeof a.blur === 'function') a.blur();
}

/** Whether the element (or the page) holds selected text. */
export function hasTextSelection(el: EventTarget | null): boolean {
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) {
    try {
      return el.selectionStart !== null && el.selectionStart !== el.selectionEnd;
    } catch {
      return false;
    }
  }
  const s = typeof window !== 'undefined' ? window.getSelection?.() : null;
  return !!s && !s.isCollapsed && String(s) !== '';
}

// ---- the one-shot paste slot ----

let slot: { disarm(): void } | null = null;

export const QVUPasteOnce = Object.freeze({
  arm(callback: (files: File[]) => void): { disarm(): void } {
    slot?.disarm();
    const onPaste = (e: ClipboardEvent) => {
      const files = contentOf(e.clipboardData).files.filter(isImage);
      if (!files.length) return;
      e.preventDefault();
      // The picture goes into the node only, not onto the canvas as well.
      e.stopImmediatePropagation();
      me.disarm();
      callback(files);
    };
    const me = {
      disarm() {
        window.removeEventListener('paste', onPaste, true);
        if (slot === me) slot = null;
      },
    };
    window.addEventListener('paste', onPaste, true);
    slot = me;
    return me;
  },
  disarm(): void {
    slot?.disarm();
  },
  pending: (): boolean => slot !== null,
});

/** The image node's paste button: the next pasted picture, or one read from the clipboard now. */
export function floatbarRefPaste(nodeId: string): void {
  const c = clipboardCommands();
  const armed = QVUPasteOnce.arm((files) => void c.pasteIntoNode(nodeId, files[0]));
  void readSystemClip().then((got) => {
    const img = got?.files.find(isImage);
    if (img && slot === armed) {
      armed.disarm();
      void c.pasteIntoNode(nodeId, img);
    }
  });
}

// ---- pastes ----

const now = () => Date.now();
const state = { pasteEventAt: 0, keyAt: 0, pasteSwallowUntil: 0, pasteGroupUntil: 0, copyEventAt: 0, copyKeyAt: 0 };
const desktop = () => hasHostBridge();
const looksLikePath = (t: string) => /^(file:\/\/|\/|[a-zA-Z]:[\\/])/.test(t.trim());

async function readHostImage(): Promise<{ file: File | null; failed: boolean }> {
  let file = await QVUNativeClipboard.readImage();
  let failed = !file && QVUNativeClipboard.lastReason() !== '';
  if (!file) {
    await new Promise((r) => setTimeout(r, RETRY_MS));
    file = await QVUNativeClipboard.readImage();
    failed = !file && QVUNativeClipboard.lastReason() !== '';
  }
  return { file, failed };
}

async function pasteGraphOrFail(record: ClipRecord | null, at: Point | null): Promise<boolean> {
  const ok = await clipboardCommands().pasteGraph(record, at);
  if (!ok) err(CLIP_MSG.graphFailed);
  return ok;
}

/** An empty paste: the host's picture (desktop), else the copied graph, else why nothing came. */
async function pasteEmpty(): Promise<boolean> {
  const c = clipboardCommands();
  let failed = false;
  if (desktop()) {
    info(PASTE_MSG.readingImage);
    const got = await readHostImage();
    failed = got.failed;
    if (got.file) return c.pasteFiles([got.file], anchor());
  }
  const r = c.readClipboardGraph();
  if (r) {
    clearNotice();
    return c.pasteGraph(r, anchor());
  }
  if (c.clipFlags.clipExpired) err(CLIP_MSG.expired);
  else if (desktop()) err(QVUNativeClipboard.lastReason() || (failed ? PASTE_MSG.imageReadFailed : PASTE_MSG.noImage));
  else err(PASTE_MSG.nothing);
  return false;
}

/** Text pasted onto the canvas (outside a field). */
async function pasteTextContent(text: string): Promise<boolean> {
  const c = clipboardCommands();
  const kind = classify({ files: [], html: '', text }, isImage);
  if (kind === 'image-data') return c.pasteDataImage(text, anchor());
  if (kind === 'image-url') return c.pasteImageUrl(text, anchor()) !== '';
  if (desktop() && looksLikePath(text)) {
    const file = await QVUNativeClipboard.readImage();
    if (file) return c.pasteFiles([file], anchor());
    return c.pasteText(text, anchor()) !== '';
  }
  const own = c.matchPlain(text);
  if (own) {
    QVUPasteOnce.disarm();
    if (await c.pasteGraph(own, anchor())) return true;
  }
  return c.pasteText(text, anchor()) !== '';
}

function refuseFiles(files: readonly File[]): void {
  const first = files[0];
  let text = '暂不支持粘贴文件（' + (first?.name || '该文件') + '）';
  if (files.length > 1) text += '（另有 ' + (files.length - 1) + ' 个文件未处理）';
  err(text);
}

/** The window's paste listener; answers whether the event was taken. */
export function handle(e: ClipboardEvent, inField = focusInField()): boolean {
  const t = now();
  state.pasteEventAt = t;
  if (t < state.pasteSwallowUntil) {
    e.preventDefault();
    return true;
  }
  if (t < state.pasteGroupUntil) {
    state.pasteGroupUntil = 0;
    e.preventDefault();
    return true;
  }
  const c = clipboardCommands();
  const content = contentOf(e.clipboardData);
  const kind = classify(content, isImage);
  const take = () => e.preventDefault();
  if (inField) {
    if (kind === 'graph') {
      const at = pointerAnchor();
      const record = c.recordFromHtml(content.html);
      if (at) {
        take();
        blurField();
        QVUPasteOnce.disarm();
        void pasteGraphOrFail(record, at);
        return true;
      }
      const prompt = record?.nodes.some(
        (n) => n.type === 'prompt' && typeof n.data?.text === 'string' && n.data.text.trim(),
      );
      if (prompt) return false;
      take();
      err(PASTE_MSG.graphInField);
      return true;
    }
    if (kind === 'image') {
      take();
      blurField();
      void c.pasteFiles(content.files.filter(isImage), anchor());
      return true;
    }
    if (kind === 'files') {
      take();
      err(PASTE_MSG.filesInField);
      return true;
    }
    return false;
  }
  if (modalOpen()) return false;
  take();
  switch (kind) {
    case 'graph':
      QVUPasteOnce.disarm();
      void pasteGraphOrFail(c.recordFromHtml(content.html), anchor());
      return true;
    case 'empty':
      void pasteEmpty();
      return true;
    case 'files':
      refuseFiles(content.files);
      return true;
    case 'image':
      void c.pasteFiles(content.files.filter(isImage), anchor());
      return true;
    default:
      void pasteTextContent(content.text);
      return true;
  }
}

/** Content read from the system clipboard after the paste key, handled as a paste outside a field. */
async function pasteContent(got: ClipContent): Promise<boolean> {
  const c = clipboardCommands();
  const kind = classify(got, isImage);
  if (kind === 'graph') return pasteGraphOrFail(c.recordFromHtml(got.html), anchor());
  if (kind === 'image') return c.pasteFiles(got.files.filter(isImage), anchor());
  if (got.text.trim()) return pasteTextContent(got.text);
  return false;
}

/** The paste key: waits for the real paste event, and reads the clipboard itself when none came. */
export function pasteFromKey(): void {
  if (modalOpen() || focusInField()) return;
  const at = now();
  state.keyAt = at;
  setTimeout(() => {
    if (state.pasteEventAt >= at) return;
    void (async () => {
      const c = clipboardCommands();
      let ok = false;
      const got = await readSystemClip();
      if (got && (got.files.length || got.html || got.text.trim())) ok = await pasteContent(got);
      if (!ok && desktop() && c.clipFlags.sysClipOk !== false) {
        const text = await QVUNativeClipboard.readText();
        if (text.trim()) ok = await pasteTextContent(text);
      }
      if (!ok && desktop()) {
        const file = await QVUNativeClipboard.readImage();
        if (file) ok = await c.pasteFiles([file], anchor());
      }
      if (!ok) {
        const r = c.readClipboardGraph();
        if (r) ok = await c.pasteGraph(r, anchor());
      }
      if (ok) state.pasteSwallowUntil = now() + SWALLOW_MS;
      else if (c.clipFlags.clipExpired) err(CLIP_MSG.expired);
      else err(QVUNativeClipboard.lastReason() || PASTE_MSG.nothingKey);
    })();
  }, KEY_WAIT_MS);
}

/** The paste-group key: the copied graph, at once. */
export function pasteGroupFromKey(): void {
  state.pasteGroupUntil = now() + GROUP_SWALLOW_MS;
  const c = clipboardCommands();
  void c.pasteCopiedNodes(anchor()).then((ok) => {
    if (!ok) err(c.clipFlags.clipExpired ? CLIP_MSG.expired : PASTE_MSG.nothing);
  });
}

// ---- copies ----

/** Whether Ctrl/⌘+C or X in a field should copy nodes (the field holds no text selection). */
export function fieldCopyIntent(e: KeyboardEvent, target: EventTarget | null): boolean {
  if (target instanceof Element && target.closest('.qvu-prompt-editor, .qvu-fullmask')) return false;
  if (hasTextSelection(target)) return false;
  const k = e.key.toLowerCase();
  return (e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && (k === 'c' || k === 'x');
}

function onCopy(e: ClipboardEvent): void {
  state.copyEventAt = now();
  if (!canvasEl() || hasTextSelection(e.target)) return;
  const ids = workbenchContext().selection();
  if (!ids.length) {
    // Copying from a dialog or another page element with nothing on the canvas selected is theirs.
    if (modalOpen() || (e.target instanceof Element && !e.target.closest('.qvu-canvas') && !isTextField(e.target)))
      return;
    err(CLIP_MSG.noSelection);
    return;
  }
  const c = clipboardCommands();
  const r = clipboardOf(workbenchContext().facade.snapshot(), ids, now(), ports.bigValue);
  if (!r) {
    err(CLIP_MSG.notCopyable);
    return;
  }
  if (writeToEvent(e, r)) {
    e.preventDefault();
    c.clipFlags.sysClipOk = true;
    copies.noteWritten(plainFor(r), r);
    c.stageClip(r);
    return;
  }
  c.copyNodes(ids);
}

function onKeyDown(e: KeyboardEvent): void {
  if (e.key.toLowerCase() !== 'c' || !fieldCopyIntent(e, e.target)) return;
  const at = now();
  state.copyKeyAt = at;
  const target = e.target;
  setTimeout(() => {
    if (state.copyEventAt >= at || !canvasEl()) return;
    const ids = workbenchContext().selection();
    if (!ids.length || hasTextSelection(target)) return;
    clipboardCommands().copyNodes(ids);
  }, COPY_KEY_WAIT_MS);
}

// A middle-button release on Linux pastes the primary selection; on the canvas that button pans.
const MIDDLE_PASTE_MS = 500;
let middle = { down: false, upAt: 0 };

const onPointer = (e: PointerEvent | MouseEvent) => {
  pointer = { x: e.clientX, y: e.clientY };
  if (e.button !== 1) return;
  if (e.type === 'pointerdown' || e.type === 'mousedown') middle = { down: true, upAt: 0 };
  else if (e.type === 'pointerup' || e.type === 'mouseup') middle = { down: false, upAt: now() };
};

const fromMiddleButton = () => middle.down || now() - middle.upAt < MIDDLE_PASTE_MS;

const onPaste = (e: ClipboardEvent) => {
  if (!canvasEl() || e.defaultPrevented || fromMiddleButton()) return;
  handle(e);
};

let unbound: (() => void) | null = null;

/** Binds the copy and paste listeners (once); answers the unbinding. */
export function bindCopy(doc: Document = document): () => void {
  unbound?.();
  const win = doc.defaultView ?? window;
  doc.addEventListener('copy', onCopy, true);
  doc.addEventListener('keydown', onKeyDown, true);
  win.addEventListener('pointermove', onPointer, true);
  win.addEventListener('pointerdown', onPointer, true);
  win.addEventListener('pointerup', onPointer, true);
  win.addEventListener('mouseup', onPointer, true);
  win.addEventListener('dragover', onPointer, true);
  win.addEventListener('paste', onPaste);
  const off = () => {
    if (unbound === off) unbound = null;
    doc.removeEventListener('copy', onCopy, true);
    doc.removeEventListener('keydown', onKeyDown, true);
    win.removeEventListener('pointermove', onPointer, true);
    win.removeEventListener('pointerdown', onPointer, true);
    win.removeEventListener('pointerup', onPointer, true);
    win.removeEventListener('mouseup', onPointer, true);
    win.removeEventListener('dragover', onPointer, true);
    win.removeEventListener('paste', onPaste);
  };
  unbound = off;
  return off;
}

export const unbindCopy = (): void => unbound?.();

/** A record to the system clipboard, remembered for a paste that loses its HTML. */
export const writeRecord = (r: ClipRecord): Promise<boolean> => writeGraph(r, copies);

// ---- copying pictures out ----

const COPY_IMG_MSG = Object.freeze({
  cors: '跨域限制：无法读取该远程图片，请改用「下载」或本地图库里的同一张图',
  unsupported: '当前浏览器不支持剪贴板图片，请改用「下载」',
  convert: '图片格式无法转换，请改用「下载」',
  done: '已复制图片到剪贴板（PNG），可在画布空白处粘贴为参考图节点',
});

async function pngOf(blob: Blob): Promise<Blob> {
  if (blob.type === 'image/png') return blob;
  const url = URL.createObjectURL(blob);
  try {
    const img = new Image();
    await new Promise<void>((res, rej) => {
      img.onload = () => res();
      img.onerror = () => rej(new Error('decode'));
      img.src = url;
    });
    let w = img.naturalWidth || 512;
    let h = img.naturalHeight || 512;
    if (blob.type === 'image/svg+xml') {
      const k = 2048 / Math.max(w, h);
      w = Math.max(1, Math.round(w * k));
      h = Math.max(1, Math.round(h * k));
    }
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    c.getContext('2d')?.drawImage(img, 0, 0, w, h);
    const out = await new Promise<Blob | null>((r) => c.toBlob(r, 'image/png'));
    if (!out) throw new Error('encode');
    return out;
  } finally {
    URL.revokeObjectURL(url);
  }
}

/** A picture (blob, data or web address) to the clipboard as PNG; answers success or the message. */
export async function copyImage(picture: Blob | string): Promise<{ ok: true } | { ok: false; error: string }> {
  let blob: Blob;
  if (typeof picture === 'string') {
    try {
      const res = await fetch(picture, { credentials: 'omit', mode: 'cors' });
      if (!res.ok) throw new Error('HTTP ' + res.status);
      blob = await res.blob();
    } catch {
      return { ok: false, error: COPY_IMG_MSG.cors };
    }
  } else blob = picture;
  let png: Blob;
  try {
    png = await pngOf(blob);
  } catch {
    return { ok: false, error: COPY_IMG_MSG.convert };
  }
  let refused = '';
  const clip = typeof navigator !== 'undefined' ? navigator.clipboard : undefined;
  if (clip && typeof clip.write === 'function' && typeof ClipboardItem !== 'undefined') {
    try {
      await clip.write([new ClipboardItem({ 'image/png': png })]);
      return { ok: true };
    } catch (e) {
      refused = (e as Error)?.message || '';
    }
  }
  if (await QVUNativeClipboard.writeImage(png)) return { ok: true };
  return { ok: false, error: COPY_IMG_MSG.unsupported + (refused ? '（' + refused + '）' : '') };
}

/** Copies a picture and says how it went (the image preview's copy button). */
export async function copyImageWithNotice(picture: Blob | string): Promise<boolean> {
  const r = await copyImage(picture);
  if (r.ok) emitNotice('notice', { type: 'ok', text: COPY_IMG_MSG.done });
  else err('复制失败：' + r.error);
  return r.ok;
}

/** Copies text and shows the outcome on the button for two seconds. */
export async function copyWithButton(
  text: string,
  button: HTMLElement | null,
  okLabel = '已复制 ✓',
  failLabel = '复制失败，请改用「导出 JSON」',
): Promise<boolean> {
  const ok = await copyText(text);
  if (button) {
    if (!button.hasAttribute('data-qvu-label')) button.setAttribute('data-qvu-label', button.textContent ?? '');
    button.textContent = ok ? okLabel : failLabel;
    setTimeout(() => {
      button.textContent = button.getAttribute('data-qvu-label') ?? '';
      button.removeAttribute('data-qvu-label');
    }, 2000);
  }
  return ok;
}

// ---- the actions the canvas's keys and menus call ----

export function clipboardActions() {
  const c = () => clipboardCommands();
  return {
    cut: (ids: readonly string[]) => c().cutNodes(ids),
    paste: () => pasteFromKey(),
    pasteGroup: () => pasteGroupFromKey(),
    clearClipboard: () => c().clearClipboard(),
    hasClipboard: () => c().hasClipboard(),
    pasteRef: (id: string) => floatbarRefPaste(id),
  };
}

/** Binds the listeners for the page (the canvas's keys reach the rest through the action record). */
export function startClipboard(): () => void {
  return typeof document !== 'undefined' ? bindCopy() : () => {};
}

export const QVUClipboardPaste = Object.freeze({
  handle,
  pasteFromKey,
  readSystemClip,
  anchor,
  pasteFiles: (files: readonly File[]) => clipboardCommands().pasteFiles(files, anchor()),
  modalOpen,
  libraryOpen,
  overlayOpen,
  /** The workbench's clipboard commands (stageClip, copyNodes, pasteGraph, …). */
  commands: clipboardCommands,
  floatbarRefPaste,
});

export const QVUClipboardCopy = Object.freeze({
  copyText,
  copyWithButton,
  hasTextSelection,
  fieldCopyIntent,
  copyImage: copyImageWithNotice,
});
