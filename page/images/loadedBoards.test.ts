import { describe, expect, it } from 'vitest';
import { createLoadedBoards } from './loadedBoards';

const b = (id: string, keys: string[]) => ({
  id,
  nodes: keys.map((k, i) => ({ id: id + i, type: 'ref', x: 0, y: 0, data: { data: { __blob: k } } })),
});

function rig() {
  const released: string[][] = [];
  const evicted: string[] = [];
  const lb = createLoadedBoards({ release: (k) => released.push([...k].sort()), onEvicted: (id) => evicted.push(id) });
  return { lb, released, evicted };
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
});
