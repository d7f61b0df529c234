import { describe, expect, it } from 'vitest';
import { closeTab, startTabs, startView, tabIdsOf, tabTitle, tabsOf, withTab } from './tabs';

const list = [
  { id: 'ws_a', name: 'A' },
  { id: 'ws_b', name: '  ', deleted: false },
  { id: 'ws_c', name: 'C', deleted: true },
  { id: 'ws_d', name: 'D' },
];

describe('tabs', () => {
  it.each([
    ['drops deleted and missing boards', ['ws_c', 'ws_x', 'ws_d', 'ws_a'], 'ws_a', ['ws_d', 'ws_a']],
    ['falls back to the active board', ['ws_c', 'ws_x'], 'ws_d', ['ws_d']],
    ['then to the first live board', [], 'ws_c', ['ws_a']],
  ])('at start %s', (_what, stored, active, want) => {
    expect(startTabs(list, stored, active)).toEqual(want);
  });

  it('reads stored ids from text or arrays, unique and non-empty only', () => {
    expect(tabIdsOf('["ws_a","ws_a","",3,"ws_b"]')).toEqual(['ws_a', 'ws_b']);
    expect(tabIdsOf('{broken')).toEqual([]);
    expect(tabIdsOf({ a: 1 })).toEqual([]);
  });

  it('a switch appends a missing tab and keeps the order otherwise', () => {
    expect(withTab(['ws_a'], 'ws_d')).toEqual(['ws_a', 'ws_d']);
    expect(withTab(['ws_a', 'ws_d'], 'ws_a')).toEqual(['ws_a', 'ws_d']);
  });

  it.each([
    ['the middle tab activates the one to its left', ['a', 'b', 'c'], 'b', ['a', 'c'], 'a'],
    ['the first tab activates the new first', ['a', 'b', 'c'], 'a', ['b', 'c'], 'b'],
    ['the last tab activates the one left of it', ['a', 'b', 'c'], 'c', ['a', 'b'], 'b'],
    ['the only tab leaves none', ['a'], 'a', [], null],
  ])('closing %s', (_what, tabs, id, want, next) => {
    expect(closeTab(tabs, id)).toEqual({ tabs: want, next });
  });

  it('draws named live tabs; blank names read as untitled; titles carry the run state', () => {
    expect(tabsOf(list, ['ws_b', 'ws_c', 'ws_z', 'ws_a'])).toEqual([
      { id: 'ws_b', name: '未命名画布' },
      { id: 'ws_a', name: 'A' },
    ]);
    expect(tabTitle('A', 'running')).toBe('A（生成中）');
    expect(tabTitle('A', 'err')).toBe('A（生成失败）');
    expect(tabTitle('A', 'idle')).toBe('A');
  });

  it('restores only the canvas view', () => {
    expect([startView('canvas'), startView('plugins'), startView(null), startView('landing')]).toEqual([
      'canvas',
      'home',
      'home',
      'home',
    ]);
  });
});
