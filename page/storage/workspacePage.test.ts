import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Board, BoardList } from '../document/model';
import type { WebStorageSurface } from '../lib/surface';
import { createMemorySurface } from './memory';
import { saveBoardGraph } from './boardAccess';
import { QVUStorageLocal } from './local';
import {
  QVUWorkspaces,
  createWorkspacePage,
  installWorkspacePage,
  type WorkspacePage,
  type WorkspacePagePorts,
} from './workspacePage';
import { exclusive } from './saveLock';
import { WARN_IMAGES_UNAVAILABLE, createWorkspaceStore, revisionMark, type SaveAnswer } from './workspaceStore';

type Rec = Record<string, any>;
const g = globalThis as { localStorage?: WebStorageSurface; QVUGenerationResults?: unknown };
const big = 'data:image/png;base64,' + 'A'.repeat(6000);
const node = (id: string, data: Rec = {}) => ({ id, type: 'prompt', x: 0, y: 0, data: { text: id, ...data } });

let surface: WebStorageSurface;
const stored = (k: string) => JSON.parse(surface.getItem(k) ?? 'null');

/** The page's boards over a browser key space that holds `quota` characters. */
function boardsPage(boards: Board[], quota = Infinity, extra: Partial<WorkspacePagePorts> = {}) {
  surface = createMemorySurface({}, quota);
  g.localStorage = surface;
  let view: { list: BoardList | null; activeId: string } = {
    list: { schemaVersion: 1, workspaces: boards, activeId: boards[0].id, rev: 1 },
    activeId: boards[0].id,
  };
  return createWorkspacePage({
    view: () => view,
    setView: (patch) => {
      view = { ...view, ...patch, list: patch.list ?? view.list };
    },
    guardSave: () => ({ ok: true }),
    liveGraph: () => boards[0],
    show: () => {},
    ...extra,
  });
}

beforeEach(() => {
  delete g.QVUGenerationResults;
});
afterEach(() => {
  installWorkspacePage(null);
  delete g.localStorage;
  delete g.QVUGenerationResults;
});

describe('the light copy of a full save', () => {
  it('is slimmed and holds cache references, so it fits where the full copy does not and the warning holds', async () => {
    // Results slimmed by the generation module when it is there: here a bulky trace dropped.
    g.QVUGenerationResults = {
      slimList: (bs: Board[]) =>
        bs.map((b) => ({ ...b, nodes: b.nodes.map((n) => ({ ...n, data: { ...n.data, trace: undefined } })) })),
    };
    const marked: string[] = [];
    const page = boardsPage(
      [
        {
          id: 'wsa',
          name: 'A',
          nodes: [node('n1', { url: big, trace: 'x'.repeat(3000) })],
          edges: [],
          groups: [],
        } as Board,
      ],
      4000,
      {
        cacheRef: (value, nodeId, field) => {
          marked.push(`${nodeId}.${field}`);
          return value === big ? { __cache: 'http://x/__qvu_cache__/1' } : value;
        },
      },
    );
    expect(await page.saveNow()).toEqual({ ok: true, warn: WARN_IMAGES_UNAVAILABLE, rev: 1 });
    expect(marked).toEqual(['n1.url']);
    const data = stored('qvu_ws_wsa').nodes[0].data;
    expect(data.url).toEqual({ __cache: 'http://x/__qvu_cache__/1' });
    expect(data.trace).toBeUndefined();
  });
});

describe('background writes of one board', () => {
  it("go through the page's own index writer: the revision names this window and is told as its own", async () => {
    const page = boardsPage([{ id: 'wsa', name: 'A', nodes: [node('a')], edges: [], groups: [] } as Board]);
    const other = createWorkspaceStore({ keys: QVUStorageLocal.create({ storage: surface }), writerId: 'other' });
    await other.save({
      workspaces: [{ id: 'wsa', name: 'A', nodes: [node('a')], edges: [], groups: [], category: '人像' } as Board],
      activeId: 'wsa',
    });
    installWorkspacePage(page);
    const r = await saveBoardGraph('wsa', { nodes: [node('converted')], edges: [], groups: [] });
    expect(r).toMatchObject({ ok: true, rev: 2 });
    const idx = stored('qvu_web_workspaces');
    expect(idx.writer).not.toBe('other');
    expect(page.ownRevs.has(revisionMark(idx))).toBe(true);
    expect(stored('qvu_ws_wsa')).toMatchObject({ category: '人像', nodes: [{ id: 'converted' }] });
  });
});

