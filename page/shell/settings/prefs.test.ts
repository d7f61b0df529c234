import { describe, expect, it } from 'vitest';
import { comboOf, HOTKEY_LABELS, hotkeyConflicts, stallMinutes, stallMs, toolsFromHash } from './prefs';

const press = (key: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey', boolean>> = {}) => ({
  key,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe('settings rules', () => {
  it.each([
    [press('k', { ctrlKey: true, shiftKey: true }), 'Ctrl+Shift+K'],
    [press('Shift', { shiftKey: true }), null],
    [press('m', { ctrlKey: true, altKey: true, metaKey: true }), 'Ctrl+Meta+Alt+M'],
    [press(' '), 'Space'],
    [press('F2'), 'F2'],
  ])('captures %j as %s', (e, want) => expect(comboOf(e)).toBe(want));

  it('names the actions that share a binding; an emptied binding conflicts with none', () => {
    const c = hotkeyConflicts({ fitView: 'F', fitSelection: 'f', toggleLibrary: '' }, HOTKEY_LABELS);
    expect(c).toEqual({ fitView: ['适应选中节点'], fitSelection: ['适应整个画布'] });
    expect(hotkeyConflicts({}, HOTKEY_LABELS)).toEqual({});
  });

  it.each([
    ['0', 300000],
    ['', 300000],
    ['90', 3600000],
    ['3', 180000],
  ])('stores %s minutes as %i ms', (typed, ms) => expect(stallMs(typed)).toBe(ms));
  it('shows the stored wait in minutes', () => {
    expect(stallMinutes(undefined)).toBe(5);
    expect(stallMinutes(120000)).toBe(2);
  });

  it.each([
    ['#qvu-tools=quellbar', 'on'],
    ['#a=1&qvu-tools=off', 'off'],
    ['#qvu-tools=maybe', null],
    ['#qvu-tools=%71uellbar', 'on'],
  ])('reads the fragment %s', (hash, set) => expect(toolsFromHash(hash)).toEqual({ set, found: true }));
  it('ignores a fragment without the switch', () => expect(toolsFromHash('#xqvu-tools=off').found).toBe(false));
});
