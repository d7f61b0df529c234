import { describe, expect, it } from 'vitest';
import type { Board } from '../canvas/model';
import { QVUStorageLocal } from './local';
import { createMemorySurface } from './memory';
import { createWorkspaceStore } from './workspaceStore';

const node = (id: string, text = id) => ({ id, type: 'prompt', x: 0, y: 0, data: { text } });
const board = (id: string, text: string): Board => ({ id, name: id, nodes: [node(id + '_n', text)], edges: [], groups: [] } as Board);

function rig(quota = Infinity) {
  const surface = createMemorySurface({}, quota);
  const own: number[] = [];
  const store = createWorkspaceStore({ keys: QVUStorageLocal.create({ storage: surface }), onOwnRev: (r) => own.push(r) });
  const get = (k: string) => JSON.parse(surface.getItem(k) ?? 'null');
  return { store, surface, own, get };
}

describe('the leave-page write', () => {
  it('writes at once with the next revision and keeps boards another writer listed', async () => {
    const r = rig();
    await r.store.save({ workspaces: [board('wsa', 'one'), board('wsb', 'b')], activeId: 'wsa' });
    const answer = r.store.saveSync({ workspaces: [board('wsa', 'two')], activeId: 'wsa' });
    expect(answer).toEqual({ ok: true, rev: 2 });
    expect(r.own).toEqual([1, 2]);
    expect(r.get('qvu_ws_wsa').nodes[0].data.text).toBe('two');
    expect(r.get('qvu_web_workspaces').workspaces.map((s: { id: string }) => s.id)).toEqual(['wsa', 'wsb']);
  });

  it('a later save of the graph written before it is not skipped as already written', async () => {
    const r = rig();
    await r.store.save({ workspaces: [board('wsa', 'one')], activeId: 'wsa' });
    r.store.saveSync({ workspaces: [board('wsa', 'two')], activeId: 'wsa' });
    await r.store.save({ workspaces: [board('wsa', 'one')], activeId: 'wsa' });
    expect(r.get('qvu_ws_wsa').nodes[0].data.text).toBe('one');
  });

  it('a full storage answers a failure', () => {
    const r = rig(200);
    const answer = r.store.saveSync({ workspaces: [board('wsa', 'x'.repeat(500))], activeId: 'wsa' });
    expect(answer.ok).toBe(false);
  });
});
