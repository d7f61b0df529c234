import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  apply,
  clampTexts,
  DEFAULTS,
  followTokens,
  normalize,
  presetFileText,
  presetFromFile,
  PRESETS,
  textContrasts,
} from './appearance';
import { badgeInk, hexOfHsv, hsvOf } from './colorModel';
import { clampAgainst, contrast, derive, mix, normHex } from './themeTokens';

const tokens = JSON.parse(readFileSync(join(__dirname, 'tokens.json'), 'utf8'));

describe('theme tokens', () => {
  it('normalise, mix and measure colours as WCAG does', () => {
    expect([normHex('#ABC'), normHex('#1234567'), normHex('red'), normHex('#12')]).toEqual([
      '#aabbcc',
      '#123456',
      '#808080',
      '#808080',
    ]);
    expect(mix('#000000', '#ffffff', 0.5)).toBe('#808080');
    expect(mix('#000000', '#ffffff', 7)).toBe('#ffffff');
    expect(contrast('#000000', '#ffffff')).toBeCloseTo(21, 5);
    expect(contrast('#777777', '#ffffff')).toBeCloseTo(4.48, 2);
  });

  it('missing seeds give the default preset; its accent carries white text', () => {
    const p = derive(null, false);
    expect(p).toEqual(derive(PRESETS[0].seeds, false));
    expect(p.onBrand).toBe('#ffffff');
    // The shipped token file holds the same defaults for the first frame.
    expect(p.bg).toBe(tokens.color.bg.$value);
    expect(derive(null, true).bg).toBe(tokens.color.bg.$extensions['com.tavun.dark'].$value);
  });

  it('a yellow accent gets dark text on it and a brand text pushed to 4.5:1 on light surfaces', () => {
    const p = derive({ accent: '#ffff00' }, false);
    expect(p.onBrand).toBe('#1c2333');
    expect(contrast(p.brandText, p.bg)).toBeGreaterThanOrEqual(4.495);
    expect(contrast(p.brandText, p.panel)).toBeGreaterThanOrEqual(4.495);
    expect(clampAgainst('#ffff00', ['#ffffff'], 4.5)).not.toBe('#ffff00');
  });

  it('depth 60 darkens the light canvas by 54 % and lightens the dark one by 36 %', () => {
    const light = derive({ depth: 60 }, false);
    const dark = derive({ depth: 60 }, true);
    expect(light.canvasBg).toBe(mix(light.bg, '#000000', 0.54));
    expect(dark.canvasBg).toBe(mix(dark.bg, '#ffffff', 0.36));
  });

  it('text colours reach their ratio against every surface in both themes', () => {
    for (const dark of [false, true]) {
      const p = derive({ neutral: '#7a8594', accent: '#0057d8', depth: 22 }, dark);
      for (const s of [p.bg, p.panel, p.layer, p.nodeBg, p.hover])
        expect(contrast(p.text, s)).toBeGreaterThanOrEqual(6.99);
    }
  });
});

