import { describe, expect, it } from 'vitest';
import {
  buildGenerationBody,
  clampKTier,
  DEFAULT_TEMPLATE,
  kToken,
  parseBodyTemplate,
  ratioToken,
  renderTemplate,
  resolveKind,
  TEMPLATE_BAD_JSON,
  TEMPLATE_NOT_OBJECT,
} from './requestShape';

const base = (model: string, prompt = 'p') => ({ model, prompt, n: 1, response_format: 'url' });

describe('request family', () => {
  it.each([
    ['gemini-2.5-flash-image', undefined, undefined, undefined, 'gemini'],
    ['Nano-Banana-pro', undefined, undefined, undefined, 'gemini'],
    ['doubao-seedream-4-0', undefined, undefined, undefined, 'doubao'],
    ['即梦-3', undefined, undefined, undefined, 'doubao'],
    ['gpt-image-2', undefined, undefined, undefined, 'openai'],
    // The model entry's kind first, then the service's, then the rules.
    ['gemini-2.5-flash-image', 'doubao', undefined, 'custom', 'custom'],
    ['gemini-2.5-flash-image', 'doubao', undefined, 'bogus', 'doubao'],
    ['x-image', 'bogus', [{ match: '^x-', kind: 'gemini' }], undefined, 'gemini'],
    [
      'x-image',
      undefined,
      [
        { match: '(', kind: 'gemini' },
        { match: 'image', kind: 'nope' },
      ],
      undefined,
      'openai',
    ],
    // Service rules replace the default ones.
    ['gemini-2.5-flash-image', undefined, [{ match: '^zzz', kind: 'doubao' }], undefined, 'openai'],
  ])('%s with service kind %j, rules %j, model kind %j is %s', (model, kind, rules, modelKind, out) => {
    expect(resolveKind(model, kind, rules, modelKind)).toBe(out);
  });
});

describe('tokens and tiers', () => {
  it.each([
    ['16:9', '16x9'],
    ['21 : 9', '21x9'],
    ['0016:0009', '16x9'],
    ['4×3', '4x3'],
    ['3/2', '3x2'],
    ['16-9', ''],
    ['auto', ''],
    ['12345:1', ''],
  ])('ratio %j gives %j', (ratio, token) => {
    expect(ratioToken(ratio)).toBe(token);
  });

  it.each([
    ['4K', 'doubao-seedream-3-0-t2i', { res: '2K', capped: true }],
    ['2k', 'Seedream-3-0', { res: '2K', capped: false }],
    ['4K', 'doubao-seedream-5-0-pro', { res: '3K', capped: true }],
    ['3K', 'doubao-seedream-5-0-pro', { res: '3K', capped: false }],
    ['4K', 'doubao-seedream-4-0', { res: '4K', capped: false }],
    ['标准', 'doubao-seedream-4-0', { res: '', capped: false }],
  ])('tier %s for %s clamps to %j', (res, model, out) => {
    expect(clampKTier(res, model)).toEqual(out);
  });

  it('K token is the lower-case tier', () => {
    expect([kToken(' 2k '), kToken('5K')]).toEqual(['2k', '']);
  });
});

describe('body by family', () => {
  it.each([
    [
      'openai',
      { model: 'gpt-image-2', size: '1024x1024', ratio: '1:1', res: '1K' },
      { ...base('gpt-image-2'), size: '1024x1024' },
    ],
    ['openai', { model: 'gpt-image-2', size: '', ratio: '1:1', res: '' }, base('gpt-image-2')],
    ['unknown', { model: 'm', size: 'auto' }, { ...base('m'), size: 'auto' }],
    ['gemini', { model: 'gemini-x', size: '', ratio: 'auto', res: '1K' }, { ...base('gemini-x'), quality: '1k' }],
    [
      'gemini',
      { model: 'gemini-x', size: '2048x1152', ratio: '16:9', res: '2K' },
      { ...base('gemini-x'), size: '16x9', quality: '2k' },
    ],
    [
      'gemini',
      { model: 'gemini-x', size: '1', ratio: '16:9', res: '2K', sizeMode: 'pixel' },
      { ...base('gemini-x'), size: '16x9' },
    ],
    [
      'doubao',
      { model: 'doubao-seedream-3-0-t2i', size: '', ratio: 'auto', res: '4K' },
      { ...base('doubao-seedream-3-0-t2i'), watermark: false, size: '2K' },
    ],
    [
      'doubao',
      { model: 'doubao-seedream-3-0-t2i', size: '3840x2160', ratio: '16:9', res: '4K' },
      { ...base('doubao-seedream-3-0-t2i'), watermark: false, size: '3840x2160' },
    ],
    [
      'doubao',
      { model: 'doubao-seedream-4-0', size: '3840x2160', ratio: '16:9', res: '4K', sizeMode: 'k' },
      { ...base('doubao-seedream-4-0'), watermark: false, size: '4K' },
    ],
    [
      'doubao',
      { model: 'doubao-seedream-4-0', size: '', ratio: 'auto', res: '', watermark: 'yes' },
      { ...base('doubao-seedream-4-0'), watermark: false },
    ],
    [
      'doubao',
      { model: 'doubao-seedream-4-0', size: '1024x1024', ratio: '1:1', res: '1K', watermark: true },
      { ...base('doubao-seedream-4-0'), watermark: true, size: '1024x1024' },
    ],
  ])('%s %j sends %j', (kind, input, body) => {
    expect(buildGenerationBody({ kind, prompt: 'p', ...input }).body).toEqual(body);
  });

  it('reports the cap and the size mode it used', () => {
    const capped = buildGenerationBody({ kind: 'doubao', model: 'seedream-3-0', ratio: 'auto', res: '4K' });
    expect([capped.capped, capped.sizeMode, capped.kTier]).toEqual([true, 'k', '2K']);
    const pixel = buildGenerationBody({
      kind: 'doubao',
      model: 'seedream-3-0',
      ratio: '1:1',
      res: '4K',
      size: '1024x1024',
    });
    expect([pixel.capped, pixel.sizeMode, pixel.aspect]).toEqual([false, 'pixel', '1x1']);
  });
});

