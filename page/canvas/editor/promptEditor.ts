/**
 * The large prompt editor: a modal with a toolbar over an editable area that
 * shows the prompt's light Markdown formatted. The area is redrawn from the
 * Markdown it reads back after every change, so what it shows is always what
 * will be stored; it keeps its own undo of the last states.
 */
import { placeSel, readArea, renderBlocks, shapeOf, visibleSel, type LineSel } from './areaDom';
import {
  MAX_DEPTH,
  parseLine,
  parseMarkdown,
  renumber,
  serializeMarkdown,
  storedText,
  stripMarks,
  type Block,
  type Inline,
} from './markdown';

export interface PromptEditorOptions {
  text: string;
  /** The stored form of the text when the editor closes, and whether the user changed it. */
  onClose(text: string, changed: boolean): void;
}

export interface PromptEditorHandle {
  close(): void;
}

const UNDO_STATES = 20;
const COPIED_MS = 1200;
const PLACEHOLDER = '输入画面描述（提示词）…';

interface State {
  md: string;
  sel: LineSel | null;
}

let current: PromptEditorHandle | null = null;

const isMac = () => typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform || '');
const modKey = (e: KeyboardEvent) => (isMac() ? e.metaKey : e.ctrlKey);

/** Text of an HTML clipboard flavour, read in a document that runs and loads nothing; blocks become lines. */
function textOfHtml(html: string): string {
  if (!html || typeof DOMParser === 'undefined') return '';
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const body = doc.body;
  if (!body) return '';
  body.querySelectorAll('script, style, template, noscript').forEach((el) => el.remove());
  body.querySelectorAll('br').forEach((el) => el.replaceWith('\n'));
  body.querySelectorAll('p, div, li, h1, h2, h3, h4, h5, h6, tr, pre, blockquote').forEach((el) => el.append('\n'));
  return (body.textContent ?? '').replace(/\n+$/, '');
}

function button(doc: Document, label: string, title: string, cls = ''): HTMLButtonElement {
  const b = doc.createElement('button');
  b.type = 'button';
  b.className = 'qvu-pe-btn' + (cls ? ' ' + cls : '');
  b.textContent = label;
  if (title) b.title = title;
  // The area keeps the focus and its selection while the toolbar is used.
  b.addEventListener('mousedown', (e) => e.preventDefault());
  return b;
}

