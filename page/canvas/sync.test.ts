import { describe, expect, it } from 'vitest';
import {
  CONFLICT_ACTIVE_THEIRS,
  clashNotice,
  createBoardSync,
  mergeEntries,
  type BoardSyncDeps,
  type StoredList,
  type SyncSession,
} from './sync';
import { createBoardBases } from './merge';
import type { Board, BoardList, CanvasEdge, CanvasNode } from '../document/model';
import type { Snapshot } from './save';
import { createOwnRevs } from '../storage/workspaceList';

const node = (id: string, text = id, extra: Partial<CanvasNode> = {}): CanvasNode => ({
  id,
  type: 'prompt',
  x: 0,
  y: 0,
  data: { text },
  ...extra,
});
const edge = (id: string, from = 'a', to = 'b'): CanvasEdge => ({ id, from, to });
const board = (id: string, nodes: CanvasNode[], edges: CanvasEdge[] = []): Board => ({
  id,
  name: id,
  nodes,
  edges,
  groups: [],
});
const listOf = (rev: number, ...boards: Board[]): BoardList => ({
  schemaVersion: 1,
  workspaces: boards,
  activeId: boards[0].id,
  rev,
});

function rig(init: { live?: Snapshot; own?: number[]; ownRevs?: BoardSyncDeps['ownRevs'] } = {}) {
  let rev = 1;
  let mark: string | null = null;
  let stored: StoredList = listOf(1, board('wsA', [node('a')]), board('wsB', [node('b')]));
  let list = stored;
  let live: Snapshot = init.live ?? { nodes: [node('a')], edges: [], groups: [] };
  const sessions: SyncSession[] = [
    { wsId: 'wsA', nodes: [], edges: [], groups: [], dirty: false },
    { wsId: 'wsB', nodes: [node('b')], edges: [], groups: [], dirty: false },
  ];
  const loaded: Board[] = [];
  const records: [string, string][] = [];
  const logs: string[] = [];
  const notices: string[] = [];
  const edited = new Map<string, number>();
  const here = new Set<string>();
  let applied = 0;
  let saves = 0;
  // The copies this window read at start.
  const bases = createBoardBases();
  for (const b of stored.workspaces) bases.seen(b.id, b);
  const flags = { busy: false, gesture: false, text: false, paused: false };
  const deps: BoardSyncDeps = {
    lightRev: () => mark ?? rev,
    readFull: () => stored,
    list: () => list,
    setList: (l) => {
      list = l;
    },
    activeId: () => 'wsA',
    liveGraph: () => live,
    sessions: () => sessions,
    load: (b) => {
      loaded.push(b);
      live = { nodes: b.nodes, edges: b.edges, groups: b.groups };
    },
    startSave: () => {
      saves++;
    },
    saveBusy: () => flags.busy,
    textFocused: () => flags.text,
    gestureBusy: () => flags.gesture,
    paused: () => flags.paused,
    lastSelfSaveAt: () => 0,
    ownRevs: init.ownRevs ?? { has: (r) => (init.own ?? []).map(String).includes(r) },
    bases,
    editedAt: (id) => edited.get(id) ?? 0,
    changedHere: (id) => here.has(id),
    onApplied: () => {
      applied++;
    },
    notify: (_type, text) => {
      notices.push(text);
    },
    record: (kind, message) => {
      records.push([kind, message]);
    },
    log: (l) => {
      logs.push(l);
    },
    now: () => 100_000,
  };
  const sync = createBoardSync(deps);
  return {
    sync,
    sessions,
    loaded,
    records,
    logs,
    notices,
    flags,
    edited,
    here,
    saves: () => saves,
    applied: () => applied,
    live: () => live,
    setLive: (g: Snapshot) => {
      live = g;
    },
    list: () => list,
    /** What storage answers is parsed afresh: equal records, never this window's objects. */
    otherWindowSaves(...boards: Board[]) {
      rev++;
      stored = JSON.parse(JSON.stringify(listOf(rev, ...boards))) as BoardList;
    },
    /** The store names these boards purged for good. */
    purgedThere(...ids: string[]) {
      stored = { ...stored, purged: ids };
    },
    /** A board this window made that was never stored. */
    holdNew(b: Board) {
      list = { ...list, workspaces: [...list.workspaces, b] };
    },
    /** This window's copy of a board in its list, written without opening the board. */
    writeCopy(b: Board) {
      list = { ...list, workspaces: list.workspaces.map((x) => (x.id === b.id ? b : x)) };
    },
    markAs(m: string) {
      mark = m;
    },
    bases,
    /** The revision this window's list holds (its own last save's). */
    holdRev(n: number) {
      list = { ...list, rev: n };
    },
  };
}

