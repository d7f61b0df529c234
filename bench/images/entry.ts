/**
 * Image-store figures, run inside the browser against real IndexedDB: put and
 * get of many large pictures (throughput and main-thread long tasks), the
 * sweep over a store of many keys, and one beat of the keys a window shares.
 */
import { create as createBlobStore } from '../../page/images/blobStore';
import { browserLocks, createImageHolds } from '../../page/images/holds';
import { collectStoreKeys, createImageSweep } from '../../page/images/sweep';
import { bytesToBase64 } from '../../page/images/value';
import { createIdbWrapper } from '../../page/storage/idb';

export interface Figure {
  name: string;
  ms: number;
  mbPerS?: number;
  longTasks: number;
  longTaskMs: number;
  longestMs: number;
  note?: string;
}

let longTasks: PerformanceEntry[] = [];
new PerformanceObserver((list) => {
  longTasks.push(...list.getEntries());
}).observe({ type: 'longtask', buffered: true });

async function measure(name: string, bytes: number, fn: () => Promise<string | void>): Promise<Figure> {
  await new Promise((r) => setTimeout(r, 50));
  longTasks = [];
  const t0 = performance.now();
  const note = await fn();
  const ms = performance.now() - t0;
  // Long tasks are reported a little after they end.
  await new Promise((r) => setTimeout(r, 100));
  const mine = longTasks.filter((e) => e.startTime >= t0 - 1);
  return {
    name,
    ms,
    ...(bytes ? { mbPerS: bytes / 1048576 / (ms / 1000) } : {}),
    longTasks: mine.length,
    longTaskMs: mine.reduce((n, e) => n + e.duration, 0),
    longestMs: mine.reduce((n, e) => Math.max(n, e.duration), 0),
    ...(note ? { note } : {}),
  };
}

function noise(size: number, seed: number): Uint8Array {
  const out = new Uint8Array(size);
  let x = (seed * 2654435761) >>> 0;
  for (let i = 0; i < size; i++) {
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    out[i] = x & 255;
  }
  return out;
}

async function clearImages(idb: ReturnType<typeof createIdbWrapper>): Promise<void> {
  const keys = await idb.keys();
  await Promise.all(keys.map((k) => idb.del(k)));
}

