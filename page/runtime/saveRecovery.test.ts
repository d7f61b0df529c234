import { describe, expect, it } from 'vitest';
import type { WebStorageSurface } from '../lib/surface';
import { readBoardList } from '../storage/boardAccess';
import { QVUStorageLocal } from '../storage/local';
import { createWorkspaceStore } from '../storage/workspaceStore';
import { createSaveRecovery, SAVE_RECOVERY_KEY } from './saveRecovery';

/** One key space: the recovery's own keys and, over the same map, the board store that writes the boards. */
function memoryKeys(init: Record<string, unknown> = {}) {
  const m = new Map<string, string>(Object.entries(init).map(([k, v]) => [k, JSON.stringify(v)]));
  const state = { full: false };
  const surface: WebStorageSurface = {
    getItem: (k) => m.get(k) ?? null,
    setItem: (k, v) => {
      if (state.full) throw Object.assign(new Error('The quota has been exceeded.'), { name: 'QuotaExceededError' });
      m.set(k, String(v));
    },
    removeItem: (k) => void m.delete(k),
    clear: () => m.clear(),
    key: (i) => [...m.keys()][i] ?? null,
    get length() {
      return m.size;
    },
  };
  return {
    map: m,
    state,
    boards: createWorkspaceStore({ keys: QVUStorageLocal.create({ storage: surface }) }),
    get: <T>(k: string, d?: T): T => (m.has(k) ? JSON.parse(m.get(k)!) : d) as T,
    set: (k: string, v: unknown) => {
      m.set(k, JSON.stringify(v));
      return true;
    },
    remove: (k: string) => m.delete(k) || true,
  };
}

const node = (id: string) => ({ id, type: 'text', x: 0, y: 0, data: {} });
const stored = () => ({
  qvu_web_workspaces: {
    schemaVersion: 1,
    store: 'ws-keys',
    activeId: 'ws_a',
    rev: 4,
    workspaces: [
      { id: 'ws_a', name: 'A', nodeCount: 1 },
      { id: 'ws_b', name: 'B', nodeCount: 1 },
    ],
  },
  qvu_ws_ws_a: { id: 'ws_a', name: 'A', nodes: [node('a1')], edges: [], groups: [] },
  qvu_ws_ws_b: { id: 'ws_b', name: 'B', nodes: [node('b1')], edges: [], groups: [], category: '人像' },
});
const snapshot = { nodes: [node('s1'), node('s2')], edges: [], groups: [] };

function setup(init: Record<string, unknown>, opts: { fromStorage?: boolean } = {}) {
  const keys = memoryKeys(init);
  const shown: string[] = [];
  const rec = createSaveRecovery({
    keys,
    now: () => 42,
    guard: () => (opts.fromStorage === false ? { ok: false, error: 'not read' } : { ok: true }),
    boardExists: (id) => !!readBoardList(keys)?.workspaces.some((b) => b.id === id),
    saveBoard: (id, g) => keys.boards.saveBoard(id, g),
    saveAsNew: (g) => keys.boards.addBoard(g, '恢复的画布'),
    onSaved: (id) => shown.push(id),
  });
  return { keys, rec, shown };
}

describe('save recovery', () => {
  it("retry writes the snapshot into the record's board, not the active one, and drops the record", async () => {
    const { keys, rec, shown } = setup({
      ...stored(),
      [SAVE_RECOVERY_KEY]: {
        at: 1,
        wsId: 'ws_b',
        snapshot,
        error: { ok: false, code: 'storage', message: '空间不足', retryable: false },
      },
    });
    expect(rec.view().record?.error.message).toBe('空间不足');
    expect(await rec.retry()).toMatchObject({ ok: true });
    expect(keys.get<{ nodes: unknown[]; category: string }>('qvu_ws_ws_b')).toMatchObject({
      nodes: snapshot.nodes,
      category: '人像',
      name: 'B',
    });
    expect(keys.get<{ nodes: unknown[] }>('qvu_ws_ws_a').nodes).toEqual([node('a1')]);
    expect(keys.get<{ rev: number; workspaces: { nodeCount: number }[] }>('qvu_web_workspaces')).toMatchObject({
      rev: 5,
      workspaces: [{ nodeCount: 1 }, { nodeCount: 2 }],
    });
    expect(keys.map.has(SAVE_RECOVERY_KEY)).toBe(false);
    expect(rec.view().record).toBeNull();
    expect(shown).toEqual(['ws_b']);
  });

  it('a board that is gone is not guessed at: the snapshot is offered as a new board', async () => {
    const { keys, rec } = setup({
      ...stored(),
      [SAVE_RECOVERY_KEY]: { at: 1, wsId: 'ws_gone', snapshot, error: '写入失败' },
    });
    const before = JSON.stringify([...keys.map]);
    expect(await rec.retry()).toMatchObject({ ok: false });
    expect(rec.view()).toMatchObject({ boardMissing: true });
    expect(JSON.stringify([...keys.map])).toBe(before);
    const saved = await rec.saveAsNew();
    expect(saved.ok).toBe(true);
    const list = readBoardList(keys)!;
    expect(list.workspaces.map((b) => b.name)).toEqual(['A', 'B', '恢复的画布']);
    expect(list.workspaces[2].nodes).toEqual(snapshot.nodes);
    expect(keys.map.has(SAVE_RECOVERY_KEY)).toBe(false);
  });

  it('keeps the record while the board list is a placeholder, or when the save fails', async () => {
    const held = setup({ ...stored(), [SAVE_RECOVERY_KEY]: { at: 1, wsId: 'ws_a', snapshot } }, { fromStorage: false });
    expect(await held.rec.retry()).toEqual({ ok: false, error: 'not read' });
    expect(held.keys.get<{ nodes: unknown[] }>('qvu_ws_ws_a').nodes).toEqual([node('a1')]);
    const failing = setup({ ...stored(), [SAVE_RECOVERY_KEY]: { at: 1, wsId: 'ws_a', snapshot } });
    failing.keys.set = () => false;
    failing.keys.state.full = true;
    const answer = await failing.rec.retry();
    expect(answer).toMatchObject({ ok: false, error: expect.stringMatching(/./) });
    expect(failing.rec.view()).toMatchObject({ busy: false, failure: (answer as { error: string }).error });
    expect(failing.keys.map.has(SAVE_RECOVERY_KEY)).toBe(true);
  });

  it('store keeps a page error with the storage code; a save of another board leaves it, of its own board drops it; dismiss removes it', () => {
    const { keys, rec } = setup(stored());
    expect(rec.view().record).toBeNull();
    rec.store({ wsId: 'ws_a', snapshot, error: new Error('配额已满') });
    expect(keys.get(SAVE_RECOVERY_KEY)).toEqual({
      at: 42,
      wsId: 'ws_a',
      snapshot,
      error: { ok: false, code: 'storage', message: '配额已满', retryable: false, cause: 'Error' },
    });
    rec.saved('ws_b');
    expect(keys.map.has(SAVE_RECOVERY_KEY)).toBe(true);
    rec.saved('ws_a');
    expect(keys.map.has(SAVE_RECOVERY_KEY)).toBe(false);
    rec.store({ wsId: 'ws_a', snapshot });
    rec.dismiss();
    expect(keys.map.has(SAVE_RECOVERY_KEY)).toBe(false);
    expect(rec.view().record).toBeNull();
  });
});