export function openPromptEditor(opts: PromptEditorOptions): PromptEditorHandle {
  current?.close();
  const doc = document;
  const mac = isMac();
  const mod = mac ? '⌘' : 'Ctrl';

  const mask = doc.createElement('div');
  mask.className = 'qvu-pe-mask qvu-prompt-editor';
  const box = doc.createElement('div');
  box.className = 'qvu-pe';
  box.setAttribute('role', 'dialog');
  box.setAttribute('aria-modal', 'true');
  box.setAttribute('aria-label', '放大编辑');
  const bar = doc.createElement('div');
  bar.className = 'qvu-pe-bar';
  const area = doc.createElement('div');
  area.className = 'qvu-pe-area';
  area.contentEditable = 'true';
  area.spellcheck = false;
  area.dataset.placeholder = PLACEHOLDER;
  area.setAttribute('role', 'textbox');
  area.setAttribute('aria-multiline', 'true');
  area.setAttribute('aria-label', PLACEHOLDER);

  let blocks: Block[] = renumber(parseMarkdown(opts.text));
  const openedMd = serializeMarkdown(blocks);
  let shownMd = openedMd;
  const states: State[] = [{ md: openedMd, sel: null }];
  let at = 0;
  let lastKind = '';
  let composing = false;
  let closed = false;

  const markEmpty = () => area.classList.toggle('qvu-pe-empty', shownMd === '');

  function draw(next: Block[], sel: LineSel | null): void {
    blocks = next;
    shownMd = serializeMarkdown(next);
    renderBlocks(area, next);
    if (sel) placeSel(area, sel);
    markEmpty();
  }

  /** Records a state; runs of typing within a word make one. */
  function record(sel: LineSel | null, kind: string, data: string | null): void {
    const top = states[at];
    if (top.md === shownMd) {
      top.sel = sel;
      return;
    }
    const typing = kind === 'insertText' && !!data && !/\s/.test(data);
    states.length = at + 1;
    if (typing && lastKind === 'typing' && at > 0) states[at] = { md: shownMd, sel };
    else {
      states.push({ md: shownMd, sel });
      at++;
      if (states.length > UNDO_STATES + 1) {
        states.shift();
        at--;
      }
    }
    lastKind = typing ? 'typing' : kind;
  }

  /** The area as blocks, with the selection in visible offsets. */
  function read(): { blocks: Block[]; sel: LineSel | null; lines: string[] } {
    const r = readArea(area, doc.getSelection());
    const next = renumber(r.lines.map(parseLine));
    return { blocks: next, sel: r.sel ? visibleSel(next, r.sel) : null, lines: r.lines };
  }

  /**
   * After the browser changed the area: read it back and draw it as it will be
   * stored. Signs typed on the caret's line wait until the caret leaves it, so
   * "**b*" on the way to "**b**" never flashes as italics and a rule can have
   * more than three hyphens.
   */
  function refresh(kind: string, data: string | null): void {
    const r = readArea(area, doc.getSelection());
    const next = renumber(r.lines.map(parseLine));
    const caretLines = r.sel ? [...new Set([r.sel.l1, r.sel.l2])] : [];
    for (const l of caretLines)
      if (next[l]?.type === 'hr') next[l] = { type: 'p', inline: [{ text: r.lines[l], at: 0 }] };
    const sel = r.sel ? visibleSel(next, r.sel) : null;
    const md = serializeMarkdown(next);
    const shapes = next.map((b) => (b.type === 'hr' ? 'hr' : b.type + ':' + shapeOf(b.inline)));
    const differs = shapes.flatMap((x, i) => (x === r.shapes[i] ? [] : [i]));
    const sameLines = area.children.length === next.length;
    // Only the caret's line differs, and only in its marks: leave what the user is typing alone.
    const typingOnly =
      /^(insert|delete)/.test(kind) &&
      sameLines &&
      differs.every((i) => caretLines.includes(i) && r.shapes[i]?.split(':')[0] === shapes[i].split(':')[0]);
    if (!typingOnly) draw(next, sel);
    else {
      blocks = next;
      shownMd = md;
      markEmpty();
    }
    record(sel, kind, data);
  }

  function apply(edit: (b: Block[], from: number, to: number, sel: LineSel | null) => Block[] | void): void {
    const r = read();
    const sel = r.sel;
    const from = sel ? Math.min(sel.l1, sel.l2) : r.blocks.length - 1;
    const to = sel ? Math.max(sel.l1, sel.l2) : r.blocks.length - 1;
    const copy = r.blocks.slice();
    const next = edit(copy, from, to, sel) ?? copy;
    draw(renumber(next), sel);
    record(sel, 'block', null);
    area.focus();
  }

  const inlineOf = (b: Block): Inline[] => (b.type === 'hr' ? [] : b.inline);

  function heading(level: 1 | 2 | 3): void {
    apply((b, from, to) => {
      const all = b.slice(from, to + 1).every((x) => x.type === 'h' && x.level === level);
      for (let i = from; i <= to; i++) {
        if (b[i].type === 'hr') continue;
        const inline = inlineOf(b[i]);
        b[i] = all ? { type: 'p', inline } : { type: 'h', level, inline };
      }
    });
  }

  function list(ordered: boolean): void {
    apply((b, from, to) => {
      const all = b.slice(from, to + 1).every((x) => x.type === 'li' && x.ordered === ordered);
      for (let i = from; i <= to; i++) {
        const x = b[i];
        if (x.type === 'hr') continue;
        const inline = inlineOf(x);
        b[i] = all
          ? { type: 'p', inline }
          : { type: 'li', ordered, depth: x.type === 'li' ? x.depth : 0, marker: ordered ? '1.' : '-', inline };
      }
    });
  }

  /** Answers whether the selection was in a list (and was moved). */
  function indent(by: 1 | -1): boolean {
    const r = read();
    if (!r.sel) return false;
    const from = Math.min(r.sel.l1, r.sel.l2);
    const to = Math.max(r.sel.l1, r.sel.l2);
    if (!r.blocks.slice(from, to + 1).some((x) => x.type === 'li')) return false;
    apply((b) => {
      for (let i = from; i <= to; i++) {
        const x = b[i];
        if (x.type === 'li') b[i] = { ...x, depth: Math.max(0, Math.min(MAX_DEPTH, x.depth + by)) };
      }
    });
    return true;
  }

  function rule(): void {
    const r = read();
    const line = r.sel ? Math.max(r.sel.l1, r.sel.l2) : r.blocks.length - 1;
    const b = r.blocks.slice();
    const cur = b[line];
    const emptyLine = cur && cur.type === 'p' && cur.inline.length === 0;
    const hr: Block = { type: 'hr', raw: '---' };
    if (emptyLine) b[line] = hr;
    else b.splice(line + 1, 0, hr);
    const hrAt = emptyLine ? line : line + 1;
    if (hrAt === b.length - 1 || b[hrAt + 1]?.type === 'hr') b.splice(hrAt + 1, 0, { type: 'p', inline: [] });
    const sel = { l1: hrAt + 1, o1: 0, l2: hrAt + 1, o2: 0 };
    draw(renumber(b), sel);
    record(sel, 'block', null);
    area.focus();
  }

  function clearFormat(): void {
    apply((b) => b.map(stripMarks));
  }

  function format(cmd: 'bold' | 'italic' | 'strikeThrough'): void {
    area.focus();
    doc.execCommand(cmd);
    // A collapsed caret only changes the typing style: no redraw, or the browser would forget it.
    const s = doc.getSelection();
    if (s && !s.isCollapsed) refresh('format', null);
  }

  function restore(s: State): void {
    draw(renumber(parseMarkdown(s.md)), null);
    area.focus();
    const last = blocks.length - 1;
    placeSel(area, s.sel ?? { l1: last, o1: Number.MAX_SAFE_INTEGER, l2: last, o2: Number.MAX_SAFE_INTEGER });
    lastKind = 'history';
  }
  const undo = () => {
    if (at > 0) restore(states[--at]);
  };
  const redo = () => {
    if (at < states.length - 1) restore(states[++at]);
  };

  /** Inserts plain text at the caret as if typed. */
  function insertPlain(text: string): void {
    if (!text) return;
    area.focus();
    doc.execCommand('insertText', false, text.replace(/\r\n?/g, '\n'));
  }

  async function copy(btn: HTMLButtonElement): Promise<void> {
    const text = storedText(serializeMarkdown(read().blocks));
    let ok: boolean;
    try {
      await navigator.clipboard.writeText(text);
      ok = true;
    } catch {
      const ta = doc.createElement('textarea');
      ta.value = text;
      ta.style.position = 'fixed';
      ta.style.opacity = '0';
      doc.body.append(ta);
      ta.select();
      try {
        ok = doc.execCommand('copy');
      } catch {
        ok = false;
      }
      ta.remove();
      area.focus();
    }
    if (!ok) return;
    btn.textContent = '已复制';
    btn.classList.add('qvu-pe-done');
    setTimeout(() => {
      btn.textContent = '复制';
      btn.classList.remove('qvu-pe-done');
    }, COPIED_MS);
  }

  function close(): void {
    if (closed) return;
    closed = true;
    if (current === handle) current = null;
    const md = serializeMarkdown(read().blocks);
    mask.remove();
    opts.onClose(storedText(md), md !== openedMd);
  }

  // ---- toolbar ----
  const group = () => {
    const g = doc.createElement('div');
    g.className = 'qvu-pe-group';
    bar.append(g);
    return g;
  };
  const g1 = group();
  ([1, 2, 3] as const).forEach((lv) => {
    const b = button(doc, 'H' + lv, `标题 ${lv}（再按一次恢复正文）`, 'qvu-pe-h');
    b.addEventListener('click', () => heading(lv));
    g1.append(b);
  });
  const g2 = group();
  const ul = button(doc, '列表', '无序列表（Tab / Shift+Tab 缩进）');
  ul.addEventListener('click', () => list(false));
  const ol = button(doc, '有序', '有序列表（Tab / Shift+Tab 缩进）');
  ol.addEventListener('click', () => list(true));
  const hr = button(doc, '分割线', '插入分割线');
  hr.addEventListener('click', rule);
  g2.append(ul, ol, hr);
  const g3 = group();
  const bold = button(doc, '加粗', `加粗（${mod}+B）`, 'qvu-pe-b');
  bold.addEventListener('click', () => format('bold'));
  const ital = button(doc, '斜体', `斜体（${mod}+I）`, 'qvu-pe-i');
  ital.addEventListener('click', () => format('italic'));
  const strike = button(doc, '删除线', '删除线', 'qvu-pe-s');
  strike.addEventListener('click', () => format('strikeThrough'));
  const clear = button(doc, '清除格式', '去掉标题、列表和加粗等全部格式');
  clear.addEventListener('click', clearFormat);
  g3.append(bold, ital, strike, clear);
  const spacer = doc.createElement('div');
  spacer.className = 'qvu-pe-spacer';
  bar.append(spacer);
  const copyBtn = button(doc, '复制', '复制 Markdown 文本', 'qvu-pe-copy');
  copyBtn.addEventListener('click', () => void copy(copyBtn));
  const closeBtn = button(doc, '×', '关闭（自动保存）', 'qvu-pe-close');
  closeBtn.setAttribute('aria-label', '关闭（自动保存）');
  closeBtn.addEventListener('click', close);
  bar.append(copyBtn, closeBtn);

  // ---- area ----
  area.addEventListener('compositionstart', () => {
    composing = true;
  });
  area.addEventListener('compositionend', () => {
    composing = false;
    refresh('insertText', null);
  });
  area.addEventListener('input', (e) => {
    const ie = e as InputEvent;
    if (composing || ie.isComposing) return;
    refresh(ie.inputType || 'input', ie.data ?? null);
  });
  area.addEventListener('beforeinput', (e) => {
    const t = (e as InputEvent).inputType;
    if (t === 'historyUndo' || t === 'historyRedo') {
      e.preventDefault();
      if (t === 'historyUndo') undo();
      else redo();
    } else if (t === 'insertFromDrop' || t === 'insertFromPaste') {
      // Only the paste and drop handlers below insert, and as text.
      e.preventDefault();
    }
  });
  area.addEventListener('paste', (e) => {
    e.preventDefault();
    e.stopPropagation();
    const d = e.clipboardData;
    if (!d) return;
    insertPlain(d.getData('text/plain') || textOfHtml(d.getData('text/html')));
  });
  area.addEventListener('drop', (e) => {
    e.preventDefault();
    e.stopPropagation();
    const d = e.dataTransfer;
    if (!d) return;
    const text = d.getData('text/plain') || textOfHtml(d.getData('text/html'));
    const pos = (doc as Document & { caretRangeFromPoint?(x: number, y: number): Range | null }).caretRangeFromPoint?.(
      e.clientX,
      e.clientY,
    );
    if (pos) {
      const s = doc.getSelection();
      s?.removeAllRanges();
      s?.addRange(pos);
    }
    insertPlain(text);
  });

  /** Enter on an empty list item leaves the list one level at a time. */
  function enterOnEmptyItem(): boolean {
    const r = read();
    if (!r.sel || r.sel.l1 !== r.sel.l2 || r.sel.o1 !== r.sel.o2) return false;
    const x = r.blocks[r.sel.l1];
    if (x?.type !== 'li' || x.inline.length) return false;
    const b = r.blocks.slice();
    b[r.sel.l1] = x.depth > 0 ? { ...x, depth: x.depth - 1 } : { type: 'p', inline: [] };
    draw(renumber(b), r.sel);
    record(r.sel, 'block', null);
    return true;
  }

  const onKey = (e: KeyboardEvent) => {
    // Nothing typed here reaches the canvas's keys behind.
    e.stopPropagation();
    if (e.isComposing || composing) return;
    const k = e.key.toLowerCase();
    const m = modKey(e);
    if (e.key === 'Escape' || (m && e.key === 'Enter')) {
      e.preventDefault();
      close();
      return;
    }
    if (m && !e.altKey) {
      if (k === 'z' && !e.shiftKey) {
        e.preventDefault();
        undo();
        return;
      }
      if (k === 'y' || (k === 'z' && e.shiftKey)) {
        e.preventDefault();
        redo();
        return;
      }
      if (k === 'b' || k === 'i') {
        e.preventDefault();
        format(k === 'b' ? 'bold' : 'italic');
        return;
      }
    }
    if (e.target !== area) return;
    if (e.key === 'Tab') {
      e.preventDefault();
      indent(e.shiftKey ? -1 : 1);
      return;
    }
    if (e.key === 'Enter' && !e.shiftKey && !m && enterOnEmptyItem()) e.preventDefault();
  };
  box.addEventListener('keydown', onKey);
  // Presses outside the dialog close it; none reaches the canvas.
  mask.addEventListener('pointerdown', (e) => {
    e.stopPropagation();
    if (e.target === mask) {
      e.preventDefault();
      close();
    }
  });
  mask.addEventListener('wheel', (e) => e.stopPropagation());
  mask.addEventListener('contextmenu', (e) => e.stopPropagation());

  box.append(bar, area);
  mask.append(box);
  doc.body.append(mask);
  draw(blocks, null);
  area.focus();
  const last = blocks.length - 1;
  placeSel(area, { l1: last, o1: Number.MAX_SAFE_INTEGER, l2: last, o2: Number.MAX_SAFE_INTEGER });

  const handle: PromptEditorHandle = { close };
  current = handle;
  return handle;
}

/** The editor open now, if any. */
export const openPromptEditorHandle = (): PromptEditorHandle | null => current;
