import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { flattenTokens, tokensCss, tokenVar } from './tokenCss';

const doc = JSON.parse(readFileSync(join(__dirname, 'tokens.json'), 'utf8'));

describe('design tokens', () => {
  it('name variables as the style sheet and the canvas read them', () => {
    expect(
      [
        ['color', 'bg'],
        ['color', 'plugin', 'hover'],
        ['layout', 'edge-w'],
        ['font', 'size', 'xs'],
        ['radius', 'card'],
        ['component', 'popover', 'w'],
        ['motion', 'ease', 'out'],
      ].map(tokenVar),
    ).toEqual([
      '--qvu-bg',
      '--qvu-plugin-hover',
      '--qvu-edge-w',
      '--qvu-font-xs',
      '--qvu-radius-card',
      '--qvu-popover-w',
      '--qvu-motion-ease-out',
    ]);
  });

  it('ship 73 colour tokens, every variable once, and the dark values under the dark class', () => {
    const colours = flattenTokens({ color: doc.color });
    expect(colours).toHaveLength(73);
    const names = flattenTokens(doc).map((t) => t.name);
    expect(new Set(names).size).toBe(names.length);
    const css = tokensCss(doc);
    const [light, dark] = css.split(':root.theme-dark');
    expect(light).toContain('--qvu-bg: #f7f7f7;');
    expect(dark).toContain('--qvu-bg: #121212;');
    expect(dark).toContain('--qvu-shadow-sm: 0 2px 8px rgba(0, 0, 0, 0.35);');
    expect(dark).not.toContain('--qvu-space-16');
    expect(doc.$version).toBe('3.26.44');
  });
});
