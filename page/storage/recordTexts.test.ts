import { describe, expect, it } from 'vitest';
import { createRecordTexts, oneByteText } from './recordTexts';

const oneByte = (s: string) => !/[\u0100-\uffff]/.test(s);

describe('record texts', () => {
  it('parse to what JSON.stringify gives, odd members included, and are its very text when nothing is wide', () => {
    const cases: Record<string, unknown>[] = [
      { id: 'ws1', nodes: [], edges: [], groups: [] },
      {
        id: 'ws1',
        name: 'Board "1"\n',
        nodes: [{ id: 'a', data: { text: 'x', n: null, u: undefined, arr: [1, undefined] } }, undefined, null, 3, 'x'],
        skip: undefined,
        f: () => 1,
        when: new Date(0),
      },
      { nodes: [{ toJSON: () => ({ swapped: true }) }] },
    ];
    for (const rec of cases) expect(createRecordTexts()(rec)).toBe(JSON.stringify(rec));
  });

  it.each([
    [
      'sparse wide characters are escaped to one byte',
      {
        id: 'ws2',
        name: '画布',
        nodes: [
          { id: 'a', data: { text: `${'a long english prompt '.repeat(5)}海报 😀 é \u0100`, lone: '\ud800x' } },
          { id: 'b', data: { text: '全是中文的提示词' } },
        ],
      },
      true,
    ],
    ['mostly wide text stays as JSON wrote it', { id: 'ws3', nodes: [{ text: '海报光影极简复古海报光影' }] }, false],
  ])('%s', (_, rec, escaped) => {
    const text = createRecordTexts()(rec);
    expect(JSON.parse(text)).toEqual(rec);
    if (escaped) expect(oneByte(text)).toBe(true);
    else expect(text).toBe(JSON.stringify(rec));
  });

  it('reuse the text of unchanged elements and serialise replaced ones', () => {
    const texts = createRecordTexts();
    const a = { id: 'a', x: 1 };
    const b = { id: 'b', x: 2 };
    texts({ id: 'ws', nodes: [a, b] });
    // Elements are never rewritten in place, so a stale text here shows the reuse.
    a.x = 99;
    expect(texts({ id: 'ws', nodes: [a, { ...b, x: 3 }] })).toBe(
      '{"id":"ws","nodes":[{"id":"a","x":1},{"id":"b","x":3}]}',
    );
  });

  it('warm serialises new elements a slice at a time, and the texts it made are the ones used', () => {
    const texts = createRecordTexts();
    const nodes = Array.from({ length: 100 }, (_, i) => ({ id: 'n' + i, text: i % 3 ? 'plain ' + i : '海报 ' + i }));
    const rec = { id: 'ws', nodes };
    // A deadline already passed: each call stops at its first clock check.
    let slices = 1;
    while (!texts.warm(rec, 0, () => 0)) slices++;
    expect(slices).toBe(7);
    nodes[5].text = 'changed in place';
    const back = JSON.parse(texts(rec));
    expect(back.nodes[5].text).toBe('plain 5');
    expect(back.nodes[6]).toEqual({ id: 'n6', text: '海报 6' });
  });

  it.each([
    ['ASCII with escapes', '{"t":"a\\u6d77\\n","n":1}'],
    ['Latin text', '{"t":"café ÿ \u0080"}'],
    ['wide text', '{"t":"海报"}'],
  ])('%s reads back the same through the one-byte form', (_, text) => {
    expect(oneByteText(text)).toBe(text);
    expect(JSON.parse(oneByteText(text))).toEqual(JSON.parse(text));
  });
});
