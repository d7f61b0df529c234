import { describe, expect, it } from 'vitest';
import { QVUStorageContract } from '../storage/contract';
import { KEY_TABLE, keyEntry } from './keys';

describe('key table', () => {
  it('lists each key once, with an owner and a format', () => {
    const keys = KEY_TABLE.map((e) => `${e.match}:${e.key}`);
    expect(new Set(keys).size).toBe(keys.length);
    for (const e of KEY_TABLE) {
      expect(e.owner).toMatch(/^[a-z]+(\/[a-z]+)?$/);
      expect(e.format).toBeTruthy();
    }
  });

  it('holds every logical key of the contract', () => {
    for (const k of Object.values(QVUStorageContract.localKeys)) expect(keyEntry(k)?.match).toBe('exact');
  });

  it.each([
    ['qvu_ws_abc', 'qvu_ws_', 'storage/workspaces'],
    ['qvu_ws_active', 'qvu_ws_active', 'storage/workspaces'],
    ['qvu_ws_bak_1', 'qvu_ws_bak_', 'storage/backup'],
    ['qvu_plugin_data_legacy', 'qvu_plugin_data_legacy', 'plugins/library'],
    ['qvu_plugin_data_x.y', 'qvu_plugin_data_', 'plugins/library'],
    ['qvu_viewport', 'qvu_viewport', 'canvas/viewport'],
    ['qvu_viewport_b1', 'qvu_viewport_', 'canvas/viewport'],
  ])('%s is governed by %s', (k, entry, owner) => {
    expect(keyEntry(k)).toMatchObject({ key: entry, owner });
  });

  it('knows no key outside the table', () => {
    expect(keyEntry('qvu_unknown')).toBeNull();
    expect(keyEntry('qvu_ws_')).toBeNull();
  });
});
