/**
 * The gallery behind its view: archiving result items as records, their local
 * copies (original and thumbnail in the image store), the best source of a
 * record, insertion into a board, downloads, the `outputs` operation, the
 * thumbnails a view asks for, and the re-reads when another window changed
 * the index. Everything outside the page's storage comes in as ports.
 */
import { requireDeps } from '../lib/inject';
import { isRec } from '../lib/guards';
import type { ObjectStore } from '../storage/idb';
import type { OutputEntry, Retention } from '../storage/workspaceOutputs';
import type { StorageResult } from '../storage/result';
import { blobToDataUrl, dataUrlToBlob } from '../images/blobStore';
import { noteWrite } from './audit';
import {
  imageKeysOf,
  isDataUrlText,
  isHttp,
  itemsOfEntries,
  ORIG_PREFIX,
  OUTPUT_LIMIT,
  recordsForItems,
  restorableRecords,
  sharesOriginal,
  THUMB_EDGE,
  THUMB_PREFIX,
  type GalleryRecord,
} from './records';
import type { MakeThumb } from './thumb';

export const MSG = Object.freeze({
  fetchFailed: '[qvu] 抓取原图失败（多为图床限跨域 CORS）：',
  origWriteFailed: '[qvu] 原图写入 IndexedDB 失败：',
  thumbWriteFailed: '[qvu] 缩略图写入失败：',
  batchFailedDiag: (n: number, e: string) => '缩略图批量生成失败（' + n + ' 张）：' + e,
  batchFailed: (n: number) => '部分图片的缩略图生成失败（' + n + ' 张），图库中可能显示为空白。',
  inserted: (n: number) => '已插入 ' + n + ' 张到画布',
  insertedRemote: (n: number, m: number) =>
    '已插入 ' + n + ' 张（其中 ' + m + ' 张取不到本地字节，按原链接插入，可能无法标注）',
  purged: (count: number, mb: number) => '已清理图库原图副本 ' + count + ' 个 / 约 ' + mb + 'MB',
});

export const LOCAL_COPY_CONCURRENCY = 2;
export const LOCAL_COPY_TIMEOUT_MS = 8000;
export const RECENT_COUNT = 100;
export const THUMB_CACHE_MAX = 400;
export const DOWNLOAD_WAITS = [300, 700] as const;
export const GRID = Object.freeze({ cols: 4, dx: 288, dy: 276 });
const MAX_THUMB_CHARS = 524_288;

export interface OutputsStoreLike {
  list(opts?: {
    retention?: Retention;
    limit?: number;
    metaOnly?: boolean;
  }): Promise<{ files: OutputEntry[]; retention: Retention }>;
  add(items: readonly Record<string, unknown>[], opts?: { retention?: Retention }): Promise<StorageResult<string[]>>;
  remove(names: readonly string[]): Promise<StorageResult<number>>;
  clear(): Promise<StorageResult<number>>;
  mutate(fn: (list: OutputEntry[]) => OutputEntry[] | null | undefined): Promise<StorageResult<unknown>>;
}

/** The file-backed store's gallery functions, where the desktop data directory offers them. */
export interface GalleryFiles {
  thumbUrl?(hash: string): Promise<string> | string;
  thumbData?(hash: string): Promise<string> | string;
  thumbOf?(name: string, edge: number): Promise<string> | string;
  deleteGallery?(names: readonly string[]): Promise<unknown> | unknown;
}

export interface BoardPort {
  /** The top-left of a free spot for new image nodes, in world units. */
  freeSpot(): { x: number; y: number };
  /** Adds nodes to the shown board, answering their ids. */
  addNodes(nodes: { type: string; x: number; y: number; data: Record<string, unknown> }[]): string[];
  select(ids: string[]): void;
}

export type GalleryEvent = 'output' | 'clear' | 'remove' | 'restore';

