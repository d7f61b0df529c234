/**
 * The light Markdown of prompt texts as a tree of tokens, and back. One line
 * is one block: a heading (one to three "#"), a rule (three or more "-"), a
 * list item (bullet or number, nested by indentation in steps of two, a tab
 * counting two, six levels at most) or a paragraph. Inside a block: bold
 * (**), italic (*) and struck (~~) runs, which may nest.
 *
 * Text leaves remember where they stood in their line, so a caret can be
 * carried from the source to the formatted view.
 */

export type Mark = 'b' | 'i' | 's';

export interface TextLeaf {
  text: string;
  /** Offset of the leaf's first character in its source line. */
  at: number;
}
export interface MarkRun {
  mark: Mark;
  children: Inline[];
}
export type Inline = TextLeaf | MarkRun;

export const MAX_DEPTH = 5;

export type Block =
  | { type: 'p'; inline: Inline[] }
  | { type: 'h'; level: 1 | 2 | 3; inline: Inline[] }
  | { type: 'hr'; raw: string }
  | { type: 'li'; ordered: boolean; depth: number; marker: string; inline: Inline[] };

const OPENERS: readonly [string, Mark][] = [
  ['~~', 's'],
  ['**', 'b'],
  ['*', 'i'],
];
const SIGN: Record<Mark, string> = { b: '**', i: '*', s: '~~' };

const isSpace = (c: string | undefined) => c === undefined || /\s/.test(c);

/** Inline runs of one line's text, starting at `base` in the line. */
export function parseInline(text: string, base = 0): Inline[] {
  const failed = new Set<string>();

  // Parses from `pos` until `closer` (when given) closes the run; answers null when it never does.
  function run(pos: number, closer: string | null, open: string): { nodes: Inline[]; end: number } | null {
    const nodes: Inline[] = [];
    let buf = '';
    let bufAt = pos;
    const flush = () => {
      if (buf) nodes.push({ text: buf, at: base + bufAt });
      buf = '';
    };
    const start = pos;
    while (pos < text.length) {
      if (closer && pos > start && text.startsWith(closer, pos) && !isSpace(text[pos - 1])) {
        flush();
        return { nodes, end: pos + closer.length };
      }
      let taken = false;
      for (const [sign, mark] of OPENERS) {
        if (!text.startsWith(sign, pos) || open.includes(mark)) continue;
        const inner = pos + sign.length;
        // A sign must touch its text; a lone "*" before another is no italic (that is "**").
        if (isSpace(text[inner]) || (sign === '*' && text[inner] === '*') || text.indexOf(sign, inner + 1) < 0)
          continue;
        const key = `${mark}${inner}${open}`;
        if (failed.has(key)) continue;
        const sub = run(inner, sign, open + mark);
        if (!sub) {
          failed.add(key);
          continue;
        }
        flush();
        nodes.push({ mark, children: sub.nodes });
        pos = sub.end;
        bufAt = pos;
        taken = true;
        break;
      }
      if (taken) continue;
      if (!buf) bufAt = pos;
      buf += text[pos];
      pos++;
    }
    if (closer) return null;
    flush();
    return { nodes, end: pos };
  }

  return run(0, null, '')!.nodes;
}

const HEADING = /^(#{1,3}) /;
const RULE = /^-{3,}$/;
const ITEM = /^([ \t]*)([-*+]|\d{1,9}[.)])[ \t]+/;

/** Indentation width: a space counts one, a tab two. */
const widthOf = (indent: string) => [...indent].reduce((w, c) => w + (c === '\t' ? 2 : 1), 0);

export function parseLine(line: string): Block {
  const h = HEADING.exec(line);
  if (h) {
    const at = h[0].length;
    return { type: 'h', level: h[1].length as 1 | 2 | 3, inline: parseInline(line.slice(at), at) };
  }
  if (RULE.test(line)) return { type: 'hr', raw: line };
  const li = ITEM.exec(line);
  if (li) {
    const at = li[0].length;
    return {
      type: 'li',
      ordered: /\d/.test(li[2]),
      depth: Math.min(MAX_DEPTH, Math.floor(widthOf(li[1]) / 2)),
      marker: li[2],
      inline: parseInline(line.slice(at), at),
    };
  }
  return { type: 'p', inline: parseInline(line) };
}

