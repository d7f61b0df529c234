import { describe, expect, it } from 'vitest';
import {
  HOTKEY_DEFAULTS,
  bindingLabel,
  dispatchHotkey,
  hotkeyBindings,
  hotkeyMatches,
  hotkeyReleased,
  type KeyLike,
} from './hotkeys';

const key = (k: string, mods: Partial<Omit<KeyLike, 'key'>> = {}): KeyLike => ({
  key: k,
  code: mods.code,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe('hotkeyMatches', () => {
  const cases: [string, KeyLike, boolean][] = [
    ['Ctrl+Z', key('z', { ctrlKey: true }), true],
    ['Ctrl+Z', key('Z', { metaKey: true }), true], // Command stands in for Control
    ['Ctrl+Z', key('z'), false],
    ['Ctrl+Z', key('z', { ctrlKey: true, shiftKey: true }), false],
    ['Ctrl+Shift+S', key('S', { ctrlKey: true, shiftKey: true }), true],
    ['Ctrl+Shift+S', key('s', { ctrlKey: true }), false],
    ['Meta+K', key('k', { ctrlKey: true }), false],
    ['Meta+K', key('k', { metaKey: true }), true],
    ['F', key('f'), true],
    ['F', key('F', { shiftKey: true }), false], // Shift+F is another action
    ['Shift+F', key('F', { shiftKey: true }), true],
    ['F', key('f', { ctrlKey: true }), false],
    ['F', key('f', { altKey: true }), false],
    ['?', key('?', { shiftKey: true }), true], // layouts that need Shift for "?"
    ['?', key('?'), true],
    ['+', key('+', { shiftKey: true }), true],
    ['+', key('=', { shiftKey: true }), false],
    ['Ctrl++', key('+', { ctrlKey: true, shiftKey: true }), true],
    ['Ctrl++', key('+'), false],
    ['-', key('-'), true],
    ['Space', key(' ', { code: 'Space' }), true],
    ['Space', key('Unidentified', { code: 'Space' }), true],
    ['Alt', key('Alt', { altKey: true }), true],
    ['Escape', key('Escape'), true],
    ['Home', key('Home', { shiftKey: true }), false],
    ['F2', key('F2'), true],
    ['Delete', key('Delete'), true],
    ['', key('z'), false],
  ];
  it.each(cases)('%s against %o → %s', (binding, e, want) => {
    expect(hotkeyMatches(e, binding)).toBe(want);
  });

  it('a held binding is released by its key whatever the modifiers', () => {
    expect(hotkeyReleased(key('Alt'), 'Alt')).toBe(true);
    expect(hotkeyReleased(key(' ', { code: 'Space' }), 'Space')).toBe(true);
    expect(hotkeyReleased(key('x'), 'Alt')).toBe(false);
  });
});

describe('dispatchHotkey', () => {
  const prevented = () => {
    const e = {
      ...key('Delete'),
      prevented: false,
      preventDefault() {
        this.prevented = true;
      },
    };
    return e;
  };

  it('the first matching action that acts wins; one that declines lets later ones try', () => {
    const b = hotkeyBindings({ rename: 'Delete' });
    const e = prevented();
    const seen: string[] = [];
    const got = dispatchHotkey(e, b, {
      delete: () => {
        seen.push('delete');
        return false;
      },
      rename: () => {
        seen.push('rename');
      },
    });
    expect(got).toBe('rename');
    expect(seen).toEqual(['delete', 'rename']);
    expect(e.prevented).toBe(true);
  });

  it('paste keeps the browser default so the paste event follows; the copy binding skips cut and paste', () => {
    const b = hotkeyBindings(null);
    const v = {
      ...key('v', { ctrlKey: true }),
      prevented: false,
      preventDefault() {
        this.prevented = true;
      },
    };
    expect(dispatchHotkey(v, b, { paste: () => 'keep-default' })).toBe('paste');
    expect(v.prevented).toBe(false);
    const same = hotkeyBindings({ copy: 'Ctrl+D' });
    expect(dispatchHotkey(key('d', { ctrlKey: true }), same, { duplicate: () => true })).toBeNull();
  });

  it('configured bindings override the defaults; an empty one disables the action', () => {
    const b = hotkeyBindings({ undo: '', zoomIn: 'Ctrl+=', nonsense: 'X', fitView: 42 });
    expect(b.undo).toBe('');
    expect(b.zoomIn).toBe('Ctrl+=');
    expect(b.fitView).toBe(HOTKEY_DEFAULTS.fitView);
    expect(dispatchHotkey(key('z', { ctrlKey: true }), b, { undo: () => true })).toBeNull();
  });
});

describe('redo on Ctrl+Shift+Z and labels per platform', () => {
  it.each([
    ['Ctrl+Z', key('z', { ctrlKey: true }), 'undo'],
    ['Ctrl+Y', key('y', { ctrlKey: true }), 'redo'],
    ['Ctrl+Shift+Z', key('Z', { ctrlKey: true, shiftKey: true }), 'redo'],
    ['⌘⇧Z', key('z', { metaKey: true, shiftKey: true }), 'redo'],
  ])('%s', (_n, e, action) => {
    const acted: string[] = [];
    const handlers = { undo: () => void acted.push('undo'), redo: () => void acted.push('redo') };
    expect(dispatchHotkey(e, hotkeyBindings(null), handlers)).toBe(action);
    expect(acted).toEqual([action]);
  });

  it('the second redo keys give way to an action the user bound to them', () => {
    const acted: string[] = [];
    const bindings = hotkeyBindings({ exportCanvas: 'Ctrl+Shift+Z' });
    dispatchHotkey(key('z', { ctrlKey: true, shiftKey: true }), bindings, {
      redo: () => void acted.push('redo'),
      exportCanvas: () => void acted.push('export'),
    });
    expect(acted).toEqual(['export']);
  });

  it.each([
    ['Ctrl+Shift+Z', false, 'Ctrl+Shift+Z'],
    ['Ctrl+Shift+Z', true, '⌘⇧Z'],
    ['Alt+D', true, '⌥D'],
    ['Ctrl++', true, '⌘+'],
  ])('%s on macOS %s reads %s', (b, mac, label) => {
    expect(bindingLabel(b, mac)).toBe(label);
  });
});