export async function runImagesBench(
  opts: { count?: number; sizeMb?: number; sweepKeys?: number } = {},
): Promise<Figure[]> {
  const count = opts.count ?? 100;
  const size = Math.round((opts.sizeMb ?? 2) * 1048576);
  const sweepKeys = opts.sweepKeys ?? 10_000;
  const idb = createIdbWrapper();
  await clearImages(idb);
  const figures: Figure[] = [];
  const total = count * size;

  const pictures = Array.from({ length: count }, (_, i) => noise(size, i + 1));
  const blobs = pictures.map((b) => new Blob([b as BlobPart], { type: 'image/png' }));
  const dataUrls = pictures.slice(0, count).map((b) => 'data:image/png;base64,' + bytesToBase64(b));

  const page = createBlobStore({ idb, blobCacheMax: 120, blobCacheBytes: 64 * 1048576 });
  let keys: string[] = [];
  figures.push(
    await measure(`put ${count} Blobs`, total, async () => {
      for (const b of blobs) {
        const r = await page.put(b);
        if (r.ok) keys.push(r.key);
      }
      return `${keys.length} stored`;
    }),
  );
  figures.push(
    await measure(`put ${count} Blobs again (dedup)`, total, async () => {
      let d = 0;
      for (const b of blobs) if ((await page.put(b)).ok) d++;
      return `${d} answered`;
    }),
  );
  await clearImages(idb);
  const fromUrls = createBlobStore({ idb, blobCacheMax: 0 });
  keys = [];
  figures.push(
    await measure(`put ${count} data URLs`, total, async () => {
      for (const d of dataUrls) {
        const r = await fromUrls.put(d);
        if (r.ok) keys.push(r.key);
      }
      return `${keys.length} stored`;
    }),
  );
  const cold = createBlobStore({ idb, blobCacheMax: 0 });
  figures.push(
    await measure(`get ${count} (cold, bytes read)`, total, async () => {
      const got = await Promise.all(
        keys.map(async (k) => {
          const b = await cold.getBlob(k);
          return b ? (await b.arrayBuffer()).byteLength : 0;
        }),
      );
      return `${got.filter((n) => n === size).length} complete`;
    }),
  );
  figures.push(
    await measure(`resolveUrl ${count} (cold)`, 0, async () => {
      const urls = await Promise.all(keys.map((k) => cold.resolveUrl(k)));
      cold.revokeAll();
      return `${urls.filter(Boolean).length} URLs`;
    }),
  );
  figures.push(
    await measure(`resolveDataUrl ${count}`, total, async () => {
      let n = 0;
      for (const k of keys) if ((await cold.resolveDataUrl(k)).length) n++;
      return `${n} data URLs`;
    }),
  );
  await clearImages(idb);

  // The sweep over many small stored images, half of them referenced.
  const tiny = new Blob([new Uint8Array(64)], { type: 'image/png' });
  const all = Array.from({ length: sweepKeys }, (_, i) => `imgblob_${i.toString(36)}_1s`);
  for (let i = 0; i < all.length; i += 500) await Promise.all(all.slice(i, i + 500).map((k) => idb.put(k, tiny)));
  const boards = [
    {
      id: 'b',
      nodes: all.filter((_, i) => i % 2 === 0).map((k, i) => ({ id: 'n' + i, data: { data: { __blob: k } } })),
    },
  ];
  let t = 0;
  const sweep = createImageSweep({
    store: idb,
    blobStore: createBlobStore({ idb }),
    sources: () => ({ boards, others: [] }),
    now: () => t,
  });
  figures.push(
    await measure(`sweep ${sweepKeys} keys: first sighting`, 0, async () => JSON.stringify(await sweep.sweepNow())),
  );
  t = 10 * 60_000;
  figures.push(
    await measure(`sweep ${sweepKeys} keys: confirming, deletes`, 0, async () =>
      JSON.stringify(await sweep.sweepNow()),
    ),
  );
  t = 20 * 60_000;
  figures.push(
    await measure(`sweep ${sweepKeys / 2} keys: nothing to do`, 0, async () => JSON.stringify(await sweep.sweepNow())),
  );
  await clearImages(idb);

  // One beat of a window with five open boards of 1000 nodes, each with 20 undo steps
  // (snapshots share unchanged nodes), while three other windows hold half the keys above.
  const sessions = Array.from({ length: 5 }, (_, b) => {
    let nodes = Array.from({ length: 1000 }, (_, i) => ({
      id: `n${b}_${i}`,
      data: i % 2 ? { text: 'x'.repeat(200) } : { data: { __blob: `imgblob_${b}_${i}_1s` } },
    }));
    const stack = [];
    for (let s = 0; s < 20; s++) {
      nodes = nodes.slice();
      for (let j = 0; j < 10; j++)
        nodes[(s * 10 + j) % 1000] = { id: `m${b}_${s}_${j}`, data: { data: { __blob: `imgblob_${b}_${s}_${j}_m` } } };
      stack.push({ nodes });
    }
    return { nodes, history: { stack } };
  });
  const holdsOf = (collect: () => Iterable<string>) => createImageHolds({ kv: idb, locks: browserLocks(), collect });
  const others = [0, 1, 2].map((w) => holdsOf(() => all.filter((_, i) => i % 2 === 0).map((k) => k + w)));
  for (const o of others) await o.publish();
  const here = holdsOf(() => collectStoreKeys(sessions));
  figures.push(
    await measure('holds: collect 5 boards × 20 undo steps', 0, async () => `${collectStoreKeys(sessions).size} keys`),
  );
  figures.push(
    await measure('holds: one beat (collect, read, write)', 0, async () => JSON.stringify((await here.publish()).ok)),
  );
  figures.push(
    await measure(`holds: a sweep's read (4 windows)`, 0, async () => {
      const r = await here.shared();
      return r.ok ? `${r.keys.size} keys of other windows` : r.error;
    }),
  );
  for (const w of [...others, here]) await w.stop();
  return figures;
}

(globalThis as { runImagesBench?: typeof runImagesBench }).runImagesBench = runImagesBench;
