import { describe, expect, it } from 'vitest';
import {
  buildPanels,
  DEFAULTS,
  dropIndex,
  insetsOf,
  KEEP_ONE_PANEL,
  loadDock,
  movePanel,
  needsRepair,
  resizedWidth,
  sanitize,
} from './dock';

const all = buildPanels([]);

describe('dock state', () => {
  it.each([
    ['broken text', '{"left":', DEFAULTS],
    ['a JSON array', '[1,2]', DEFAULTS],
    [
      'bad fields merged over the defaults',
      JSON.stringify({ left: { open: 'yes', w: 20, list: [], active: 'nope' }, right: { w: 'x', open: false } }),
      { left: { ...DEFAULTS.left, w: 100 }, right: { ...DEFAULTS.right, open: false } },
    ],
    [
      'an active panel missing from its list',
      JSON.stringify({ right: { list: ['prompts'], active: 'gallery' } }),
      { left: DEFAULTS.left, right: { ...DEFAULTS.right, list: ['prompts'], active: 'prompts' } },
    ],
  ])('reads %s', (_what, text, want) => {
    expect(loadDock(text)).toEqual(want);
  });

  it.each([
    ['nothing stored', null, false],
    ['a partial state', '{"left":{"open":false}}', false],
    ['unreadable text', '{"left":', true],
    ['a column that is not an object', '{"left":[1]}', true],
    ['a width below the minimum', '{"right":{"w":20}}', true],
    ['an active panel not listed', '{"right":{"list":["prompts"],"active":"gallery"}}', true],
  ])('%s is written back only when damaged', (_what, text, want) => {
    expect(needsRepair(text, loadDock(text))).toBe(want);
  });

  it('keeps a healthy state as the same object', () => {
    const s = loadDock(JSON.stringify(DEFAULTS));
    expect(sanitize(s, all)).toBe(s);
  });

  it('repairs duplicates, returns default panels not removed and never lists one panel twice', () => {
    const s = loadDock(
      JSON.stringify({
        left: { list: ['browser', 'browser', 'gallery'], removed: ['styles'], active: 'browser' },
        right: { list: ['gallery'], active: 'gallery' },
      }),
    );
    const r = sanitize(s, all);
    expect(r.left.list).toEqual(['browser', 'gallery', 'groups']);
    expect(r.right).toMatchObject({ list: ['prompts'], active: 'prompts' });
  });

  it('a plugin panel joins its declared column once; a removed one never comes back', () => {
    const panels = buildPanels(
      [{ id: 'gallery' }, { id: 'notes' }, { id: 'grouplib', enabled: false }],
      [
        { id: 'list', pluginId: 'notes', side: 'left' },
        { id: 'x', pluginId: 'gallery' },
      ],
    );
    expect(Object.keys(panels).sort()).toEqual(['gallery', 'plugin:notes:list']);
    const once = sanitize(loadDock(null), panels);
    expect(once.left.list.at(-1)).toBe('plugin:notes:list');
    expect(sanitize(once, panels)).toBe(once);
    const removed = loadDock(JSON.stringify({ left: { removed: ['plugin:notes:list'] } }));
    expect(sanitize(removed, panels).left.list).not.toContain('plugin:notes:list');
  });

  it('uninstalling the only panel of the right column stops drawing it', () => {
    const panels = buildPanels([{ id: 'browser' }]);
    const s = loadDock(JSON.stringify({ right: { list: ['gallery'] } }));
    expect(insetsOf(s, all)).toEqual({ left: 52 + 318, right: 330 });
    expect(insetsOf(s, panels)).toEqual({ left: 52 + 318, right: 0 });
  });

  it('resizes to at least 100 px in the direction of each column', () => {
    expect(resizedWidth('left', 318, 40)).toBe(358);
    expect(resizedWidth('right', 330, 40)).toBe(290);
    expect(resizedWidth('right', 330, 900)).toBe(100);
  });

  it('moves panels within and across columns; the last panel of a column stays', () => {
    const s = loadDock(null);
    expect(dropIndex([15, 45, 75], 50)).toBe(2);
    const within = movePanel(s, 'groups', 'left', 3, all);
    expect(within.ok && within.state.left.list).toEqual(['browser', 'styles', 'groups']);
    const across = movePanel(s, 'gallery', 'left', 0, all);
    expect(across.ok && across.state).toMatchObject({
      left: { list: ['gallery', 'groups', 'browser', 'styles'], active: 'gallery' },
      right: { list: ['prompts'], active: 'prompts' },
    });
    const one = loadDock(JSON.stringify({ right: { list: ['gallery'] } }));
    expect(movePanel(one, 'gallery', 'left', 0, all)).toEqual({ ok: false, error: KEEP_ONE_PANEL });
  });
});
