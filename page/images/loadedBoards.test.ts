import { describe, expect, it } from 'vitest';
import { createLoadedBoards } from './loadedBoards';

const b = (id: string, keys: string[]) => ({ id, nodes: keys.map((k, i) => ({ id: id + i, type: 'ref', x: 0, y: 0, data: { data: { __blob: k } } })) });

function rig() {
  let t = 0;
  const released: string[][] = [];
  const reports: string[] = [];
  const evicted: string[] = [];
  const lb = createLoadedBoards({ release: (k) => released.push([...k].sort()), onEvicted: (id) => evicted.push(id), report: (kind, m) => reports.push(kind + ' ' + m), now: () => t });
  return { lb, released, reports, evicted, at: (ms: number) => { t = ms; } };
}

describe('loaded boards', () => {
  it('keeps two boards; the pushed-out one releases only images the others do not show', () => {
    const r = rig();
    const boards = [b('A', ['k1', 'shared']), b('B', ['k2']), b('C', ['k3', 'shared'])];
    r.lb.boardLoaded('A', boards);
    r.lb.boardLoaded('B', boards);
    expect(r.lb.boardLoaded('C', boards)).toEqual(['A']);
    expect(r.released).toEqual([['b:k1']]);
    expect(r.evicted).toEqual(['A']);
    expect(r.lb.loaded()).toEqual(['B', 'C']);
    // Loading one of the two again pushes nobody out.
    expect(r.lb.boardLoaded('B', boards)).toEqual([]);
    expect(r.lb.loaded()).toEqual(['C', 'B']);
  });

  it('boards open in tabs are never pushed out', () => {
    const r = rig();
    const boards = [b('A', []), b('B', []), b('C', [])];
    r.lb.boardLoaded('A', boards);
    r.lb.boardLoaded('B', boards);
    expect(r.lb.boardLoaded('C', boards, ['A', 'B'])).toEqual([]);
    expect(r.lb.loaded()).toEqual(['A', 'B', 'C']);
  });

  it('seven loads of one board within 60 s report a sync loop once and pause sync', () => {
    const r = rig();
    for (let i = 0; i < 6; i++) { r.at(i * 9_000); r.lb.boardLoaded('A', []); }
    expect(r.lb.syncPaused()).toBe(false);
    r.at(59_999);
    r.lb.boardLoaded('A', []);
    expect(r.lb.syncPaused()).toBe(true);
    r.lb.boardLoaded('A', []);
    expect(r.reports).toEqual(['sync-loop 同一画板 60 秒内被加载 7 次，已暂停自动同步']);
  });
});
