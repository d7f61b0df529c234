import { describe, expect, it } from 'vitest';
import { storageText } from './storageText';

const oneByte = (s: string) => !/[\u0100-\uffff]/.test(s);

describe('storage text', () => {
  it.each([
    ['plain Latin text stays as it is', { a: 'prompt, é ü', n: [1, null] }, 'same'],
    ['sparse wide characters are escaped', { name: '画布 A', text: `${'a long english prompt, '.repeat(4)}海报 😀 \u0100`, lone: '\ud800x' }, 'one-byte'],
    ['mostly wide text stays two-byte', { text: '海报光影极简复古海报光影' }, 'same'],
  ])('%s', (_, value, expected) => {
    const json = JSON.stringify(value);
    const text = storageText(json);
    expect(JSON.parse(text)).toEqual(value);
    if (expected === 'same') expect(text).toBe(json);
    else expect(oneByte(text)).toBe(true);
  });
});
