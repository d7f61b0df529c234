import { describe, expect, it } from 'vitest';
import { createIdbWrapper, type WriteAuditEntry } from './idb';

describe('plain object store without IndexedDB', () => {
  it('answers false and null and reports the failed write to the audit', async () => {
    const audit: WriteAuditEntry[] = [];
    const idb = createIdbWrapper({ indexedDB: null, audit: (e) => audit.push(e) });
    expect([
      await idb.put('imgblob_1', 'v'),
      await idb.get('imgblob_1'),
      await idb.keys(),
      await idb.imagesAll(),
    ]).toEqual([false, null, [], []]);
    expect(audit).toEqual([{ key: 'imgblob_1', ok: false, source: 'indexeddb', reason: 'IndexedDB 写入失败' }]);
  });

  it('a throwing audit sink does not change the answer', async () => {
    const idb = createIdbWrapper({
      indexedDB: null,
      audit: () => {
        throw new Error('x');
      },
    });
    expect(await idb.put('k', 'v')).toBe(false);
  });
});
