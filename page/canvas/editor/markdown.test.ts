import { describe, expect, it } from 'vitest';
import {
  caretOutside,
  parseLine,
  parseMarkdown,
  plainOf,
  renumber,
  serializeMarkdown,
  storedText,
  stripMarks,
  visibleOffset,
  type Block,
  type Inline,
} from './markdown';

/** A compact picture of a line's runs: marks as tags around their text. */
function shape(nodes: readonly Inline[]): string {
  return nodes.map((n) => ('text' in n ? n.text : `<${n.mark}>${shape(n.children)}</${n.mark}>`)).join('');
}
function describeBlock(b: Block): string {
  switch (b.type) {
    case 'hr':
      return 'hr';
    case 'h':
      return `h${b.level}:${shape(b.inline)}`;
    case 'li':
      return `${b.ordered ? 'ol' : 'ul'}${b.depth}(${b.marker}):${shape(b.inline)}`;
    default:
      return `p:${shape(b.inline)}`;
  }
}

describe('prompt Markdown', () => {
  // Each text reads as the given blocks and writes back unchanged.
  const table: [string, string][] = [
    ['plain words', 'p:plain words'],
    ['', 'p:'],
    ['# Title', 'h1:Title'],
    ['## Sub', 'h2:Sub'],
    ['### Small', 'h3:Small'],
    ['#### four', 'p:#### four'],
    ['#no space', 'p:#no space'],
    ['---', 'hr'],
    ['-----', 'hr'],
    ['--', 'p:--'],
    ['- item', 'ul0(-):item'],
    ['* star', 'ul0(*):star'],
    ['+ plus', 'ul0(+):plus'],
    ['1. one', 'ol0(1.):one'],
    ['7) seven', 'ol0(7)):seven'],
    ['  - nested', 'ul1(-):nested'],
    ['          - deepest', 'ul5(-):deepest'],
    ['-no space', 'p:-no space'],
    ['**bold**', 'p:<b>bold</b>'],
    ['*italic*', 'p:<i>italic</i>'],
    ['~~gone~~', 'p:<s>gone</s>'],
    ['***both***', 'p:<b><i>both</i></b>'],
    ['**bold *and italic* here**', 'p:<b>bold <i>and italic</i> here</b>'],
    ['~~**struck bold**~~', 'p:<s><b>struck bold</b></s>'],
    ['*a***b**', 'p:<i>a</i><b>b</b>'],
    ['a * b * c', 'p:a * b * c'],
    ['2 ** 3 ** 4', 'p:2 ** 3 ** 4'],
    ['**unclosed', 'p:**unclosed'],
    ['**a*', 'p:*<i>a</i>'],
    ['****', 'p:****'],
    ['# **Bold** title', 'h1:<b>Bold</b> title'],
    ['  1. *deep* ~~x~~', 'ol1(1.):<i>deep</i> <s>x</s>'],
    ['<img src=x onerror=alert(1)>', 'p:<img src=x onerror=alert(1)>'],
  ];
  it.each(table)('%j reads as %s and writes back', (text, want) => {
    const blocks = parseMarkdown(text);
    expect(blocks.map(describeBlock).join('\n')).toBe(want);
    expect(serializeMarkdown(blocks)).toBe(text);
  });

  it('reads a whole prompt line by line and writes it back', () => {
    const text = '# 海报\n\n- 主体：**猫**\n  - 橘色\n1. 第一\n2. 第二\n---\n*柔光*，~~模糊~~';
    const blocks = parseMarkdown(text);
    expect(blocks.map((b) => b.type)).toEqual(['h', 'p', 'li', 'li', 'li', 'li', 'hr', 'p']);
    expect(serializeMarkdown(blocks)).toBe(text);
  });

  it('counts a tab as two spaces and caps nesting at six levels', () => {
    expect(describeBlock(parseLine('\t- a'))).toBe('ul1(-):a');
    expect(describeBlock(parseLine('\t\t\t\t\t\t\t- a'))).toBe('ul5(-):a');
    expect(describeBlock(parseLine(' - a'))).toBe('ul0(-):a');
    // Written back in steps of two spaces and one space after the sign.
    expect(serializeMarkdown(parseMarkdown('\t-\ta'))).toBe('  - a');
  });

  it('keeps spaces at the ends of a run outside its signs, and drops empty runs', () => {
    const blocks: Block[] = [
      {
        type: 'p',
        inline: [
          { text: 'a', at: 0 },
          { mark: 'b', children: [{ text: ' b ', at: 0 }] },
          { text: 'c', at: 0 },
          { mark: 'i', children: [] },
        ],
      },
    ];
    const md = serializeMarkdown(blocks);
    expect(md).toBe('a **b** c');
    expect(describeBlock(parseMarkdown(md)[0])).toBe('p:a <b>b</b> c');
  });

  it('numbers ordered items per run and depth', () => {
    const md = serializeMarkdown(renumber(parseMarkdown('3. a\n1. b\n  1. x\n  1. y\n1. c\n- d\n1) e\n\n1. f')));
    expect(md).toBe('3. a\n4. b\n  1. x\n  2. y\n5. c\n- d\n1) e\n\n1. f');
  });

  it('carries a caret from the source line to the visible text', () => {
    const h = parseLine('# **ab**c');
    if (h.type !== 'h') throw new Error('heading expected');
    expect(plainOf(h.inline)).toBe('abc');
    // Before "a", between "a" and "b", after the closing signs, at the end.
    expect([4, 5, 8, 9].map((m) => visibleOffset(h.inline, m))).toEqual([0, 1, 2, 3]);
    // Right after "b" the caret is in the bold run; after its closing signs it is not.
    expect([6, 8].map((m) => caretOutside(h.inline, m))).toEqual([false, true]);
  });

  it('strips headings, lists and marks but keeps rules', () => {
    const out = parseMarkdown('# **T**\n- *a*\n---').map(stripMarks);
    expect(serializeMarkdown(out)).toBe('T\na\n---');
  });

  it('stores the text without newlines at its end', () => {
    expect(storedText('a\n\nb\n\n\n')).toBe('a\n\nb');
    expect(storedText('\n')).toBe('');
  });
});