describe('a damaged board', () => {
  it('is not opened', () => {
    const shown: string[] = [];
    const page = boardsPage(
      [
        { id: 'wsa', name: 'A', nodes: [], edges: [], groups: [] },
        { id: 'board-1', name: 'X', nodes: [], edges: [], groups: [], damaged: true },
      ],
      Infinity,
      { show: (id) => shown.push(id) },
    );
    expect(page.switchTo('board-1')).toBe(false);
    expect(page.switchTo('wsa')).toBe(true);
    expect(shown).toEqual(['wsa']);
  });
});

describe('list operations of a window whose list is out of date', () => {
  type Op = [string, (p: WorkspacePage) => unknown, (s: BoardList) => void];
  const byId = (l: BoardList, id: string) => l.workspaces.find((b) => b.id === id);
  const ops: Op[] = [
    ['star', () => QVUWorkspaces.toggleStar('wsz'), (l) => expect(byId(l, 'wsz')?.starred).toBe(true)],
    ['trash', () => QVUWorkspaces.setDeleted('wsz', true), (l) => expect(byId(l, 'wsz')?.deleted).toBe(true)],
    [
      'category of a board the other window drew on',
      () => QVUWorkspaces.assignCategory('wsy', '工作'),
      (l) => expect(byId(l, 'wsy')?.category).toBe('工作'),
    ],
    ['rename', () => QVUWorkspaces.rename('wsz', 'Z2'), (l) => expect(byId(l, 'wsz')?.name).toBe('Z2')],
    [
      'move',
      () => QVUWorkspaces.move(2, 0),
      (l) => expect(l.workspaces.map((b) => b.id)).toEqual(['wsz', 'wsx', 'wsy']),
    ],
    ['create', () => QVUWorkspaces.create('新'), (l) => expect(l.workspaces.at(-1)?.name).toBe('新')],
    ['purge', () => QVUWorkspaces.purgeWs('wsz'), (l) => expect(byId(l, 'wsz')).toBeUndefined()],
  ];

  it.each(ops)(
    "%s changes only what it names; the other window's rename, category and node stay",
    async (_n, op, check) => {
      surface = createMemorySurface();
      g.localStorage = surface;
      const seedBoards = ['wsx', 'wsy', 'wsz'].map(
        (id) => ({ id, name: id.slice(2).toUpperCase(), nodes: [node(id + '1')], edges: [], groups: [] }) as Board,
      );
      const windowOf = () => {
        let view: { list: BoardList | null; activeId: string } = {
          list: { schemaVersion: 1, workspaces: seedBoards, activeId: 'wsx', rev: 1 },
          activeId: 'wsx',
        };
        return createWorkspacePage({
          view: () => view,
          setView: (patch) => {
            view = { ...view, ...patch, list: patch.list ?? view.list };
          },
          guardSave: () => ({ ok: true }),
          liveGraph: () => view.list!.workspaces.find((b) => b.id === view.activeId)!,
          show: () => {},
        });
      };
      const a = windowOf();
      const b = windowOf();
      expect(await a.saveNow()).toMatchObject({ ok: true });
      // Window A renames X, files Z and draws on Y; B's list still holds what it read first.
      installWorkspacePage(a);
      expect(await QVUWorkspaces.rename('wsx', 'X2')).toMatchObject({ ok: true });
      expect(await QVUWorkspaces.assignCategory('wsz', '人像')).toMatchObject({ ok: true });
      const drawn = a
        .current()!
        .workspaces.map((x) => (x.id === 'wsy' ? { ...x, nodes: [...x.nodes, node('y2')] } : x)) as Board[];
      expect(await a.store.save({ workspaces: drawn, activeId: 'wsx' })).toMatchObject({ ok: true });
      installWorkspacePage(b);
      await op(b);
      const reader = createWorkspaceStore({ keys: QVUStorageLocal.create({ storage: surface }) });
      await vi.waitFor(() => {
        const r = reader.read();
        if (!r.ok || !r.list) throw new Error('unreadable');
        check(r.list);
      });
      const r = reader.read();
      const l = (r.ok && r.list) as BoardList;
      expect(byId(l, 'wsx')?.name).toBe('X2');
      expect(byId(l, 'wsy')?.nodes.map((n) => n.id)).toEqual(['wsy1', 'y2']);
      if (byId(l, 'wsz')) expect(byId(l, 'wsz')?.category).toBe('人像');
      expect(stored('qvu_ws_wsx').name).toBe('X2');
    },
  );
});

