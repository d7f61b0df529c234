import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Board, BoardList } from '../document/model';
import type { WebStorageSurface } from '../lib/surface';
import { createMemorySurface } from './memory';
import { saveBoardGraph } from './boardAccess';
import { QVUStorageLocal } from './local';
import { createWorkspacePage, installWorkspacePage, type WorkspacePagePorts } from './workspacePage';
import { WARN_IMAGES_UNAVAILABLE, createWorkspaceStore, revisionMark } from './workspaceStore';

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