describe('sync with other windows', () => {
  it("remembers the first revision, takes over its own, applies another window's", () => {
    const r = rig({ own: [2] });
    expect(r.sync.syncOnceNow()).toBe('first');
    expect(r.sync.syncOnceNow()).toBe('same');
    r.otherWindowSaves(board('wsA', [node('a')]), board('wsB', [node('b')]));
    expect(r.sync.syncOnceNow()).toBe('aligned');
    r.otherWindowSaves(board('wsA', [node('a'), node('a2')]), board('wsB', [node('b')]));
    expect(r.sync.syncOnceNow()).toBe('applied');
    expect(r.live().nodes.map((n) => n.id)).toEqual(['a', 'a2']);
    r.otherWindowSaves(board('wsA', [node('a'), node('a2')]), board('wsB', [node('b')]));
    expect(r.sync.syncOnceNow()).toBe('equal');
  });

  it.each(['busy', 'gesture', 'text'] as const)('waits while %s', (flag) => {
    const r = rig();
    r.sync.syncOnceNow();
    r.otherWindowSaves(board('wsA', [node('changed')]), board('wsB', [node('b')]));
    r.flags[flag] = true;
    expect(r.sync.syncOnceNow()).toBe('skipped');
    r.flags[flag] = false;
    expect(r.sync.syncOnceNow()).toBe('applied');
  });

  it('merges a session with unsaved changes with the incoming copy and saves it; a clean one takes the copy', () => {
    const r = rig();
    r.sync.syncOnceNow();
    r.sessions[1].dirty = true;
    r.sessions[1].nodes = [node('b'), node('b-local')];
    r.otherWindowSaves(board('wsA', [node('a'), node('a-new')]), board('wsB', [node('b'), node('b-remote')]));
    expect(r.sync.syncOnceNow()).toBe('applied');
    expect(r.live().nodes.map((n) => n.id)).toEqual(['a', 'a-new']);
    expect(r.sessions[1].nodes.map((n) => n.id)).toEqual(['b', 'b-remote', 'b-local']);
    expect(r.list().workspaces[1].nodes.map((n) => n.id)).toEqual(['b', 'b-remote', 'b-local']);
    expect(r.sessions[1].dirty).toBe(true);
    expect(r.saves()).toBe(1);
    expect(r.records).toEqual([]);
    r.sessions[1].dirty = false;
    r.otherWindowSaves(board('wsA', [node('a'), node('a-new')]), board('wsB', [node('b-remote-2')]));
    r.sync.syncOnceNow();
    expect(r.sessions[1].nodes.map((n) => n.id)).toEqual(['b-remote-2']);
  });

  it('an active board with unsaved changes keeps them beside the incoming ones; a clash goes to the later change, told', () => {
    const r = rig();
    r.sync.syncOnceNow();
    r.sessions[0].dirty = true;
    r.setLive({ nodes: [node('a', 'mine'), node('a-local')], edges: [], groups: [] });
    r.edited.set('wsA', 50);
    // Stored later than this window's edit: their text of the node both changed wins.
    r.otherWindowSaves(
      { ...board('wsA', [node('a', 'theirs'), node('remote')]), lastUsed: 60 },
      board('wsB', [node('b')]),
    );
    expect(r.sync.syncOnceNow()).toBe('applied');
    expect(r.live().nodes.map((n) => `${n.id}:${n.data.text}`)).toEqual([
      'a:theirs',
      'remote:remote',
      'a-local:a-local',
    ]);
    expect(r.records).toEqual([['sync-conflict', CONFLICT_ACTIVE_THEIRS]]);
    expect(r.notices).toEqual([clashNotice('wsA', 1, false)]);
    expect(r.sessions[0].dirty).toBe(true);
    expect(r.saves()).toBe(1);
    expect(r.applied()).toBe(0);
  });

  it('a revision that brings nothing new to a board with unsaved changes starts no save (one that failed stays failed)', () => {
    const r = rig();
    r.sync.syncOnceNow();
    r.sessions[0].dirty = true;
    r.setLive({ nodes: [node('a', 'unsaved')], edges: [], groups: [] });
    r.otherWindowSaves(board('wsA', [node('a')]), board('wsB', [node('b')]));
    expect(r.sync.syncOnceNow()).toBe('equal');
    expect(r.saves()).toBe(0);
    expect(r.sessions[0].dirty).toBe(true);
    expect(r.live().nodes[0].data.text).toBe('unsaved');
  });

  it('a clean window takes the board another window saved, also when that window deleted the newest edge', () => {
    const older = edge('e1700000001000_1', 'a', 'b');
    const newest = edge('e1700000005000_1', 'b', 'a');
    const r = rig({ live: { nodes: [node('a'), node('b')], edges: [older, newest], groups: [] } });
    r.sync.syncOnceNow();
    r.otherWindowSaves(board('wsA', [node('a'), node('b')], [older]), board('wsB', [node('b')]));
    expect(r.sync.syncOnceNow()).toBe('applied');
    expect(r.live().edges.map((e) => e.id)).toEqual([older.id]);
    expect(r.saves()).toBe(0);
    // Nothing is left unsaved: what is shown is what storage holds.
    expect(r.applied()).toBe(1);
  });

  it('a stored revision below the one this window holds: its save was written over, so it is merged back and saved again', () => {
    const r = rig();
    r.sync.syncOnceNow();
    // This window saved revision 3 with a node of its own…
    const mine = { nodes: [node('a'), node('mine')], edges: [], groups: [] };
    r.bases.wrote('wsA', { ...board('wsA', mine.nodes) });
    r.setLive(mine);
    r.holdRev(3);
    // …and a save another window began before it finished after it, as revision 2.
    r.otherWindowSaves(board('wsA', [node('a'), node('theirs')]), board('wsB', [node('b')]));
    expect(r.sync.syncOnceNow()).toBe('applied');
    expect(r.live().nodes.map((n) => n.id)).toEqual(['a', 'theirs', 'mine']);
    expect(r.saves()).toBe(1);
  });

  it('merges generation results of both sides', () => {
    const gen = (result: unknown[]) => node('g', 'g', { type: 'gen', data: { result } });
    const r = rig({
      live: {
        nodes: [
          gen([
            { promptId: 'p', vi: 0, at: 5 },
            { promptId: 'q', vi: 0, at: 9 },
          ]),
        ],
        edges: [],
        groups: [],
      },
    });
    r.sync.syncOnceNow();
    r.otherWindowSaves(board('wsA', [gen([{ promptId: 'p', vi: 0, at: 7 }])], [edge('x1')]), board('wsB', [node('b')]));
    expect(r.sync.syncOnceNow()).toBe('applied');
    expect(r.live().nodes[0].data.result).toEqual([
      { promptId: 'p', vi: 0, at: 7 },
      { promptId: 'q', vi: 0, at: 9 },
    ]);
  });

  it("a board not open here whose copy took this window's writes is merged with the incoming copy and saved", () => {
    const r = rig();
    r.sync.syncOnceNow();
    r.sessions.splice(1, 1);
    // A run wrote into the list's copy of the board while it was not open here.
    r.writeCopy(board('wsB', [node('b', 'result here')]));
    r.here.add('wsB');
    r.otherWindowSaves(board('wsA', [node('a')]), board('wsB', [node('b'), node('b-remote')]));
    r.sync.syncOnceNow();
    const b = r.list().workspaces.find((x) => x.id === 'wsB')!;
    expect(b.nodes.map((n) => [n.id, n.data.text])).toEqual([
      ['b', 'result here'],
      ['b-remote', 'b-remote'],
    ]);
    expect(r.saves()).toBe(1);
  });

  it('leaves out a board only this window lists once another window purged it; a board made here stays', () => {
    const r = rig();
    r.sync.syncOnceNow();
    r.holdNew(board('wsN', [node('n')]));
    r.otherWindowSaves(board('wsA', [node('a')]));
    r.purgedThere('wsB');
    r.sync.syncOnceNow();
    expect(r.list().workspaces.map((b) => b.id)).toEqual(['wsA', 'wsN']);
    expect(r.list()).not.toHaveProperty('purged');
  });

  it('is refused while paused', () => {
    const r = rig();
    r.flags.paused = true;
    expect(r.sync.applyLatestSync(listOf(9, board('wsA', [node('z')])))).toBe(false);
  });
});