describe('a list operation while another window holds the board-write lock', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it('waits for that window to write, then builds on what it wrote', async () => {
    // Named locks as the engine grants them: one holder at a time, in order of asking.
    let tail: Promise<unknown> = Promise.resolve();
    const asked: string[] = [];
    vi.stubGlobal('navigator', {
      locks: {
        request: (name: string, _o: unknown, fn: () => Promise<unknown>) => {
          asked.push(name);
          const run = tail.then(fn);
          tail = run.catch(() => {});
          return run;
        },
      },
    });
    const page = boardsPage(
      ['wsx', 'wsz'].map((id) => ({ id, name: id, nodes: [node(id + '1')], edges: [], groups: [] }) as Board),
    );
    expect(await page.saveNow()).toMatchObject({ ok: true });
    const other = createWorkspaceStore({ keys: QVUStorageLocal.create({ storage: surface }), writerId: 'other' });
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const otherRead = other.read();
    // The other window's save path: it takes the lock, then composes and writes.
    const theirs = exclusive(async () => {
      // Composed from what it read; written a little later.
      const l = (otherRead.ok && otherRead.list) as BoardList;
      await gate;
      return other.save({ workspaces: l.workspaces.map((b) => ({ ...b, name: b.name + '!' })), activeId: 'wsx' });
    });
    installWorkspacePage(page);
    const mine = QVUWorkspaces.toggleStar('wsz') as Promise<SaveAnswer>;
    release();
    await theirs;
    expect(await mine).toMatchObject({ ok: true });
    expect(asked).toEqual(['qvu_ws_save', 'qvu_ws_save']);
    const idx = stored('qvu_web_workspaces');
    expect(idx.workspaces.map((s: Rec) => [s.id, s.name, s.starred])).toEqual([
      ['wsx', 'wsx!', false],
      ['wsz', 'wsz!', true],
    ]);
  });
});

describe('a list operation over an older single-record list', () => {
  it('converts it, boards without nodes too, and changes the field', async () => {
    const page = boardsPage([{ id: 'wsa', name: 'A', nodes: [], edges: [], groups: [] } as Board]);
    surface.setItem(
      'qvu_web_workspaces',
      JSON.stringify({ schemaVersion: 1, activeId: 'wsa', rev: 2, workspaces: [{ id: 'wsa', name: 'A', nodes: [] }] }),
    );
    installWorkspacePage(page);
    expect(await QVUWorkspaces.rename('wsa', 'A2')).toMatchObject({ ok: true, rev: 3 });
    expect(stored('qvu_web_workspaces')).toMatchObject({ store: 'ws-keys', workspaces: [{ id: 'wsa', name: 'A2' }] });
    expect(stored('qvu_ws_wsa').name).toBe('A2');
  });
});

describe('a save listing a board another window purged', () => {
  it('takes it off the list and opens another board when it was the open one', async () => {
    const shown: string[] = [];
    const [x, a, n] = ['wsx', 'wsa', 'wsn'].map(
      (id) => ({ id, name: id, nodes: [node(id + '1')], edges: [], groups: [] }) as Board,
    );
    const page = boardsPage([x, a, n], Infinity, { show: (id) => shown.push(id) });
    const other = createWorkspaceStore({ keys: QVUStorageLocal.create({ storage: surface }) });
    await other.save({ workspaces: [x, a], activeId: 'wsa' });
    await other.changeList({ purge: ['wsx'], activeId: 'wsa' });
    expect(await page.saveNow()).toMatchObject({ ok: true, dropped: ['wsx'] });
    expect(page.current()).toMatchObject({ activeId: 'wsa', workspaces: [{ id: 'wsa' }, { id: 'wsn' }] });
    expect(shown).toEqual(['wsa']);
    expect(stored('qvu_web_workspaces').workspaces.map((s: Rec) => s.id)).toEqual(['wsa', 'wsn']);
  });
});
