import { describe, expect, it } from 'vitest';
import { exportName, imageKeysOf, itemsOfEntries, recordsForItems, restorableRecords, sniffImageType } from './records';
import { clampLimit } from './plugin';

const head = (...b: number[]) => new Uint8Array([...b, ...new Array(16).fill(0)]);

describe('gallery records', () => {
  it('export names take the extension of what the bytes are', () => {
    const cases: [Uint8Array, string, string][] = [
      [head(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a), 'image/png', 'gen_1_2.png'],
      [head(0xff, 0xd8, 0xff, 0xe0), 'image/jpeg', 'gen_1_2.jpg'],
      [head(0x47, 0x49, 0x46, 0x38, 0x39, 0x61), 'image/gif', 'gen_1_2.gif'],
      [head(0x52, 0x49, 0x46, 0x46, 1, 2, 3, 4, 0x57, 0x45, 0x42, 0x50), 'image/webp', 'gen_1_2.webp'],
      [head(0, 0, 0, 0x20, 0x66, 0x74, 0x79, 0x70, 0x61, 0x76, 0x69, 0x66), 'image/avif', 'gen_1_2.avif'],
      [head(0x3c, 0x68, 0x74, 0x6d, 0x6c), '', 'gen_1_2.png'],
    ];
    for (const [bytes, type, name] of cases) {
      expect(sniffImageType(bytes)).toBe(type);
      expect(exportName('gen_1_2.png', type)).toBe(name);
    }
    expect(exportName('photo', 'image/jpeg')).toBe('photo.jpg');
  });

  it('only successful items with an address or a stored picture become records, with fresh unique names', () => {
    const items = itemsOfEntries([
      {
        label: '甲',
        items: [
          { ok: true, url: 'https://a/1.png', width: 10, height: 20 },
          { ok: false, url: 'https://a/2.png' },
          { ok: true },
          { ok: true, url: '', idb: 'out_x' },
        ],
      },
      { label: '乙', items: [{ ok: true, url: 'https://a/3.png' }] },
      { label: '丙', items: [{ ok: true, url: '', idb: 'imgblob_k1_2', width: 4, height: 4 }] },
      null as never,
    ]);
    expect(items.map((i) => [i.url, i.label, i.w, i.h])).toEqual([
      ['https://a/1.png', '甲', 10, 20],
      ['https://a/3.png', '乙', 0, 0],
      ['', '丙', 4, 4],
    ]);
    // A picture a service sent as data: the record's original is that stored picture.
    expect(recordsForItems(items.slice(2), 1, () => 0)[0]).toMatchObject({ url: '', origIdb: 'imgblob_k1_2' });
    const recs = recordsForItems(items, 5, () => 0.25);
    expect(recs[0]).toEqual({
      name: 'gen_5_250000.png',
      url: 'https://a/1.png',
      size: 0,
      mtime: 5,
      w: 10,
      h: 20,
      label: '甲',
      orig: 'pending',
    });
    expect(new Set(recs.map((r) => r.name)).size).toBe(3);
  });

  it('a record of a picture whose bytes are at hand is named after what they are', () => {
    const jpeg = 'data:image/png;base64,' + Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 16, 0x4a, 0x46]).toString('base64');
    const png =
      'data:image/png;base64,' + Buffer.from(head(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)).toString('base64');
    const recs = recordsForItems([{ url: jpeg }, { url: png }, { url: jpeg }], 5, () => 0.25);
    expect(recs.map((r) => r.name)).toEqual(['gen_5_250000.jpg', 'gen_5_250000.png', 'gen_5_250001.jpg']);
  });

  it('a restore keeps safe unique names and only the image keys that are the record’s own', () => {
    const out = restorableRecords([
      { name: 'a.png', url: 'u', mtime: 1, idb: 'out_a.png', origIdb: 'out_orig_a.png', data: 'data:x' },
      { name: 'a.png', url: 'dup', mtime: 2 },
      { name: '../../x', url: 'u' },
      { name: 'b/c.png', url: 'u' },
      { name: '.hidden', url: 'u' },
      { name: 'b.png', url: 'u', idb: 'imgblob_other', origIdb: 'out_orig_a.png' },
      { name: 'c.png', url: '', origIdb: 'imgblob_k1_2' },
      { name: 'd.png', url: '', origIdb: 'imgblob_../../x' },
      'junk',
    ]);
    expect(out).toEqual([
      { name: 'a.png', url: 'u', mtime: 1, idb: 'out_a.png', origIdb: 'out_orig_a.png' },
      { name: 'b.png', url: 'u', mtime: 0 },
      // a picture a service sent as data: its original is the image store's one copy
      { name: 'c.png', url: '', mtime: 0, origIdb: 'imgblob_k1_2' },
      { name: 'd.png', url: '', mtime: 0 },
    ]);
    expect(restorableRecords('x')).toEqual([]);
  });

  it('a record owns its own keys and the ones it names', () => {
    expect(imageKeysOf({ name: 'n', idb: 'out_n', origIdb: 'x' }).sort()).toEqual(['out_n', 'out_orig_n', 'x']);
    // A picture a service sent as data is shared with the boards' result items: never the record's to delete.
    expect(imageKeysOf({ name: 'n', idb: 'out_n', origIdb: 'imgblob_k1_2' }).sort()).toEqual(['out_n', 'out_orig_n']);
  });

  it('the plugin list is clamped to 1..500, 200 by default', () => {
    expect([clampLimit(undefined), clampLimit(10_000), clampLimit(0), clampLimit(-3), clampLimit(50.7)]).toEqual([
      200, 500, 1, 1, 50,
    ]);
  });
});