describe('custom template', () => {
  const vars = { model: 'm', n: 1, res: '2K', res_k: '2k', size: '', width: '' };

  it.each([
    [
      { a: '$model-$res_k', b: ['$n', 'x$n'], c: 5, d: null, e: true },
      { a: 'm-2k', b: [1, 'x1'], c: 5, d: null, e: true },
    ],
    [
      { a: '$unknown and $model', b: '$unknown' },
      { a: '$unknown and m', b: '$unknown' },
    ],
    [
      { a: '$width', b: 'w=$size;' },
      { a: '', b: 'w=;' },
    ],
    [
      { a: '$$model', b: '$1x' },
      { a: '$m', b: '$1x' },
    ],
  ])('%j renders as %j', (template, out) => {
    expect(renderTemplate(template, vars)).toEqual(out);
  });

  it('never runs what a template says', () => {
    (globalThis as { __ran?: boolean }).__ran = false;
    const template = JSON.parse(
      '{"a":"${globalThis.__ran=true}","b":"`$model`","__proto__":{"polluted":1},"c":"$constructor"}',
    );
    const out = renderTemplate(template, vars) as Record<string, unknown>;
    expect((globalThis as { __ran?: boolean }).__ran).toBe(false);
    expect(out).toEqual({ a: '${globalThis.__ran=true}', b: '`m`', c: '$constructor' });
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it.each([
    [
      { image_config: { image_size: '$res_k', aspect_ratio: '$ratio', w: '$width', h: '$height' }, count: '$n' },
      {
        image_config: { image_size: '2k', aspect_ratio: '16:9', w: '2048', h: '1152' },
        count: 1,
        model: 'gem',
        prompt: 'p',
      },
    ],
    [
      { model: 'fixed', x: '$ratio_x' },
      { model: 'fixed', x: '16x9', prompt: 'p' },
    ],
    [['$model'], {}],
    [undefined, { model: 'gem', prompt: 'p', image_config: { image_size: '2k', aspect_ratio: '16:9' } }],
  ])('template %j sends %j', (template, body) => {
    const b = buildGenerationBody({
      kind: 'custom',
      model: 'gem',
      prompt: 'p',
      size: '2048x1152',
      ratio: '16:9',
      res: '2K',
      template,
    });
    expect(b.body).toEqual(body);
  });

  it('the default template is the one the settings offer', () => {
    expect(DEFAULT_TEMPLATE).toEqual({
      model: '$model',
      prompt: '$prompt',
      image_config: { image_size: '$res_k', aspect_ratio: '$ratio' },
    });
  });

  it.each([
    ['{"a":"$model"}', { ok: true, body: { a: '$model' } }],
    ['["$model"]', { ok: false, error: TEMPLATE_NOT_OBJECT }],
    ['"$model"', { ok: false, error: TEMPLATE_NOT_OBJECT }],
    ['null', { ok: false, error: TEMPLATE_NOT_OBJECT }],
    ['{a:1}', { ok: false, error: TEMPLATE_BAD_JSON }],
  ])('typed template %s reads as %j', (textIn, out) => {
    expect(parseBodyTemplate(textIn)).toEqual(out);
  });
});
