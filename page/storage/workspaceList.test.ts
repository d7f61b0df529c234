import { describe, expect, it } from 'vitest';
import { QVUWorkspaceList as L, type BoardLike } from './workspaceList';

const b = (id: string, f: Partial<BoardLike> = {}): BoardLike => ({
  id,
  name: id.toUpperCase(),
  nodes: [],
  edges: [],
  groups: [],
  ...f,
});
const node = (id: string, data: Record<string, unknown> = {}, x = 0) => ({ id, type: 'prompt', x, y: 0, data });

describe('board list operations', () => {
  const list = Object.freeze([
    b('wsa', { category: 'x', lastUsed: 5 }),
    b('wsb', { starred: true, lastUsed: 9 }),
    b('wsc', { deleted: true, category: 'x', starred: true }),
    b('wsd', { category: 'y', name: 'Poster' }),
  ]);

  it('leave their input alone and change only the named boards', () => {
    const before = JSON.stringify(list);
    const out = L.assignCategory(list, ['wsa', 'wsb'], 'k');
    expect(out.map((x) => x.category)).toEqual(['k', 'k', 'x', 'y']);
    expect(out[2]).toBe(list[2]);
    expect(L.toggleStar(list, 'wsa')[0].starred).toBe(true);
    expect(L.setDeleted(list, 'wsc', false)[2].deleted).toBe(false);
    expect(L.rename(list, 'wsd', '新')[3].name).toBe('新');
    expect(L.upsert(list, 'wsa', { name: 'n' })[0]).toMatchObject({ id: 'wsa', name: 'n', category: 'x' });
    expect(L.upsert(list, 'wsz', { name: 'z' }).at(-1)).toEqual({ id: 'wsz', name: 'z' });
    expect(L.remove(list, 'wsb').map((x) => x.id)).toEqual(['wsa', 'wsc', 'wsd']);
    expect(L.emptyTrash(list).map((x) => x.id)).toEqual(['wsa', 'wsb', 'wsd']);
    expect(JSON.stringify(list)).toBe(before);
  });

  it.each([
    [0, 2, ['a', 'b', 'c'], ['b', 'a', 'c']],
    [2, 0, ['a', 'b', 'c'], ['c', 'a', 'b']],
    [0, 3, ['a', 'b', 'c'], ['b', 'c', 'a']],
    [1, 1, ['a', 'b', 'c'], ['a', 'b', 'c']],
    [5, 0, ['a', 'b', 'c'], ['a', 'b', 'c']],
  ])('move(%i, %i)', (from, to, input, want) => {
    expect(L.move(input, from, to)).toEqual(want);
  });

  it('copy names count up, then fall back to the clock', () => {
    expect(L.uniqueCopyName([b('ws1', { name: 'A' }), b('ws2', { name: 'A 2' })], 'A')).toBe('A 3');
    expect(L.uniqueCopyName([b('ws1', { name: 'A' })], 'B')).toBe('B');
    const full = [
      b('ws0', { name: 'A' }),
      ...Array.from({ length: 998 }, (_, i) => b(`ws${i}`, { name: `A ${i + 2}` })),
    ];
    expect(L.uniqueCopyName(full, 'A', () => 42)).toBe('A 42');
  });

  it.each([
    ['trash', '', ['wsc']],
    ['starred', '', ['wsb']],
    ['none', '', ['wsb']],
    ['cat:x', '', ['wsa']],
    ['recent', '', ['wsb', 'wsa', 'wsd']],
    ['', 'post', ['wsd']],
    ['all', '  ', ['wsa', 'wsb', 'wsd']],
  ])('filterView %s / %s', (view, search, want) => {
    expect(L.filterView(list, { view, search }).map((x) => x.id)).toEqual(want);
  });

  it('categories, counts and tabs', () => {
    expect(L.categories(list, ['y', 'z'])).toEqual(['y', 'z', 'x']);
    expect(L.counts(list)).toEqual({ recent: 3, starred: 1, none: 1, trash: 1 });
    expect(L.countInCategory(list, 'x')).toBe(1);
    expect(L.liveTabIds(list, ['wsd', 'gone', 'wsa'])).toEqual(['wsd', 'wsa']);
  });
});

describe('board signature', () => {
  const base = b('wsa', {
    nodes: [node('n1', { text: 'x'.repeat(100) })],
    edges: [{ id: 'e1', from: 'n1', to: 'n2' }],
    groups: [{ id: 'g1', name: 'G', memberIds: ['n1'] }],
  });

  // Each change here was once invisible to the write-skipping comparison.
  it.each([
    ['category', { category: 'new' }],
    ['group name', { groups: [{ id: 'g1', name: 'H', memberIds: ['n1'] }] }],
    ['edge batchSrcId', { edges: [{ id: 'e1', from: 'n1', to: 'n2', batchSrcId: 'n9' }] }],
    ['node field outside data', { nodes: [{ ...node('n1', { text: 'x'.repeat(100) }), locked: true }] }],
    ['long text tail', { nodes: [node('n1', { text: 'x'.repeat(99) + 'y' })] }],
  ])('sees a change of %s', (_, change) => {
    expect(L.boardSignature({ ...base, ...change })).not.toBe(L.boardSignature(base));
  });

  it('content equality leaves geometry out and never matches nothing', () => {
    const moved = { ...base, nodes: [node('n1', { text: 'x'.repeat(100) }, 500)] };
    expect(L.boardSignature(moved)).not.toBe(L.boardSignature(base));
    expect(L.sameBoardContent(moved, base)).toBe(true);
    expect(L.sameBoardContent(null, null)).toBe(false);
  });
});

describe('syncAlignOnly', () => {
  it.each([
    ['same revision as text', { now: 100_000, lastSelfSaveAt: 0, incomingRev: '7', appliedRev: 7 }, true],
    [
      'within grace, nothing known of own revisions',
      { now: 5000, lastSelfSaveAt: 0, incomingRev: 8, appliedRev: 7 },
      true,
    ],
    ['after grace', { now: 12_000, lastSelfSaveAt: 0, incomingRev: 8, appliedRev: 7 }, false],
    ['grace override', { now: 5000, lastSelfSaveAt: 0, incomingRev: 8, appliedRev: 7, graceMs: 1000 }, false],
  ])('%s', (_, input, want) => {
    expect(L.syncAlignOnly(input)).toBe(want);
  });

  it("within grace, a revision this window did not write is another window's save", () => {
    const own = L.createOwnRevs();
    own.add(8);
    expect(L.syncAlignOnly({ now: 1000, lastSelfSaveAt: 0, incomingRev: 8, appliedRev: 7, ownRevs: own })).toBe(true);
    expect(L.syncAlignOnly({ now: 1000, lastSelfSaveAt: 0, incomingRev: 9, appliedRev: 8, ownRevs: own })).toBe(false);
  });
});

describe('board ids', () => {
  it.each([
    ['ws_default', true],
    ['ws1712345678901_123456', true],
    ['ws-a.b', true],
    ['ws', true],
    ['w1', false],
    ['ws/../x', false],
    ['ws..', false],
    ['ws a', false],
    ['ws' + 'x'.repeat(95), false],
    [7, false],
  ])('%s → %s', (id, ok) => {
    expect(L.isSafeBoardId(id)).toBe(ok);
  });
});
