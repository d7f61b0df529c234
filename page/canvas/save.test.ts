import { describe, expect, it } from 'vitest';
import {
  createBoardSave,
  FALLBACK_FAILED,
  LEAVE_FAILED,
  type BoardSaveDeps,
  type SessionView,
  type Snapshot,
  type StoreAnswer,
} from './save';
import type { Board, BoardList, CanvasNode } from '../document/model';
import { createBoardBases } from './merge';

const node = (id: string, text = ''): CanvasNode => ({ id, type: 'prompt', x: 0, y: 0, data: { text } });
const graph = (...nodes: CanvasNode[]): Snapshot => ({ nodes, edges: [], groups: [] });
const board = (id: string, g: Snapshot = graph()): Board => ({
  id,
  name: id,
  nodes: [...g.nodes],
  edges: [],
  groups: [],
});

function rig(
  opts: {
    answers?: (StoreAnswer | Error)[];
    writeOne?: { ok: boolean };
    sync?: { ok: true; rev: number } | { ok: false };
  } = {},
) {
  let t = 0;
  const timers = new Map<number, { at: number; fn: () => void }>();
  let seq = 0;
  let live = graph(node('a1'));
  let list: BoardList = { schemaVersion: 1, workspaces: [board('wsA'), board('wsB')], activeId: 'wsA', rev: 5 };
  let storedRev = 5;
  let stored: BoardList = list;
  const sessions: SessionView[] = [
    { wsId: 'wsA', ...graph(), dirty: false },
    { wsId: 'wsB', ...graph(node('b1')), dirty: false },
  ];
  const writes: { workspaces: Board[]; activeId: string }[] = [];
  const syncWrites: Board[][] = [];
  const recovery: { stored: { wsId: string; error: unknown; snapshot: Snapshot }[]; cleared: number } = {
    stored: [],
    cleared: 0,
  };
  const notices: string[] = [];
  const writeOnes: string[] = [];
  let release: (() => void) | null = null;
  let hold = false;
  const answers = [...(opts.answers ?? [])];
  const bases = createBoardBases();
  for (const b of stored.workspaces) bases.seen(b.id, b);
  const clashes: [string, number, boolean][] = [];
  const edited = new Map<string, number>();
  const here = new Set<string>();
  const deps: BoardSaveDeps = {
    activeId: () => 'wsA',
    liveGraph: () => live,
    list: () => list,
    storedRev: () => storedRev,
    readStored: () => stored,
    sessions: () => sessions,
    async write(p) {
      writes.push(p);
      if (hold)
        await new Promise<void>((r) => {
          release = r;
        });
      const a = answers.length ? answers.shift() : { ok: true as const, rev: ++storedRev };
      if (a instanceof Error) throw a;
      return a;
    },
    async writeOne(id) {
      writeOnes.push(id);
      return opts.writeOne ?? { ok: true };
    },
    writeSync(p) {
      syncWrites.push(p.workspaces);
      return opts.sync ?? { ok: true, rev: ++storedRev };
    },
    adopt(boards, rev) {
      list = { ...list, workspaces: [...boards], rev };
    },
    markClean: (id) => {
      const s = sessions.find((x) => x.wsId === id);
      if (s) s.dirty = false;
      here.delete(id);
    },
    markDirty: (id) => {
      const s = sessions.find((x) => x.wsId === id);
      if (s) s.dirty = true;
    },
    recovery: {
      store: (r) => {
        recovery.stored.push(r);
        return true;
      },
      saved: () => {
        recovery.cleared++;
      },
    },
    broadcast: () => {},
    notify: (_type, text) => {
      notices.push(text);
    },
    log: () => {},
    isTyping: () => typing,
    gestureBusy: () => gesture,
    bases,
    editedAt: (id) => edited.get(id) ?? 0,
    changedHere: (id) => here.has(id),
    takeMerged: (id, g) => {
      if (id === 'wsA') live = g;
      return g;
    },
    clashed: (id, n, localWon) => {
      clashes.push([id, n, localWon]);
    },
    now: () => t,
    setTimer: (fn, ms) => {
      timers.set(++seq, { at: t + ms, fn });
      return seq;
    },
    clearTimer: (h) => {
      timers.delete(h as number);
    },
  };
  let typing = false;
  let gesture = false;
  const save = createBoardSave(deps);
  const advance = async (ms: number) => {
    const end = t + ms;
    for (;;) {
      const due = [...timers.entries()].filter(([, x]) => x.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      timers.delete(due[0]);
      t = due[1].at;
      due[1].fn();
      await flush();
    }
    t = end;
  };
  const flush = async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  };
  return {
    save,
    deps,
    writes,
    syncWrites,
    recovery,
    notices,
    writeOnes,
    sessions,
    advance,
    flush,
    setLive: (g: Snapshot) => {
      live = g;
    },
    setTyping: (v: boolean) => {
      typing = v;
    },
    setGesture: (v: boolean) => {
      gesture = v;
    },
    hold: () => {
      hold = true;
    },
    release: () => {
      hold = false;
      release?.();
    },
    otherWindowSaved: (b: Board) => {
      storedRev += 10;
      // Parsed afresh, as storage answers.
      const copy = JSON.parse(JSON.stringify(b)) as Board;
      stored = { ...stored, workspaces: stored.workspaces.map((x) => (x.id === b.id ? copy : x)), rev: storedRev };
    },
    list: () => list,
    /** This window's copy of a board in its list, written without opening the board. */
    writeCopy: (b: Board) => {
      list = { ...list, workspaces: list.workspaces.map((x) => (x.id === b.id ? b : x)) };
    },
    live: () => live,
    clashes,
    edited,
    here,
    bases,
  };
}