export interface GalleryDeps {
  outputs: OutputsStoreLike;
  objectStore: Pick<ObjectStore, 'get' | 'put' | 'del' | 'keys'>;
  retention: () => Retention;
  makeThumb: MakeThumb;
  /** A page fetch of a picture in cross-origin mode; throws when it cannot be read. */
  fetchImage?: (url: string, signal?: AbortSignal) => Promise<Blob>;
  /** The desktop shell's native fetch; null in the web build. */
  nativeFetch?: () => ((url: string) => Promise<Blob>) | null;
  /** Hands a source to the download of a file under a name; throws on failure. */
  download?: (src: string, name: string) => Promise<unknown>;
  /** Offers a new record to the chosen image folder. */
  offerToFolder?: (rec: GalleryRecord) => void;
  /** Whether archiving waits for the local copies (automatic saving on). */
  waitForCopies?: () => boolean;
  emit?: (event: GalleryEvent, payload: unknown) => void;
  diag?: (kind: string, fields: { scope: string; message: string }) => void;
  toast?: (type: 'ok' | 'err' | 'info', text: string) => void;
  log?: Pick<Console, 'warn' | 'info'>;
  files?: () => GalleryFiles | null;
  /** A picture made into a display thumbnail (data URL in, address out); "" while not ready. */
  displayThumb?: (dataUrl: string) => Promise<string> | string;
  storeRef?: (dataUrl: string) => Promise<unknown>;
  refSourceFilter?: (src: string) => Promise<string> | string;
  shrinkForCanvas?: (dataUrl: string) => Promise<string> | string;
  resolveRef?: (value: unknown) => Promise<string>;
  board?: () => BoardPort | null;
  openViewer?: (records: GalleryRecord[], index: number) => void;
  /** Tells other windows the index changed. */
  broadcast?: () => void;
  sleep?: (ms: number) => Promise<void>;
  now?: () => number;
  random?: () => number;
}

const errText = (e: unknown): string => (e instanceof Error ? e.message : String(e ?? ''));
const isBlob = (v: unknown): v is Blob => typeof Blob !== 'undefined' && v instanceof Blob;

/** Runs `fn` over items, at most `n` at a time. */
async function pool<T, R>(items: readonly T[], n: number, fn: (x: T) => Promise<R>): Promise<R[]> {
  const out: R[] = new Array(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const i = next++;
      out[i] = await fn(items[i]);
    }
  };
  await Promise.all(Array.from({ length: Math.min(n, items.length) }, worker));
  return out;
}

function withTimeout<T>(p: Promise<T>, ms: number): Promise<T | null> {
  return new Promise((resolve) => {
    const t = setTimeout(() => resolve(null), ms);
    p.then(
      (v) => {
        clearTimeout(t);
        resolve(v);
      },
      () => {
        clearTimeout(t);
        resolve(null);
      },
    );
  });
}

export function defaultFetchImage(url: string, signal?: AbortSignal): Promise<Blob> {
  return fetch(url, { mode: 'cors', credentials: 'omit', signal }).then((r) => {
    if (!r.ok) throw new Error('HTTP ' + r.status);
    return r.blob();
  });
}

/** Grid places for `n` image nodes from a top-left start: four columns. */
export function gridSpots(n: number, start: { x: number; y: number }): { x: number; y: number }[] {
  return Array.from({ length: Math.max(0, n) }, (_, i) => ({
    x: Math.round(start.x + (i % GRID.cols) * GRID.dx),
    y: Math.round(start.y + Math.floor(i / GRID.cols) * GRID.dy),
  }));
}

