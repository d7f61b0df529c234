import { describe, expect, it } from 'vitest';
import type { CanvasNode } from '../document/model';
import { create as createBlobStore, keyOfBytes } from './blobStore';
import type { CacheForm } from './cacheStore';
import { createImageDisplay } from './display';
import { createImageRefs } from './refs';
import { SWEEP_CONFIRM_MS, createImageSweep } from './sweep';
import { dataUrlBytes, djb2 } from './value';

const HEAD = 'data:image/png;base64,';
const dataUrl = (len: number, ch = 'A') => HEAD + ch.repeat(len - HEAD.length);
const BIG = dataUrl(3001);
const BIG2 = dataUrl(3401, 'B');

function rig(opts: { desktop?: boolean; blobFails?: boolean; refFails?: boolean; cacheWrites?: boolean } = {}) {
  const map = new Map<string, unknown>();
  const puts: string[] = [];
  const idb = {
    put: async (k: string, v: unknown) => {
      puts.push(k);
      if ((opts.blobFails && k.startsWith('imgblob_')) || (opts.refFails && k.startsWith('ref_'))) return false;
      map.set(k, v);
      return true as const;
    },
    get: async (k: string) => map.get(k) ?? null,
    del: async (k: string) => map.delete(k),
    keys: async () => [...map.keys()],
  };
  const written = new Set<string>();
  const cache: CacheForm = {
    urlFor: (d) => 'http://127.0.0.1/__qvu_cache__/' + djb2(d),
    write: async (d) => {
      if (!opts.cacheWrites) return null;
      written.add(cache.urlFor(d));
      return cache.urlFor(d);
    },
    read: async () => null,
    written: (u) => written.has(u),
  };
  const blobStore = createBlobStore({ idb });
  const display = createImageDisplay({ blobStore, setTimer: () => 0 });
  const reports: string[] = [];
  const refs = createImageRefs({
    blobStore,
    display,
    objectStore: idb,
    cache,
    isDesktop: () => !!opts.desktop,
    writeMode: () => null,
    report: (k) => reports.push(k),
    yieldNow: async () => {},
  });
  return { map, puts, refs, display, reports };
}

const node = (id: string, data: Record<string, unknown>): CanvasNode => ({ id, type: 'ref', x: 0, y: 0, data });
const bigKey = (d: string) => keyOfBytes(dataUrlBytes(d)!.bytes);

