import { afterEach, describe, expect, it } from 'vitest';
import { canvasActions, injectCanvasActions, setBaseCanvasActions } from './actions';

describe('canvas action record', () => {
  const seen: { type: string; text: string }[] = [];
  const target = new EventTarget();
  target.addEventListener('qvu:toast', (e) => seen.push((e as CustomEvent).detail));
  (globalThis as { window?: unknown }).window ??= target;
  afterEach(() => {
    seen.length = 0;
    setBaseCanvasActions({});
  });

  it('an action nobody plugged in fails visibly instead of doing nothing', () => {
    expect(canvasActions().makeGroup(['a'])).toBe(false);
    expect(seen).toEqual([{ type: 'err', text: '「编组」暂不可用：功能尚未接入' }]);
    expect(canvasActions().hasClipboard()).toBe(false);
  });

  it("plugged actions win over the canvas's own and are taken out again by their owner", () => {
    const calls: string[] = [];
    setBaseCanvasActions({ deleteNodes: () => calls.push('base') });
    const unplug = injectCanvasActions({ deleteNodes: () => calls.push('plugged') });
    canvasActions().deleteNodes(['a']);
    unplug();
    canvasActions().deleteNodes(['a']);
    expect(calls).toEqual(['plugged', 'base']);
    expect(seen).toEqual([]);
  });
});
