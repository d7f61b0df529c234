/**
 * The editable area of the prompt editor: Markdown blocks drawn as elements
 * and text nodes (never parsed from markup), read back from the element tree,
 * and the selection carried across a redraw. One child element per line.
 */
import {
  caretOutside,
  MAX_DEPTH,
  serializeLine,
  visibleOffset,
  type Block,
  type Inline,
  type Mark,
  type TextLeaf,
} from './markdown';

/** A selection as (line, offset) pairs; offsets count visible characters, or Markdown ones where said. */
export interface LineSel {
  l1: number;
  o1: number;
  l2: number;
  o2: number;
  /** At a boundary between text nodes, the end lies in the later one (it sat after closing signs). */
  after1?: boolean;
  after2?: boolean;
}

const TAGS: Record<Mark, string> = { b: 'strong', i: 'em', s: 's' };
const MARK_OF: Record<string, Mark> = { STRONG: 'b', B: 'b', EM: 'i', I: 'i', S: 's', STRIKE: 's', DEL: 's' };
const BLOCK_TAGS = new Set([
  'DIV',
  'P',
  'H1',
  'H2',
  'H3',
  'H4',
  'H5',
  'H6',
  'LI',
  'UL',
  'OL',
  'HR',
  'BLOCKQUOTE',
  'PRE',
]);
export const LI_CLASS = 'qvu-md-li';

// Stand-ins for the selection's ends while the tree is read; private-use characters nobody types.
const START = '\uE000';
const HOLD = '\u200B';
const END = '\uE001';

function inlineNodes(doc: Document, nodes: readonly Inline[]): Node[] {
  return nodes.map((n) => {
    if ('text' in n) return doc.createTextNode(n.text);
    const el = doc.createElement(TAGS[n.mark]);
    el.append(...inlineNodes(doc, n.children));
    return el;
  });
}

function blockEl(doc: Document, b: Block): HTMLElement {
  if (b.type === 'hr') {
    const hr = doc.createElement('hr');
    hr.dataset.raw = b.raw;
    hr.contentEditable = 'false';
    return hr;
  }
  let el: HTMLElement;
  if (b.type === 'h') el = doc.createElement(`h${b.level}`);
  else {
    el = doc.createElement('div');
    if (b.type === 'li') {
      el.className = LI_CLASS;
      el.dataset.depth = String(b.depth);
      el.dataset.ol = b.ordered ? '1' : '0';
      el.dataset.marker = b.marker;
    }
  }
  const kids = inlineNodes(doc, b.inline);
  // An empty line still needs a box to hold the caret.
  if (kids.length) el.append(...kids);
  else el.append(doc.createElement('br'));
  return el;
}

/** Draws the blocks into the area, replacing what it held. */
export function renderBlocks(area: HTMLElement, blocks: readonly Block[]): void {
  const doc = area.ownerDocument;
  area.replaceChildren(...(blocks.length ? blocks : [{ type: 'p', inline: [] } as Block]).map((b) => blockEl(doc, b)));
}

interface Line {
  head: Omit<Block, 'inline'> & { inline?: never };
  inline: Inline[];
}

function liHead(el: HTMLElement): Line['head'] {
  const ordered = el.dataset.ol === '1';
  const depth = Math.max(0, Math.min(MAX_DEPTH, Number(el.dataset.depth) || 0));
  const m = el.dataset.marker ?? '';
  const marker = ordered ? (/^\d{1,9}[.)]$/.test(m) ? m : '1.') : /^[-*+]$/.test(m) ? m : '-';
  return { type: 'li', ordered, depth, marker } as Line['head'];
}

function headOf(el: Element): Line['head'] {
  const tag = el.tagName;
  if (tag === 'H1' || tag === 'H2' || tag === 'H3') return { type: 'h', level: Number(tag[1]) } as Line['head'];
  if (el instanceof HTMLElement && el.classList.contains(LI_CLASS)) return liHead(el);
  return { type: 'p' } as Line['head'];
}

/**
 * Reads the area's element tree as Markdown lines, with the selection's ends
 * as offsets into those lines. Whatever the browser put in (bare text, breaks,
 * nested blocks, other inline tags) is read as text, lines and marks.
 */