describe('appearance', () => {
  it.each([
    [
      'an upper-case short white override is stored long and lower case',
      { overrides: { bg: '#FFF' } },
      (a: any) => a.overrides.bg,
      '#ffffff',
    ],
    [
      'a colour name is dropped',
      { overrides: { bg: 'red', panel: '#123' } },
      (a: any) => a.overrides,
      { panel: '#112233' },
    ],
    ['a grid gap of 100 is 40', { sizes: { gridGap: 100 } }, (a: any) => a.sizes.gridGap, 40],
    ['an unknown dash is dashed', { sizes: { edgeDash: 'wavy' } }, (a: any) => a.sizes.edgeDash, 'dashed'],
    [
      'an unknown grid style with the grid off is blank',
      { sizes: { gridOn: false, gridStyle: 'x' } },
      (a: any) => a.sizes.gridStyle,
      'blank',
    ],
    [
      'a long preset name is cut to 20',
      { presets: [{ name: 'x'.repeat(30) }] },
      (a: any) => a.presets[0].name.length,
      20,
    ],
  ])('%s', (_what, appearance, pick, want) => {
    expect(pick(normalize({ canvas: { appearance } }))).toEqual(want);
  });

  it('reads a version-1 record: seeds, sizes at top level, per-theme pairs when not automatic', () => {
    const a = normalize({
      canvas: {
        appearance: {
          seedNeutral: '#707070',
          accent: '#0057d8',
          depth: 30,
          gridGap: 30,
          auto: false,
          canvasBgLight: '#eeeeee',
          canvasBgDark: '#222',
          nodeBorderLight: '#999999',
          presets: [{ name: '旧', values: { seedAccent: '#ff0000', auto: true, canvasBgLight: '#000000' } }],
        },
      },
    });
    expect(a).toMatchObject({
      v: 2,
      seeds: { neutral: '#707070', accent: '#0057d8', depth: 30 },
      overrides: { canvasBg: '#eeeeee', border: '#999999' },
      overridesDark: { canvasBg: '#222222' },
      sizes: { gridGap: 30 },
    });
    expect(a.presets[0]).toMatchObject({ name: '旧', seeds: { accent: '#ff0000' }, overrides: {} });
  });

  it('an override replaces its token and the surfaces that follow it are mixed from it', () => {
    const cfg = normalize({ canvas: { appearance: { overridesDark: { bg: '#000000', canvasBg: '#202020' } } } });
    const p = followTokens(cfg, true);
    expect(p.bg).toBe('#000000');
    expect(p.chrome).toBe(mix('#000000', '#202020', 0.4));
    expect(followTokens(cfg, false).bg).toBe(derive(null, false).bg);
  });

  it('applies sizes and colours to the root, and leaves it untouched when applying fails', () => {
    const set = new Map<string, string>();
    const root = {
      style: { setProperty: (n: string, v: string) => set.set(n, v) },
      setAttribute: (n: string, v: string) => set.set(n, v),
    };
    expect(apply({ canvas: { appearance: { sizes: { gridGap: 100, edgeDash: 'dotted' } } } }, true, root)).toBe(true);
    expect(set.get('--qvu-grid-gap')).toBe('40px');
    expect(set.get('--qvu-edge-dash')).toBe('1 3');
    expect(set.get('data-qvu-grid')).toBe('dots');
    expect(set.get('--qvu-bg')).toBe(derive(null, true).bg);
    const broken = { style: { setProperty: () => {} }, setAttribute: () => {} };
    const throwing = {
      ...broken,
      setAttribute: () => {
        throw new Error('x');
      },
    };
    expect(apply(null, false, throwing)).toBe(false);
  });
});

describe('appearance tuning', () => {
  it('hue/saturation/value round-trips colours, greys and black', () => {
    for (const c of ['#ff0000', '#12ab34', '#808080', '#000000', '#ffffff', '#6b7280', '#ffff00']) {
      expect(hexOfHsv(hsvOf(c))).toBe(c);
    }
    expect(hsvOf('#00ff00')).toEqual({ h: 120, s: 1, v: 1 });
    expect([badgeInk('#ffff00'), badgeInk('#1c2333'), badgeInk('#6b7280')]).toEqual(['#1c2333', '#ffffff', '#1c2333']);
  });

  it('clamping the four texts lifts each to 4.5:1 and keeps the rest following', () => {
    const low = normalize({
      canvas: { appearance: { v: 2, overrides: { text: '#bbbbbb', nodeText2: '#cccccc', brand: '#ff0000' } } },
    });
    const before = textContrasts(low, false);
    expect(before.find((r) => r.token === 'text')!.ratio).toBeLessThan(4.5);
    const fixed = clampTexts(low, false);
    for (const r of textContrasts(fixed, false)) expect(r.ratio).toBeGreaterThanOrEqual(4.495);
    expect(fixed.overrides.brand).toBe('#ff0000');
    expect(fixed.overridesDark).toEqual(low.overridesDark);
    // A text that already reads keeps following the seeds.
    expect(clampTexts(DEFAULTS, false).overrides).toEqual({});
  });

  it('a preset survives export and import; other files are refused', () => {
    const p = { ...PRESETS[1], name: '我的' };
    expect(presetFromFile(presetFileText(p))).toEqual(p);
    expect(presetFromFile('{"seeds":{"accent":"#F00"}}')!.seeds.accent).toBe('#ff0000');
    for (const bad of ['not json', '[]', '{"kind":"x"}', '{"name":"只有名字"}']) expect(presetFromFile(bad)).toBeNull();
  });
});
