import { describe, expect, it } from 'vitest';
import { placeDialog } from './modalDrag';

const win = { w: 1000, h: 700 };

describe('dialog drag', () => {
  it.each([
    ['follows the pointer', { x: 30, y: -20 }, { left: 230, top: 80 }],
    ['stops 8 px from the top left', { x: -900, y: -900 }, { left: 8, top: 8 }],
    ['keeps 120 px and 60 px of the head inside at the bottom right', { x: 5000, y: 5000 }, { left: 880, top: 640 }],
  ])('%s', (_what, travel, want) => {
    expect(placeDialog({ left: 200, top: 100 }, travel, win)).toEqual(want);
  });
});