/** A selection end as a spot in text where there is text, else the empty block it sits in. */
function normPoint(node: Node, offset: number): [Node, number] {
  if (node.nodeType === 3) return [node, offset];
  const kids = node.childNodes;
  const textIn = (n: Node, last: boolean): Text | null => {
    if (n.nodeType === 3) return n as Text;
    const list = [...n.childNodes];
    if (last) list.reverse();
    for (const k of list) {
      const t = textIn(k, last);
      if (t) return t;
    }
    return null;
  };
  if (offset < kids.length) {
    const k = kids[offset];
    const t = textIn(k, false);
    if (t) return [t, 0];
    if (k instanceof Element && k.tagName !== 'HR' && k.tagName !== 'BR') return [k, 0];
  }
  if (offset > 0) {
    const t = textIn(kids[offset - 1], true);
    if (t) return [t, t.data.length];
  }
  return [node, offset];
}

export function readArea(
  area: HTMLElement,
  sel: Selection | null,
): { lines: string[]; sel: LineSel | null; shapes: string[] } {
  const lines: Line[] = [];
  let cur: Line | null = null;
  const range = sel && sel.rangeCount ? sel.getRangeAt(0) : null;
  const inside = !!range && area.contains(range.startContainer) && area.contains(range.endContainer);
  const ends: [Node, number, string][] = inside
    ? [
        [...normPoint(range!.startContainer, range!.startOffset), START],
        [...normPoint(range!.endContainer, range!.endOffset), END],
      ]
    : [];

  const open = (head: Line['head']): Line => {
    cur = { head, inline: [] };
    lines.push(cur);
    return cur;
  };
  const line = (): Line => cur ?? open({ type: 'p' } as Line['head']);
  const endLine = () => {
    cur = null;
  };
  const markerAt = (node: Node, i: number): string =>
    ends
      .filter(([n, o]) => n === node && o === i)
      .map(([, , c]) => c)
      .join('');

  function walk(node: Node, into: Inline[]): void {
    if (node.nodeType === 3) {
      let t = (node.nodeValue ?? '').replace(/\u00a0/g, ' ');
      // Ends inside this text, from the back so earlier offsets stay right; the start before the end.
      const offs = [...new Set(ends.filter(([n]) => n === node).map(([, o]) => o))].sort((a, b) => b - a);
      for (const o of offs) t = t.slice(0, o) + markerAt(node, o) + t.slice(o);
      t = t.split(HOLD).join('');
      const parts = t.split('\n');
      parts.forEach((p, i) => {
        if (i > 0) {
          const head = line().head;
          endLine();
          open(head.type === 'li' ? head : ({ type: 'p' } as Line['head']));
          into = line().inline;
        }
        if (p) into.push({ text: p, at: 0 } as TextLeaf);
      });
      return;
    }
    if (!(node instanceof Element)) return;
    const kids = [...node.childNodes];
    const visit = (target: () => Inline[]) => {
      kids.forEach((k, i) => {
        const m = markerAt(node, i);
        if (m) target().push({ text: m, at: 0 });
        walk(k, target());
      });
      const m = markerAt(node, kids.length);
      if (m) target().push({ text: m, at: 0 });
    };
    if (node.tagName === 'BR') {
      // The break that holds an empty block open is no line of its own.
      const last = !node.nextSibling && node.parentNode !== area;
      if (!last) {
        endLine();
        open({ type: 'p' } as Line['head']);
      }
      return;
    }
    if (node.tagName === 'HR') {
      endLine();
      const raw = (node as HTMLElement).dataset.raw ?? '---';
      open({ type: 'hr', raw } as Line['head']);
      endLine();
      return;
    }
    if (BLOCK_TAGS.has(node.tagName)) {
      endLine();
      open(headOf(node));
      visit(() => line().inline);
      endLine();
      return;
    }
    const mark = MARK_OF[node.tagName];
    if (mark) {
      const run = { mark, children: [] as Inline[] };
      into.push(run);
      const before = cur;
      // A break inside the run starts a new line; what follows it lands there, unmarked.
      const target = () => (cur === before ? run.children : line().inline);
      kids.forEach((k, i) => {
        const m = markerAt(node, i);
        if (m) target().push({ text: m, at: 0 });
        walk(k, target());
      });
      const m = markerAt(node, kids.length);
      if (m) target().push({ text: m, at: 0 });
      return;
    }
    visit(() => line().inline);
  }

  const top = [...area.childNodes];
  top.forEach((k, i) => {
    const m = markerAt(area, i);
    if (m) line().inline.push({ text: m, at: 0 });
    // Blocks and breaks open their own lines; only inline content joins the current one.
    const own = k instanceof Element && (BLOCK_TAGS.has(k.tagName) || k.tagName === 'BR');
    walk(k, own ? [] : line().inline);
    if (own && k.tagName !== 'BR') endLine();
  });
  const tail = markerAt(area, top.length);
  if (tail) line().inline.push({ text: tail, at: 0 });
  if (!lines.length) open({ type: 'p' } as Line['head']);

  let s: Partial<LineSel> = {};
  const out = lines.map((l, i) => {
    let text =
      l.head.type === 'hr' ? serializeLine(l.head as Block) : serializeLine({ ...l.head, inline: l.inline } as Block);
    for (const [c, key] of [
      [START, 1],
      [END, 2],
    ] as const) {
      const at = text.indexOf(c);
      if (at < 0) continue;
      text = text.slice(0, at) + text.slice(at + 1);
      if (key === 1) s = { ...s, l1: i, o1: at };
      else s = { ...s, l2: i, o2: at };
    }
    return text;
  });
  const done = s.l1 !== undefined && s.l2 !== undefined ? (s as LineSel) : null;
  const shapes = lines.map((l) => (l.head.type === 'hr' ? 'hr' : l.head.type + ':' + shapeOf(l.inline)));
  return { lines: out, sel: done, shapes };
}