describe('board image values', () => {
  it('a save stores big inline images once and keeps small ones and untouched nodes as they are', async () => {
    const r = rig();
    const small = node('s', { data: dataUrl(2999) });
    const text = node('t', { text: 'hi' });
    const boards = [
      { id: 'b1', nodes: [node('a', { data: BIG, url: BIG }), small, text] },
      { id: 'b2', nodes: [text] },
    ];
    const out = await r.refs.sanitizeBoards(boards);
    expect(out.sanitizeFailed).toBe(false);
    const key = bigKey(BIG);
    expect(out.value[0].nodes[0].data).toEqual({ data: { __blob: key }, url: { __blob: key } });
    expect(out.value[0].nodes[1]).toBe(small);
    expect(out.value[0].nodes[2]).toBe(text);
    expect(out.value[1]).toBe(boards[1]);
    expect(boards[0].nodes[0].data.data).toBe(BIG);
    const stored = r.map.get(key) as Blob;
    expect(stored).toBeInstanceOf(Blob);
    expect(stored.size).toBe(dataUrlBytes(BIG)!.bytes.length);
  });

  it('big values inside a result go whole under a "ref_" key', async () => {
    const r = rig();
    const out = await r.refs.sanitizeBoards([
      { id: 'b', nodes: [node('n1', { result: [{ url: BIG2, thumb: 'data:x' }] })] },
    ]);
    const k = `ref_n1_result.0.url_${djb2(BIG2)}`;
    expect(out.value[0].nodes[0].data.result).toEqual([{ url: { __idb: k }, thumb: 'data:x' }]);
    expect(r.map.get(k)).toBe(BIG2);
  });

  it.each([
    ['desktop, blob write failed', { desktop: true, blobFails: true }, BIG],
    ['browser, blob and cache writes failed', { blobFails: true }, BIG],
    [
      'browser, blob write failed, cache written',
      { blobFails: true, cacheWrites: true },
      { __cache: 'http://127.0.0.1/__qvu_cache__/' + djb2(BIG) },
    ],
  ])('%s', async (_name, opts, expected) => {
    const r = rig(opts);
    const out = await r.refs.sanitizeBoards([{ id: 'b', nodes: [node('a', { data: BIG })] }]);
    expect(out.value[0].nodes[0].data.data).toEqual(expected);
    expect(out.sanitizeFailed).toBe(typeof expected === 'string');
    expect(r.reports).toContain('image');
  });

  it('a result value written before is stored again once a sweep took its key', async () => {
    const r = rig();
    const boards = [{ id: 'b', nodes: [node('n1', { result: [BIG2] })] }];
    const k = `ref_n1_result.0_${djb2(BIG2)}`;
    expect((await r.refs.sanitizeBoards(boards)).value[0].nodes[0].data.result).toEqual([{ __idb: k }]);
    // Saved again while still stored: not written twice.
    await r.refs.sanitizeBoards(boards);
    expect(r.puts).toEqual([k]);
    // Another save of a board list without this node; the sweep confirms the key unreferenced and deletes it.
    const sweep = createImageSweep({
      store: { keys: async () => [...r.map.keys()], del: async (key) => r.map.delete(key) },
      blobStore: { del: async (key) => r.map.delete(key as string) },
      sources: () => ({ boards: [{ id: 'b', nodes: [] }], others: [] }),
      now: () => 0,
    });
    await sweep.sweepNow(0);
    expect(await sweep.sweepNow(SWEEP_CONFIRM_MS)).toMatchObject({ deleted: 1 });
    expect(r.map.has(k)).toBe(false);
    // The node comes back (undo) and the board is saved again: the reference must name stored bytes.
    const again = await r.refs.sanitizeBoards(boards);
    expect(again).toMatchObject({ sanitizeFailed: false, value: [{ nodes: [{ data: { result: [{ __idb: k }] } }] }] });
    expect(r.map.get(k)).toBe(BIG2);
  });

  it('a result value that cannot be stored stays inline and flags the save', async () => {
    const r = rig({ refFails: true });
    const out = await r.refs.sanitizeBoards([{ id: 'b', nodes: [node('n', { result: [BIG] })] }]);
    expect(out.value[0].nodes[0].data.result).toEqual([BIG]);
    expect(out.sanitizeFailed).toBe(true);
  });

  it('showing a board migrates legacy "__idb" values once and starts references loading', async () => {
    const r = rig();
    r.map.set('ref_old', BIG);
    const nodes = [
      node('a', { data: { __idb: 'ref_old' }, result: [{ url: { __idb: 'ref_missing' } }] }),
      node('b', { url: { __blob: 'imgblob_q_1' } }),
    ];
    expect(r.refs.needsHydration(nodes)).toBe(true);
    const out = await r.refs.hydrateNodes(nodes);
    expect(out[0].data).toEqual({ data: { __blob: bigKey(BIG) }, result: [{ url: { __idb: 'ref_missing' } }] });
    expect(out[1]).toBe(nodes[1]);
    expect(r.display.status({ __blob: 'imgblob_q_1' })).toBe('loading');
    // Tried once: the failed migration no longer counts, the loading reference is busy.
    expect(r.refs.needsHydration(out)).toBe(false);
  });

  it('history snapshots are unhydrated in place', async () => {
    const r = rig();
    const snap = { boardId: 'b', nodes: [node('a', { data: BIG, text: 'x' })], edges: [], groups: [] };
    await r.refs.unhydrateSnapshot(snap);
    expect(snap.nodes[0].data).toEqual({ data: { __blob: bigKey(BIG) }, text: 'x' });
  });

  it('request references get their bytes; unreadable ones are dropped', async () => {
    const r = rig();
    const ref = await r.refs.imgRefWrite(BIG);
    const args = await r.refs.resolveRefArgs([
      { type: 'ref', name: 'a', value: ref },
      { type: 'local', name: 'b', value: { __blob: 'imgblob_none_1' } },
      { type: 'ref', name: 'c', value: { __blob: 'imgblob_none_1' } },
      { type: 'ref', name: 'd', value: 'https://x/a.png' },
    ]);
    expect(args.map((a) => a.name)).toEqual(['a', 'b', 'd']);
    expect([...dataUrlBytes(args[0].value)!.bytes]).toEqual([...dataUrlBytes(BIG)!.bytes]);
  });

  it('the synchronous form hands a value over only when the writer took it', () => {
    const r = rig();
    expect(r.refs.stripBigValueSync(BIG, 'n', 'data', () => false)).toBe(BIG);
    expect(r.refs.stripBigValueSync(dataUrl(100), 'n', 'data', () => true)).toBe(dataUrl(100));
    expect(r.refs.stripBigValueSync(BIG, 'n', 'data', () => true)).toEqual({
      __cache: 'http://127.0.0.1/__qvu_cache__/' + djb2(BIG),
    });
    expect(rig({ desktop: true }).refs.stripBigValueSync(BIG, 'n', 'data', () => true)).toBe(BIG);
  });
});