export function createGallery(input: GalleryDeps) {
  const deps = requireDeps<GalleryDeps>('QVUGallerySync', input, ['outputs', 'objectStore', 'retention', 'makeThumb']);
  const now = deps.now ?? Date.now;
  const random = deps.random ?? Math.random;
  const log = deps.log ?? console;
  const fetchImage = deps.fetchImage ?? defaultFetchImage;
  const sleep = deps.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));
  const emit = (event: GalleryEvent, payload: unknown) => {
    try {
      deps.emit?.(event, payload);
    } catch {
      /* a listener's fault is its own */
    }
    for (const fn of [...listeners]) {
      try {
        fn(event, payload);
      } catch {
        /* as above */
      }
    }
  };

  /** URLs whose bytes could not be had; skipped unless forced. */
  const failedUrls = new Set<string>();
  /** URLs the native fetch was tried for, once each. */
  const nativeTried = new Set<string>();
  /** URL → stored thumbnail data URL, newest last. */
  const thumbCache = new Map<string, string>();
  const archived = new WeakSet<object>();
  let chain: Promise<unknown> = Promise.resolve();
  let recent: GalleryRecord[] = [];
  const listeners = new Set<(event: GalleryEvent | 'refresh', payload: unknown) => void>();

  function cacheThumb(url: string, data: string): void {
    if (!url || !data) return;
    thumbCache.delete(url);
    thumbCache.set(url, data);
    while (thumbCache.size > THUMB_CACHE_MAX) thumbCache.delete(thumbCache.keys().next().value as string);
  }

  async function allRecords(): Promise<GalleryRecord[]> {
    const r = await deps.outputs.list({ retention: {}, metaOnly: true, limit: Number.MAX_SAFE_INTEGER });
    return r.files as GalleryRecord[];
  }
  const findRecord = async (name: string) => (await allRecords()).find((r) => r.name === name) ?? null;

  async function dropKeys(keys: Iterable<string>): Promise<void> {
    for (const k of keys) {
      try {
        await deps.objectStore.del(k);
      } catch {
        /* the image sweep takes what is left */
      }
    }
  }

  async function patchRecord(name: string, patch: Partial<GalleryRecord>): Promise<boolean> {
    let found = false;
    const r = await deps.outputs.mutate((list) => {
      const i = list.findIndex((e) => e.name === name);
      if (i < 0) return null;
      found = true;
      list[i] = { ...list[i], ...patch } as OutputEntry;
      return list;
    });
    return r.ok && found;
  }

  // ---- local copies ----

  async function sourceBlob(rec: GalleryRecord): Promise<Blob | null> {
    if (isBlob(rec.data)) return rec.data;
    if (sharesOriginal(rec)) {
      try {
        const v = await deps.objectStore.get(rec.origIdb!);
        if (isBlob(v)) return v;
        if (isDataUrlText(v)) return dataUrlToBlob(v);
      } catch {
        /* gone: nothing to make a thumbnail from */
      }
      return null;
    }
    if (isDataUrlText(rec.data)) return dataUrlToBlob(rec.data);
    if (rec.data && deps.resolveRef) {
      try {
        const d = await deps.resolveRef(rec.data);
        if (isDataUrlText(d)) return dataUrlToBlob(d);
      } catch {
        /* no local source in the record */
      }
    }
    const url = typeof rec.url === 'string' ? rec.url : '';
    if (/^(https?:|blob:)/i.test(url)) {
      try {
        return await fetchImage(url);
      } catch {
        log.warn(MSG.fetchFailed, url);
      }
    }
    return null;
  }

  /** The original and the thumbnail of a record into the image store; the original's key, or null. */
  async function storeOutputThumb(rec: GalleryRecord, force = false): Promise<string | null> {
    if (!rec || typeof rec.name !== 'string') return null;
    const url = typeof rec.url === 'string' ? rec.url : '';
    if (!force && url && failedUrls.has(url)) return null;
    let blob = await sourceBlob(rec);
    if (!blob) {
      const native = deps.nativeFetch?.() ?? null;
      if (native && isHttp(url) && !nativeTried.has(url)) {
        nativeTried.add(url);
        try {
          blob = await native(url);
        } catch (e) {
          log.warn(MSG.fetchFailed, url, errText(e));
        }
      }
      if (!blob) {
        if (url) failedUrls.add(url);
        await patchRecord(rec.name, { orig: 'missing' });
        return null;
      }
    }
    // A picture a service sent as data is its own original already: only the thumbnail is made.
    const shared = sharesOriginal(rec);
    const origKey = shared ? rec.origIdb! : ORIG_PREFIX + rec.name;
    const thumbKey = THUMB_PREFIX + rec.name;
    const src = blob;
    const original = (async () => {
      if (shared) return true;
      try {
        const r = await deps.objectStore.put(origKey, src);
        if (r !== true) throw new Error(isRec(r) && typeof r.error === 'string' ? r.error : '写入失败');
        noteWrite(origKey, true);
        return true;
      } catch (e) {
        noteWrite(origKey, false, e);
        log.warn(MSG.origWriteFailed, errText(e));
        return false;
      }
    })();
    const thumb = (async () => {
      try {
        const t = await deps.makeThumb(src, THUMB_EDGE);
        const data = await blobToDataUrl(t);
        if (typeof data !== 'string' || data.length < 20) return '';
        const r = await deps.objectStore.put(thumbKey, data);
        if (r !== true) throw new Error(isRec(r) && typeof r.error === 'string' ? r.error : '写入失败');
        cacheThumb(url, data);
        return data;
      } catch (e) {
        log.warn(MSG.thumbWriteFailed, errText(e));
        return '';
      }
    })();
    const [origOk, thumbData] = await Promise.all([original, thumb]);
    const patch: Partial<GalleryRecord> = origOk
      ? { origIdb: origKey, orig: 'ok', size: src.size }
      : { orig: 'missing' };
    if (thumbData) patch.idb = thumbKey;
    // A record retention dropped meanwhile must not leave its pictures behind.
    if (!(await patchRecord(rec.name, patch))) {
      await dropKeys(shared ? [thumbKey] : [origKey, thumbKey]);
      return null;
    }
    return origOk ? origKey : null;
  }

  // ---- archiving ----

  async function archiveItems(
    items: readonly { url: string; idb?: string; w?: number; h?: number; label?: string }[],
    opts: { wait?: boolean } = {},
  ): Promise<{ added: string[]; removed: string[] }> {
    if (!items.length) return { added: [], removed: [] };
    const records = recordsForItems(items, now(), random);
    const r = await deps.outputs.add(records, { retention: deps.retention() });
    if (!r.ok) return { added: [], removed: [] };
    const added = r.value ?? [];
    const removed = Array.isArray(r.removed) ? (r.removed as string[]) : [];
    if (removed.length) await dropKeys(removed.flatMap((name) => imageKeysOf({ name })));
    const kept = new Set(added);
    const fresh = records.filter((x) => kept.has(x.name) && !x.idb && !failedUrls.has(x.url));
    const copies = pool(fresh, LOCAL_COPY_CONCURRENCY, async (x) => {
      try {
        await storeOutputThumb(x);
        return null;
      } catch (e) {
        return e;
      }
    }).then((errs) => {
      const bad = errs.filter((e) => e !== null);
      if (!bad.length) return;
      deps.diag?.('thumb-batch-failed', {
        scope: 'output-store',
        message: MSG.batchFailedDiag(bad.length, errText(bad[0])),
      });
      deps.toast?.('err', MSG.batchFailed(bad.length));
    });
    if (opts.wait || deps.waitForCopies?.()) await copies;
    else void copies;
    for (const x of records) if (kept.has(x.name)) deps.offerToFolder?.(x);
    return { added, removed };
  }

  /** The end-of-run archive: entries the per-job archive took already are skipped. */
  async function archiveGenerationResults(entries: readonly object[], opts: { wait?: boolean } = {}) {
    const todo = (entries ?? []).filter((e) => isRec(e) && !archived.has(e));
    for (const e of todo) archived.add(e);
    const r = await archiveItems(itemsOfEntries(todo), opts);
    if (r.added.length || r.removed.length) await afterChange('output', { names: r.added });
    return r;
  }

  /** One finished job's entry, strictly after the ones before it. */
  function archiveEntryNow(entry: object): Promise<{ added: string[]; removed: string[] }> {
    const run = async () => {
      if (!isRec(entry) || archived.has(entry)) return { added: [], removed: [] };
      archived.add(entry);
      const r = await archiveItems(itemsOfEntries([entry]), { wait: true });
      await afterChange('output', { names: r.added });
      return r;
    };
    const p = chain.then(run, run);
    chain = p.catch(() => undefined);
    return p;
  }

  const wasArchived = (entry: unknown): boolean => isRec(entry) && archived.has(entry);

  // ---- sources ----

  async function readOriginal(rec: GalleryRecord): Promise<string> {
    if (typeof rec.origIdb !== 'string' || !rec.origIdb) return '';
    try {
      const v = await deps.objectStore.get(rec.origIdb);
      if (isBlob(v)) return await blobToDataUrl(v);
      return isDataUrlText(v) ? v : '';
    } catch {
      return '';
    }
  }

  async function readThumb(rec: GalleryRecord): Promise<string> {
    if (typeof rec.idb !== 'string' || !rec.idb) return '';
    try {
      const v = await deps.objectStore.get(rec.idb);
      if (isBlob(v)) return await blobToDataUrl(v);
      return isDataUrlText(v) ? v : '';
    } catch {
      return '';
    }
  }

  async function resolvedData(rec: GalleryRecord): Promise<string> {
    if (isDataUrlText(rec.data)) return rec.data;
    if (rec.data && deps.resolveRef) {
      try {
        const d = await deps.resolveRef(rec.data);
        return isDataUrlText(d) ? d : '';
      } catch {
        return '';
      }
    }
    return '';
  }

  /** The best source of a record. */
  async function resolveSrc(rec: GalleryRecord, preferLocal = false): Promise<string> {
    if (!rec) return '';
    const orig = await readOriginal(rec);
    if (orig) return orig;
    if (preferLocal) {
      const d = await resolvedData(rec);
      if (d) return d;
    }
    if (typeof rec.url === 'string' && rec.url) return rec.url;
    if (typeof rec.data === 'string' && rec.data) return rec.data;
    return await readThumb(rec);
  }

  async function nativeDataUrl(url: string): Promise<string> {
    const native = deps.nativeFetch?.() ?? null;
    const blob = native ? await native(url) : await fetchImage(url);
    return blobToDataUrl(blob);
  }

  /** A local copy for insertion; remote only when nothing local can be had. */
  async function localCopySrcOf(rec: GalleryRecord): Promise<string> {
    if (!rec) return '';
    const orig = await readOriginal(rec);
    if (orig) return orig;
    if (isHttp(rec.url)) {
      const d = await withTimeout(nativeDataUrl(rec.url), LOCAL_COPY_TIMEOUT_MS);
      if (isDataUrlText(d)) return d;
    }
    const d = await resolvedData(rec);
    if (d) return d;
    const t = await readThumb(rec);
    if (t) return t;
    return isDataUrlText(rec.url) ? rec.url : '';
  }

  // ---- insertion ----

  async function prepareInsert(names: readonly string[]) {
    const all = await allRecords();
    const byName = new Map(all.map((r) => [r.name, r] as const));
    const items: { name: string; value: unknown; srcUrl: string; remote: boolean }[] = [];
    for (const name of names ?? []) {
      const rec = byName.get(name);
      if (!rec) continue;
      let src = await localCopySrcOf(rec);
      let remote = false;
      if (!src && isHttp(rec.url)) {
        src = rec.url;
        remote = true;
      }
      if (!src) continue;
      if (deps.refSourceFilter) src = (await deps.refSourceFilter(src)) || src;
      let value: unknown = src;
      if (isDataUrlText(src)) {
        if (deps.shrinkForCanvas) src = (await deps.shrinkForCanvas(src)) || src;
        value = deps.storeRef ? ((await deps.storeRef(src)) ?? src) : src;
      }
      items.push({ name: rec.name, value, srcUrl: typeof rec.url === 'string' ? rec.url : '', remote });
    }
    return { items, remote: items.filter((x) => x.remote).length };
  }

  async function insert(names: readonly string[], options: { at?: { x: number; y: number } } = {}) {
    const board = deps.board?.() ?? null;
    if (!board) return { ok: false, inserted: 0, error: '画布未就绪' };
    const { items, remote } = await prepareInsert(names);
    if (!items.length) return { ok: true, inserted: 0 };
    const spots = gridSpots(items.length, options.at ?? board.freeSpot());
    const ids = board.addNodes(
      items.map((it, i) => ({
        type: 'ref',
        x: spots[i].x,
        y: spots[i].y,
        data: { url: it.value, data: null, name: it.name, localName: null, srcUrl: it.srcUrl },
      })),
    );
    board.select(ids);
    deps.toast?.('ok', remote ? MSG.insertedRemote(ids.length, remote) : MSG.inserted(ids.length));
    return { ok: true, inserted: ids.length };
  }

  // ---- downloads ----

  async function download(names: readonly string[]) {
    const all = await allRecords();
    const failed: string[] = [];
    let count = 0;
    for (const name of names ?? []) {
      const rec = all.find((r) => r.name === name);
      let done = false;
      for (let attempt = 0; rec && attempt < 3 && !done; attempt++) {
        if (attempt) await sleep(DOWNLOAD_WAITS[attempt - 1]);
        try {
          const src = await resolveSrc(rec, true);
          if (!src) throw new Error('没有可用的图片来源');
          if (!deps.download) throw new Error('下载不可用');
          await deps.download(src, rec.name);
          done = true;
        } catch {
          /* the next attempt, or failed */
        }
      }
      if (done) count++;
      else failed.push(name);
    }
    return { ok: failed.length === 0, count, failed };
  }

  // ---- the outputs operation ----

  async function afterChange(event: GalleryEvent, payload: unknown): Promise<void> {
    await refresh();
    emit(event, payload);
  }

  async function listOutputs(limit?: unknown) {
    const retention = deps.retention();
    const cap =
      (typeof retention.maxFiles === 'number' && retention.maxFiles > 0 && retention.maxFiles) || OUTPUT_LIMIT;
    const n = typeof limit === 'number' && Number.isFinite(limit) && limit > 0 ? Math.min(Math.floor(limit), cap) : cap;
    const r = await deps.outputs.list({ retention, limit: n, metaOnly: true });
    return { files: r.files.map(({ data: _d, ...meta }) => meta as GalleryRecord), retention };
  }

  async function removeRecords(names: readonly string[]) {
    const want = (Array.isArray(names) ? names : []).filter((n): n is string => typeof n === 'string');
    const all = await allRecords();
    const gone = all.filter((r) => want.includes(r.name));
    const r = await deps.outputs.remove(want);
    if (!r.ok) return { ok: false, removed: 0, error: r.error?.message ?? '删除失败' };
    await dropKeys(gone.flatMap(imageKeysOf));
    try {
      await deps.files?.()?.deleteGallery?.(gone.map((x) => x.name));
    } catch {
      /* gallery bytes on disk are reported by the audit */
    }
    await afterChange('remove', { names: gone.map((x) => x.name) });
    return { ok: true, removed: r.value ?? 0 };
  }

  async function outputs(payload?: unknown) {
    const p = isRec(payload) ? payload : {};
    switch (p.action) {
      case undefined:
      case null:
        return listOutputs(p.limit);
      case 'delete':
        return removeRecords(p.names as string[]);
      case 'clear': {
        const r = await deps.outputs.clear();
        if (!r.ok) return { ok: false, error: r.error?.message ?? '清空失败' };
        thumbCache.clear();
        await afterChange('clear', {});
        return { ok: true };
      }
      case 'restore': {
        const files = restorableRecords(p.files);
        const r = await deps.outputs.mutate(() => files as OutputEntry[]);
        if (!r.ok) return { ok: false, error: r.error?.message ?? '恢复失败' };
        await afterChange('restore', { count: files.length });
        return { ok: true, restored: files.length };
      }
      default:
        throw new Error('未知图库操作：' + String(p.action));
    }
  }

  // ---- purge of stored originals ----

  async function purgeOriginals(): Promise<{ ok: boolean; count: number; mb: number }> {
    let count = 0;
    try {
      for (const k of await deps.objectStore.keys())
        if (k.startsWith(ORIG_PREFIX) && (await deps.objectStore.del(k))) count++;
      // Pictures a service sent as data are no copies: their original is the only one.
      await deps.outputs.mutate((list) =>
        list.map((e) => {
          if (e.origIdb === undefined || sharesOriginal(e)) return e;
          const { origIdb: _o, ...rest } = e;
          return rest as OutputEntry;
        }),
      );
    } catch {
      return { ok: false, count, mb: 0 };
    }
    deps.diag?.('mem-phase', { scope: 'purge', message: MSG.purged(count, 0) });
    log.info('[qvu] 已清理图库原图副本');
    await refresh();
    return { ok: true, count, mb: 0 };
  }

  // ---- thumbnails for a view ----

  const tstats = { calls: 0, thumbUrl: 0, dataThumb: 0, settle: 0, fail: 0, totalMs: 0, maxMs: 0 };
  const slow: string[] = [];
  let settling = 0;
  const settleQueue: (() => void)[] = [];
  const settleSlot = async () => {
    if (settling >= 3) await new Promise<void>((r) => settleQueue.push(r));
    settling++;
  };
  const settleDone = () => {
    settling--;
    settleQueue.shift()?.();
  };

  async function thumbSource(rec: GalleryRecord): Promise<string> {
    const files = deps.files?.() ?? null;
    const small = (v: unknown) => typeof v === 'string' && !!v && !(isDataUrlText(v) && v.length > MAX_THUMB_CHARS);
    if (files && typeof rec.thumbHash === 'string' && rec.thumbHash) {
      const u = await files.thumbUrl?.(rec.thumbHash);
      if (typeof u === 'string' && u) {
        tstats.thumbUrl++;
        return u;
      }
      const d = await files.thumbData?.(rec.thumbHash);
      if (small(d)) {
        tstats.dataThumb++;
        return d as string;
      }
    }
    const cached = thumbCache.get(rec.url);
    if (cached) return cached;
    const stored = await readThumb(rec);
    if (stored) {
      cacheThumb(rec.url, stored);
      return stored;
    }
    const data = await resolvedData(rec);
    if (data && deps.displayThumb) {
      await settleSlot();
      try {
        for (let i = 0; i < 8; i++) {
          const t = await deps.displayThumb(data);
          if (small(t)) {
            tstats.settle++;
            return t;
          }
          await sleep(200);
        }
      } finally {
        settleDone();
      }
    }
    if (files && rec.name) {
      const t = await files.thumbOf?.(rec.name, THUMB_EDGE);
      if (small(t)) return t as string;
    }
    if (isHttp(rec.url)) return rec.url;
    return '';
  }

  async function thumbFor(name: string): Promise<string> {
    const t0 = now();
    tstats.calls++;
    let out = '';
    try {
      const rec = await findRecord(name);
      if (rec) out = await thumbSource(rec);
    } catch {
      out = '';
    }
    if (!out) tstats.fail++;
    const ms = now() - t0;
    tstats.totalMs += ms;
    tstats.maxMs = Math.max(tstats.maxMs, ms);
    if (ms > 400 && slow.length < 3) slow.push(String(name).slice(0, 28) + ' ' + ms + 'ms');
    return out;
  }

  const thumbStats = () => ({
    calls: tstats.calls,
    thumbUrl: tstats.thumbUrl,
    dataThumb: tstats.dataThumb,
    settle: tstats.settle,
    fail: tstats.fail,
    avgMs: tstats.calls ? Math.round(tstats.totalMs / tstats.calls) : 0,
    maxMs: tstats.maxMs,
    slow: slow.slice(),
  });

  // ---- node pictures for plugins ----

  async function nodeImageOf(
    node: { data?: Record<string, unknown> } | null | undefined,
    setLocalRef?: (ref: unknown) => void,
  ): Promise<{ dataUrl: string } | { url: string } | null> {
    const d = isRec(node?.data) ? node!.data : {};
    const first = Array.isArray(d.result) ? (d.result[0] as Record<string, unknown> | undefined) : undefined;
    const cands = [d.data, d.localRef, d.url, first?.url, first?.data];
    for (const c of cands) {
      if (!c) continue;
      if (isDataUrlText(c)) return { dataUrl: c };
      if (typeof c === 'object' && deps.resolveRef) {
        const r = await deps.resolveRef(c).catch(() => '');
        if (isDataUrlText(r)) return { dataUrl: r };
        continue;
      }
      if (typeof c !== 'string') continue;
      if (!isHttp(c)) return { url: c };
      const local = await withTimeout(nativeDataUrl(c), LOCAL_COPY_TIMEOUT_MS);
      if (isDataUrlText(local)) {
        if (deps.storeRef && setLocalRef) {
          const ref = await deps.storeRef(local).catch(() => null);
          if (ref) setLocalRef(ref);
        }
        return { dataUrl: local };
      }
      return { url: c };
    }
    return null;
  }

  // ---- the page's recent records and other windows ----

  async function refresh(): Promise<void> {
    try {
      recent = (await deps.outputs.list({ retention: deps.retention(), limit: RECENT_COUNT, metaOnly: true }))
        .files as GalleryRecord[];
    } catch {
      return;
    }
    for (const fn of [...listeners]) {
      try {
        fn('refresh', recent);
      } catch {
        /* a listener's fault is its own */
      }
    }
  }

  /** Another window changed the index: read it again and tell the listeners. */
  async function notifyChanged(fromOther = true): Promise<void> {
    if (!fromOther) {
      deps.broadcast?.();
      return;
    }
    await refresh();
    emit('output', { external: true });
  }

  return {
    archiveItems,
    archiveGenerationResults,
    archiveEntryNow,
    wasArchived,
    storeOutputThumb,
    resolveSrc,
    localCopySrcOf,
    prepareInsert,
    insert,
    gridSpots,
    download,
    outputs,
    listOutputs,
    removeRecords,
    purgeOriginals,
    thumbFor,
    thumbStats,
    nodeImageOf,
    refresh,
    notifyChanged,
    findRecord,
    allRecords,
    recent: () => recent,
    thumbCached: (url: string) => thumbCache.get(url) ?? '',
    failedUrl: (url: string) => failedUrls.has(url),
    subscribe(fn: (event: GalleryEvent | 'refresh', payload: unknown) => void): () => void {
      listeners.add(fn);
      return () => {
        listeners.delete(fn);
      };
    },
  };
}

export type Gallery = ReturnType<typeof createGallery>;