/** The marks of some runs and the text they hold, the same however the text is split into nodes. */
export function shapeOf(nodes: readonly Inline[]): string {
  return nodes
    .map((n) => ('text' in n ? n.text.replace(/[\uE000\uE001]/g, '') : `\u0001${n.mark}${shapeOf(n.children)}\u0002`))
    .join('');
}

/** Markdown offsets of a selection turned into visible ones, over the parsed blocks. */
export function visibleSel(blocks: readonly Block[], sel: LineSel): LineSel {
  const v = (l: number, o: number) => {
    const b = blocks[l];
    return !b || b.type === 'hr' ? 0 : visibleOffset(b.inline, o);
  };
  const after = (l: number, o: number) => {
    const b = blocks[l];
    return !!b && b.type !== 'hr' && caretOutside(b.inline, o);
  };
  return {
    l1: sel.l1,
    o1: v(sel.l1, sel.o1),
    l2: sel.l2,
    o2: v(sel.l2, sel.o2),
    after1: after(sel.l1, sel.o1),
    after2: after(sel.l2, sel.o2),
  };
}

function pointAt(area: HTMLElement, line: number, offset: number, after = false): [Node, number] {
  const blocks = area.children;
  let el = blocks[Math.max(0, Math.min(line, blocks.length - 1))] as HTMLElement | undefined;
  if (!el) return [area, 0];
  if (el.tagName === 'HR') {
    const next = el.nextElementSibling as HTMLElement | null;
    if (!next) return [area, area.childNodes.length];
    el = next;
    offset = 0;
  }
  const doc = area.ownerDocument;
  const walker = doc.createTreeWalker(el, 4);
  let left = offset;
  let last: Text | null = null;
  for (let t = walker.nextNode() as Text | null; t; t = walker.nextNode() as Text | null) {
    const n = t.data.length;
    if (left < n || (left === n && !after)) return [t, left];
    left -= n;
    last = t;
  }
  if (!last) return [el, 0];
  // Past the end of a marked run: the browser would put the caret back inside it, so a
  // zero-width stand-in after the run holds it (reading drops it).
  if (after && last.parentNode !== el) {
    const hold = doc.createTextNode(HOLD);
    el.append(hold);
    return [hold, 1];
  }
  return [last, last.data.length];
}

/** Puts the selection at visible offsets of the area's lines. */
export function placeSel(area: HTMLElement, sel: LineSel): void {
  const doc = area.ownerDocument;
  const s = doc.getSelection();
  if (!s) return;
  const [n1, o1] = pointAt(area, sel.l1, sel.o1, sel.after1);
  const [n2, o2] = pointAt(area, sel.l2, sel.o2, sel.after2);
  const r = doc.createRange();
  r.setStart(n1, o1);
  r.setEnd(n2, o2);
  if (r.collapsed && (n1 !== n2 || o1 !== o2)) r.setEnd(n1, o1);
  s.removeAllRanges();
  s.addRange(r);
}

/** The visible selection over blocks drawn as they are now (no redraw). */
export function currentSel(area: HTMLElement, blocks: readonly Block[]): LineSel | null {
  const r = readArea(area, area.ownerDocument.getSelection());
  return r.sel ? visibleSel(blocks, r.sel) : null;
}