export function parseMarkdown(text: string): Block[] {
  return String(text ?? '')
    .replace(/\r\n?/g, '\n')
    .split('\n')
    .map(parseLine);
}

/**
 * Writes marks around their text. Spaces at a run's ends go outside its signs,
 * and a run with no text inside is dropped: either would read back as plain text.
 */
export function serializeInline(nodes: readonly Inline[]): string {
  let out = '';
  for (const n of nodes) {
    if ('text' in n) {
      out += n.text;
      continue;
    }
    const inner = serializeInline(n.children);
    const m = /^(\s*)([\s\S]*?)(\s*)$/.exec(inner)!;
    if (!m[2]) {
      out += inner;
      continue;
    }
    out += m[1] + SIGN[n.mark] + m[2] + SIGN[n.mark] + m[3];
  }
  return out;
}

export function serializeLine(b: Block): string {
  switch (b.type) {
    case 'hr':
      return RULE.test(b.raw) ? b.raw : '---';
    case 'h':
      return '#'.repeat(b.level) + ' ' + serializeInline(b.inline);
    case 'li':
      return '  '.repeat(Math.max(0, Math.min(MAX_DEPTH, b.depth))) + b.marker + ' ' + serializeInline(b.inline);
    default:
      return serializeInline(b.inline);
  }
}

export function serializeMarkdown(blocks: readonly Block[]): string {
  return blocks.map(serializeLine).join('\n');
}

/** The text a user stores: no newlines at the end. */
export const storedText = (md: string): string => md.replace(/\n+$/, '');

/**
 * Numbers ordered items in order: a run of items at one depth keeps its first
 * number and counts on from it; deeper items in between belong to the run,
 * anything else at that depth or above ends it.
 */
export function renumber(blocks: readonly Block[]): Block[] {
  const next: (number | null)[] = new Array<number | null>(MAX_DEPTH + 1).fill(null);
  return blocks.map((b) => {
    if (b.type !== 'li') {
      next.fill(null);
      return b;
    }
    for (let d = b.depth + 1; d <= MAX_DEPTH; d++) next[d] = null;
    if (!b.ordered) {
      next[b.depth] = null;
      return b;
    }
    const m = /^(\d+)([.)])$/.exec(b.marker);
    const delim = m ? m[2] : '.';
    const n = next[b.depth] ?? (m ? Number(m[1]) : 1);
    next[b.depth] = n + 1;
    const marker = `${n}${delim}`;
    return marker === b.marker ? b : { ...b, marker };
  });
}

/** The visible text of some runs. */
export function plainOf(nodes: readonly Inline[]): string {
  return nodes.map((n) => ('text' in n ? n.text : plainOf(n.children))).join('');
}

/** Where a caret at `mdOffset` of a line lands in the visible text of that line's runs. */
export function visibleOffset(nodes: readonly Inline[], mdOffset: number): number {
  let count = 0;
  for (const n of nodes) {
    if ('text' in n) {
      count += Math.max(0, Math.min(n.text.length, mdOffset - n.at));
      continue;
    }
    count += visibleOffset(n.children, mdOffset);
  }
  return count;
}

/**
 * Whether a caret at `mdOffset` sits outside the text leaves (after closing
 * signs, say): at a boundary it then belongs to what follows, not to the run
 * that just ended.
 */
export function caretOutside(nodes: readonly Inline[], mdOffset: number): boolean {
  const inside = (list: readonly Inline[]): boolean =>
    list.some((n) => ('text' in n ? n.at < mdOffset && mdOffset <= n.at + n.text.length : inside(n.children)));
  return !inside(nodes);
}

/** The block's runs with every mark taken off. */
export function stripMarks(b: Block): Block {
  if (b.type === 'hr') return b;
  const text = plainOf(b.inline);
  return { type: 'p', inline: text ? [{ text, at: 0 }] : [] };
}