describe('sync helpers', () => {
  it('caps merged results at the 60 latest', () => {
    const mine = Array.from({ length: 50 }, (_, i) => ({ promptId: 'm' + i, vi: 0, at: i }));
    const theirs = Array.from({ length: 50 }, (_, i) => ({ promptId: 't' + i, vi: 0, at: 100 + i }));
    const out = mergeEntries(mine, theirs) as { at: number }[];
    expect(out).toHaveLength(60);
    expect(out[0].at).toBe(40);
  });

  it("tells this window's revision from another's of the same number, and republishes when its own index was overwritten", () => {
    const own = createOwnRevs();
    const r = rig({ ownRevs: own });
    r.markAs('1@other');
    expect(r.sync.syncOnceNow()).toBe('first');
    // Both windows stored revision 2; the other's index landed last and it changed board B.
    own.add('2@me');
    r.otherWindowSaves(board('wsA', [node('a')]), board('wsB', [node('b-theirs')]));
    r.markAs('2@other');
    expect(r.sync.syncOnceNow()).toBe('equal');
    expect(r.list().workspaces[1].nodes.map((n) => n.id)).toEqual(['b-theirs']);
    expect(r.saves()).toBe(1);
    // This window's own revision is only adopted; a later one of theirs asks nothing of it.
    own.add('3@me');
    r.markAs('3@me');
    expect(r.sync.syncOnceNow()).toBe('aligned');
    r.otherWindowSaves(board('wsA', [node('a')]), board('wsB', [node('b2')]));
    r.markAs('4@other');
    expect(r.sync.syncOnceNow()).toBe('equal');
    expect(r.saves()).toBe(1);
  });
});
