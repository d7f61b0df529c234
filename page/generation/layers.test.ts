import { describe, expect, it } from 'vitest';
import { buildLayerPrompt, layerEstimate, layerFileName, parseLayerBox } from './layers';

describe('layer list', () => {
  it.each([
    ['10, 20 30 40', [10, 20, 30, 40]],
    ['10，20，30，40', [10, 20, 30, 40]],
    ['10x20×30 40', [10, 20, 30, 40]],
    ['  1.6 -3 2.4 7  ', [2, 0, 2, 7]],
    ['', null],
    ['   ', null],
    ['1 2 3', undefined],
    ['1 2 3 4 5', undefined],
    ['1 2 a 4', undefined],
  ])('the region %j reads as %j (undefined: refused, nothing stored)', (text, want) => {
    expect(parseLayerBox(text)).toEqual(want);
  });

  it('builds the instruction from the named layers, boxes inline', () => {
    expect(
      buildLayerPrompt([
        { name: '背景', bbox: null },
        { name: '  ', bbox: [1, 2, 3, 4] },
        { name: '文字', bbox: [10, 20, 300, 400] },
      ]),
    ).toBe('将图片进行精确图层分离：背景，文字 <bbox>10 20 300 400</bbox>。');
    expect(buildLayerPrompt([{ name: '' }])).toBe('');
  });

  it('estimates named layers plus the base at the tier price, and no price for other models', () => {
    const three = [{ name: 'a' }, { name: 'b' }, { name: 'c' }];
    expect(layerEstimate(three, '2K', 'doubao-seedream-5-0-pro-260628')).toBe(
      '预计 4 张 × ¥0.30 ≈ ¥1.20（含 1 张底层合成图；按实际返回张数结算）',
    );
    expect(layerEstimate(three, '8K', 'doubao-seedream-5-0-pro-260628')).toContain('¥0.15 ≈ ¥0.60');
    expect(layerEstimate(three, '2K', 'other')).toBe(
      '预计 4 张（含 1 张底层合成图）；该模型的单价以服务商为准，未实测',
    );
  });

  it('names downloads without characters a file name may not hold', () => {
    expect(layerFileName('a/b:c*?"<>|\\d')).toBe('a_b_c_______d.png');
    expect(layerFileName('  ')).toBe('layer.png');
  });
});