describe('board save', () => {
  it.each([
    [false, 1500],
    [true, 2600],
  ])('waits out the debounce (typing %s: %i ms), restarted by each call', async (typing, ms) => {
    const r = rig();
    r.setTyping(typing);
    r.save.saveDebounced();
    await r.advance(ms - 100);
    r.save.saveDebounced();
    expect(r.save.isPending()).toBe(true);
    await r.advance(ms - 1);
    expect(r.writes).toHaveLength(0);
    await r.advance(1);
    expect(r.writes).toHaveLength(1);
    expect(r.save.isPending()).toBe(false);
    expect(r.save.state()).toBe('saved');
  });

  it('a save falling due during a pointer gesture waits for its end', async () => {
    const r = rig();
    r.save.saveDebounced();
    r.setGesture(true);
    await r.advance(5000);
    expect(r.writes).toHaveLength(0);
    expect(r.save.isPending()).toBe(true);
    r.setGesture(false);
    await r.advance(250);
    expect(r.writes).toHaveLength(1);
  });

  it('two requests while one runs make one further save, of the later snapshot', async () => {
    const r = rig();
    r.hold();
    const first = r.save.saveNow();
    const a = r.save.saveNow(graph(node('x', 'older')));
    const b = r.save.saveNow(graph(node('x', 'newer')));
    r.release();
    await first;
    const [ra, rb] = await Promise.all([a, b]);
    expect(ra.ok && rb.ok).toBe(true);
    expect(r.writes).toHaveLength(2);
    expect(r.writes[1].workspaces.find((w) => w.id === 'wsA')!.nodes[0].data.text).toBe('newer');
  });

  it.each<[string, StoreAnswer | Error, { state: string; recovery: string | null; fallback: boolean }]>([
    ['storage error', { ok: false, error: '空间不足' }, { state: 'error', recovery: '空间不足', fallback: false }],
    ['warning', { ok: true, rev: 9, warn: '部分图片' }, { state: 'saved', recovery: null, fallback: false }],
    ['no answer', null, { state: 'saved', recovery: null, fallback: true }],
    ['plain failure', { ok: false }, { state: 'saved', recovery: null, fallback: true }],
    ['exception', new Error('炸了'), { state: 'error', recovery: 'Error', fallback: false }],
  ])('answer: %s', async (_name, answer, want) => {
    const r = rig({ answers: [answer] });
    await r.save.saveNow();
    expect(r.save.state()).toBe(want.state);
    expect(r.writeOnes.length > 0).toBe(want.fallback);
    if (want.recovery === null) expect(r.recovery.stored).toHaveLength(0);
    else expect(r.recovery.stored[0].wsId).toBe('wsA');
  });

  it('a failing fallback keeps the graph for recovery and shows the error, not "saved"', async () => {
    const r = rig({ answers: [null], writeOne: { ok: false } });
    const res = await r.save.saveNow();
    expect(res).toEqual({ ok: false, error: FALLBACK_FAILED });
    expect(r.save.state()).toBe('error');
    expect(r.recovery.stored[0].error).toBe(FALLBACK_FAILED);
    expect(r.recovery.cleared).toBe(0);
    await r.advance(3000);
    expect(r.save.state()).toBe('idle');
  });

  it("writes dirty sessions; clean ones as stored, so another window's newer save stays", async () => {
    const r = rig();
    r.otherWindowSaved(board('wsB', graph(node('b1'), node('b2-from-other-window'))));
    await r.save.saveNow();
    expect(r.writes[0].workspaces.find((w) => w.id === 'wsB')!.nodes.map((n) => n.id)).toEqual([
      'b1',
      'b2-from-other-window',
    ]);
    r.sessions[1].nodes = [node('b-local')];
    r.sessions[1].dirty = true;
    await r.save.saveNow();
    expect(r.writes[1].workspaces.find((w) => w.id === 'wsB')!.nodes.map((n) => n.id)).toEqual(['b-local']);
    expect(r.sessions[1].dirty).toBe(false);
  });

  it("another window's save of the same board is merged, not written over: both windows' new nodes stay", async () => {
    const r = rig();
    r.setLive(graph(node('a1'), node('mine')));
    r.sessions[0].dirty = true;
    r.otherWindowSaved(board('wsA', graph(node('a1'), node('theirs'))));
    await r.save.saveNow();
    const ids = (b?: { nodes: readonly CanvasNode[] }) => b?.nodes.map((n) => n.id);
    expect(ids(r.writes[0].workspaces.find((w) => w.id === 'wsA'))).toEqual(['a1', 'theirs', 'mine']);
    expect(ids(r.live())).toEqual(['a1', 'theirs', 'mine']);
    expect(r.sessions[0].dirty).toBe(false);
    // Their later edit of a node this window also changed wins, and the clash is told.
    r.edited.set('wsA', 10);
    r.setLive(graph(node('a1', 'here'), node('theirs'), node('mine')));
    r.sessions[0].dirty = true;
    r.otherWindowSaved({ ...board('wsA', graph(node('a1', 'there'), node('theirs'), node('mine'))), lastUsed: 20 });
    await r.save.saveNow();
    expect(r.writes[1].workspaces.find((w) => w.id === 'wsA')!.nodes[0].data.text).toBe('there');
    expect(r.clashes).toEqual([['wsA', 1, false]]);
  });

  it("a board not open here whose copy took this window's writes is merged with another window's save, not replaced", async () => {
    const r = rig();
    r.sessions.splice(1, 1);
    r.bases.seen('wsB', board('wsB', graph(node('b1'))));
    // A run wrote into the list's copy of the board while it was not open here.
    r.writeCopy(board('wsB', graph(node('b1', 'result here'))));
    r.here.add('wsB');
    r.otherWindowSaved(board('wsB', graph(node('b1'), node('b2-theirs'))));
    await r.save.saveNow();
    const written = r.writes[0].workspaces.find((w) => w.id === 'wsB')!;
    expect(written.nodes.map((n) => [n.id, n.data.text])).toEqual([
      ['b1', 'result here'],
      ['b2-theirs', ''],
    ]);
    expect(r.here.has('wsB')).toBe(false);
    expect(r.clashes).toEqual([]);
  });

  it('a write into the copy of a board not open here while the save runs stays after it, to be saved next', async () => {
    const r = rig();
    r.sessions.splice(1, 1);
    r.hold();
    const saving = r.save.saveNow();
    r.writeCopy(board('wsB', graph(node('b1', 'result here'))));
    r.here.add('wsB');
    r.release();
    await saving;
    const texts = (b?: Board) => b?.nodes.map((n) => n.data.text);
    expect(texts(r.list().workspaces.find((w) => w.id === 'wsB'))).toEqual(['result here']);
    expect(r.here.has('wsB')).toBe(true);
    await r.save.saveNow();
    expect(texts(r.writes[1].workspaces.find((w) => w.id === 'wsB'))).toEqual(['result here']);
    expect(r.here.has('wsB')).toBe(false);
  });

  it('an edit made while the save ran stays unsaved', async () => {
    const r = rig();
    r.save.saveDebounced();
    r.hold();
    await r.advance(1500);
    r.setLive(graph(node('a1'), node('a2')));
    r.save.saveDebounced();
    r.release();
    await r.flush();
    expect(r.sessions[0].dirty).toBe(true);
    await r.advance(1500);
    expect(r.writes.at(-1)!.workspaces.find((w) => w.id === 'wsA')!.nodes).toHaveLength(2);
    expect(r.sessions[0].dirty).toBe(false);
  });

  it('leaving while a save runs writes now, and the older save is followed by one of the live graph', async () => {
    const r = rig();
    r.hold();
    const running = r.save.saveNow();
    r.setLive(graph(node('a1'), node('typed-just-now')));
    expect(r.save.leavePage()).toEqual({ ok: true });
    expect(r.syncWrites[0].find((w) => w.id === 'wsA')!.nodes).toHaveLength(2);
    r.release();
    await running;
    await r.flush();
    expect(r.writes).toHaveLength(2);
    expect(r.writes[1].workspaces.find((w) => w.id === 'wsA')!.nodes).toHaveLength(2);
  });

  it('leaving with nothing due writes nothing; a failed leave write keeps the live graph', () => {
    const idle = rig();
    expect(idle.save.leavePage()).toBeNull();
    const r = rig({ sync: { ok: false } });
    r.save.saveDebounced();
    expect(r.save.leavePage()).toEqual({ ok: false, error: LEAVE_FAILED });
    expect(r.recovery.stored[0]).toMatchObject({ wsId: 'wsA', error: LEAVE_FAILED });
    expect(r.save.isPending()).toBe(false);
  });
});
