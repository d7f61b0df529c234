/**
 * Image values of boards: big inline data URLs become stored references when
 * a board is saved or leaves memory, legacy forms are migrated when it is
 * shown, and references turn back into bytes when a request needs them.
 * Records are never changed in place (except a history snapshot, which is
 * private to its stack); a value that cannot be stored stays inline.
 */
import type { HistorySnapshot } from '../document/history';
import type { CanvasNode } from '../document/model';
import type { ObjectStore } from '../storage/idb';
import { OBJECT_KEY_PREFIXES } from '../lib/keys';
import { blobToDataUrl, type BlobStore } from './blobStore';
import type { CacheForm } from './cacheStore';
import type { ImageDisplay } from './display';
import {
  collectRefKeys,
  displayKey,
  djb2,
  isBigDataUrl,
  isIdbRef,
  isImageRef,
  refOfDisplayKey,
  walkValues,
  type CacheRef,
  type ImageRef,
} from './value';
import { type Rec, isRec } from '../lib/guards';

/** Node fields that hold image values. */
export const IMAGE_FIELDS = Object.freeze(['data', 'url'] as const);
export const RESULT_FIELD = 'result';
export const REF_MEMORY_MAX = 20000;
export const HYDRATE_YIELD_EVERY = 4;

export interface ImageRefsDeps {
  blobStore: BlobStore | null;
  display: ImageDisplay;
  /** The object store ("ref_" values and legacy `__idb` values live there). */
  objectStore: Pick<ObjectStore, 'get' | 'put' | 'keys'>;
  cache: CacheForm;
  isDesktop: () => boolean;
  /** `qvu_img_write`: "cache" turns blob writes off. */
  writeMode: () => unknown;
  /** A failed image write, for the diagnostics. */
  report?: (kind: string, message: string) => void;
  /** Primes the display-thumbnail cache with a new reference's bytes. */
  primeThumb?: (ref: ImageRef, dataUrl: string) => void;
  /** Lets the event loop run between chunks of hydration. */
  yieldNow?: () => Promise<void>;
  /** Told every "ref_" key a save is about to reference, written or found stored. */
  onStored?: (key: string) => void;
}

/** One save's listing of the stored keys, read once and only when a key needs checking. */
interface SavePass {
  stored?: Promise<ReadonlySet<string>>;
}

export interface SanitizeResult<T> {
  value: T;
  sanitizeFailed: boolean;
}

/**
 * Rebuilds a value with `fn` applied to every leaf and object; parts where
 * nothing changed keep their identity, so unchanged nodes stay shared.
 */
async function mapTree(
  v: unknown,
  fn: (x: unknown, path: string) => Promise<unknown> | unknown,
  path = '',
  depth = 0,
): Promise<unknown> {
  const direct = await fn(v, path);
  if (direct !== v || !v || typeof v !== 'object' || depth > 64) return direct;
  if (Array.isArray(v)) {
    let out: unknown[] | null = null;
    for (let i = 0; i < v.length; i++) {
      const x = await mapTree(v[i], fn, path ? `${path}.${i}` : String(i), depth + 1);
      if (x !== v[i]) (out ??= v.slice())[i] = x;
    }
    return out ?? v;
  }
  let out: Rec | null = null;
  for (const k of Object.keys(v)) {
    const x = await mapTree((v as Rec)[k], fn, path ? `${path}.${k}` : k, depth + 1);
    if (x !== (v as Rec)[k]) (out ??= { ...(v as Rec) })[k] = x;
  }
  return out ?? v;
}

export function createImageRefs(deps: ImageRefsDeps) {
  const report = (kind: string, message: string) => {
    try {
      deps.report?.(kind, message);
    } catch {
      /* diagnostics never decide a write */
    }
  };
  const yieldNow = deps.yieldNow ?? (() => new Promise<void>((r) => setTimeout(r, 0)));
  const writtenRefs = new Set<string>();
  const idbTried = new Map<string, Promise<ImageRef | null>>();

  /** Stores the bytes of a data URL; the reference, or null when nothing could keep them. */
  async function imgRefWrite(dataUrl: string): Promise<ImageRef | null> {
    if (typeof dataUrl !== 'string' || !dataUrl.startsWith('data:')) return null;
    if (deps.writeMode() !== 'cache' && deps.blobStore) {
      const r = await deps.blobStore.put(dataUrl);
      if (r.ok) {
        const ref = { __blob: r.key };
        try {
          deps.primeThumb?.(ref, dataUrl);
        } catch {
          /* a cold thumbnail is only slower */
        }
        return ref;
      }
      report('image', '图片写入失败: ' + r.error);
    }
    if (deps.isDesktop()) return null;
    const url = await deps.cache.write(dataUrl);
    return url ? ({ __cache: url } as CacheRef) : null;
  }

  const stored = (key: string) => {
    try {
      deps.onStored?.(key);
    } catch {
      /* the sweep's bookkeeping never decides a save */
    }
  };

  /**
   * Whether a key written earlier is still stored: a sweep (this window's or
   * another's) may have deleted it since. An unreadable listing means "write again".
   */
  async function stillStored(key: string, pass: SavePass): Promise<boolean> {
    pass.stored ??= Promise.resolve()
      .then(() => deps.objectStore.keys())
      .then(
        (ks) => new Set(ks),
        () => new Set<string>(),
      );
    return (await pass.stored).has(key);
  }

  /** Writes a result's big value whole under a "ref_" key; the `{__idb}` reference or null. */
  async function writeResultValue(
    nodeId: string,
    path: string,
    dataUrl: string,
    pass: SavePass,
  ): Promise<{ __idb: string } | null> {
    const key = `${OBJECT_KEY_PREFIXES.ref}${nodeId}_${path}_${djb2(dataUrl)}`;
    if (writtenRefs.has(key) && (await stillStored(key, pass))) {
      stored(key);
      return { __idb: key };
    }
    let ok: boolean;
    try {
      ok = (await deps.objectStore.put(key, dataUrl)) === true;
    } catch {
      ok = false;
    }
    if (!ok) {
      report('image', '图片写入失败: ' + key);
      return null;
    }
    if (writtenRefs.size >= REF_MEMORY_MAX) writtenRefs.clear();
    writtenRefs.add(key);
    stored(key);
    return { __idb: key };
  }

  /** `data`/`url` of one node as stored references; `failed` when a big value had to stay inline. */
  async function storeFields(
    node: CanvasNode,
    resultMode: 'ref-key' | 'blob',
    pass: SavePass,
  ): Promise<{ node: CanvasNode; failed: boolean }> {
    if (!node || !isRec(node.data)) return { node, failed: false };
    let failed = false;
    let data: Rec | null = null;
    for (const f of IMAGE_FIELDS) {
      const v = node.data[f];
      if (!isBigDataUrl(v)) continue;
      let ref: ImageRef | null = await imgRefWrite(v);
      // Only a cache entry this page has actually written can stand in for the bytes.
      if (!ref && !deps.isDesktop()) {
        const url = deps.cache.urlFor(v);
        if (url && deps.cache.written(url)) ref = { __cache: url };
      }
      if (ref) (data ??= { ...node.data })[f] = ref;
      else failed = true;
    }
    const result = node.data[RESULT_FIELD];
    if ((result && typeof result === 'object') || isBigDataUrl(result)) {
      const next = await mapTree(result, async (x, path) => {
        if (!isBigDataUrl(x)) return x;
        const ref =
          resultMode === 'ref-key'
            ? await writeResultValue(node.id, path ? `${RESULT_FIELD}.${path}` : RESULT_FIELD, x, pass)
            : await imgRefWrite(x);
        if (!ref) failed = true;
        return ref ?? x;
      });
      if (next !== result) (data ??= { ...node.data })[RESULT_FIELD] = next;
    }
    return { node: data ? { ...node, data: data as CanvasNode['data'] } : node, failed };
  }

  async function storeNodes(
    nodes: readonly CanvasNode[],
    resultMode: 'ref-key' | 'blob',
    pass: SavePass = {},
  ): Promise<SanitizeResult<CanvasNode[]>> {
    let failed = false;
    let out: CanvasNode[] | null = null;
    for (let i = 0; i < nodes.length; i++) {
      const r = await storeFields(nodes[i], resultMode, pass);
      failed ||= r.failed;
      if (r.node !== nodes[i]) (out ??= nodes.slice())[i] = r.node;
    }
    return { value: out ?? (nodes as CanvasNode[]), sanitizeFailed: failed };
  }

  /** Before the board list is written: no big inline image goes into board JSON if it can be stored. */
  async function sanitizeBoards<B extends { nodes?: CanvasNode[] }>(
    boards: readonly B[],
  ): Promise<SanitizeResult<B[]>> {
    let failed = false;
    let out: B[] | null = null;
    const pass: SavePass = {};
    for (let i = 0; i < boards.length; i++) {
      const b = boards[i];
      if (!b || !Array.isArray(b.nodes)) continue;
      const r = await storeNodes(b.nodes, 'ref-key', pass);
      failed ||= r.sanitizeFailed;
      if (r.value !== b.nodes) (out ??= boards.slice())[i] = { ...b, nodes: r.value };
    }
    return { value: out ?? (boards as B[]), sanitizeFailed: failed };
  }

  /** A board leaving memory: big inline `data`/`url`/`result` values become blob references. */
  const unhydrateNodes = (nodes: readonly CanvasNode[]) => storeNodes(nodes, 'blob');

  /** A history snapshot, in place: it is private to its stack. */
  async function unhydrateSnapshot(snap: HistorySnapshot): Promise<void> {
    const r = await unhydrateNodes(snap.nodes);
    for (let i = 0; i < r.value.length; i++) {
      if (r.value[i] !== snap.nodes[i]) snap.nodes[i].data = r.value[i].data;
    }
  }

  /** A legacy `{__idb}` as a blob reference; tried once per key per page load. */
  function migrateIdb(key: string): Promise<ImageRef | null> {
    let p = idbTried.get(key);
    if (!p) {
      p = (async () => {
        try {
          const v = await deps.objectStore.get(key);
          if (typeof v !== 'string' || !v.startsWith('data:')) return null;
          return await imgRefWrite(v);
        } catch {
          return null;
        }
      })();
      idbTried.set(key, p);
    }
    return p;
  }

  const idbPending = (v: unknown): boolean => isIdbRef(v) && !idbTried.has(v.__idb);

  function nodeNeedsHydration(n: CanvasNode): boolean {
    if (!n || !isRec(n.data)) return false;
    for (const f of [...IMAGE_FIELDS, RESULT_FIELD]) {
      if (
        walkValues(n.data[f], (x) => {
          if (idbPending(x)) return true;
          const k = displayKey(x);
          return !!k && !deps.display.settledOrBusy(k);
        })
      )
        return true;
    }
    return false;
  }

  const needsHydration = (nodes: readonly CanvasNode[] | null | undefined): boolean =>
    (nodes ?? []).some(nodeNeedsHydration);

  /** Legacy values migrated and references set loading; answers the nodes (changed ones copied). */
  async function hydrateNodes(nodes: readonly CanvasNode[]): Promise<CanvasNode[]> {
    let out: CanvasNode[] | null = null;
    for (let i = 0; i < nodes.length; i++) {
      if (i > 0 && i % HYDRATE_YIELD_EVERY === 0) await yieldNow();
      const n = nodes[i];
      if (!n || !isRec(n.data)) continue;
      let data: Rec | null = null;
      for (const f of [...IMAGE_FIELDS, RESULT_FIELD]) {
        const v = n.data[f];
        const next = await mapTree(v, async (x) => {
          if (isIdbRef(x)) return (await migrateIdb(x.__idb)) ?? x;
          if (isImageRef(x)) deps.display.ensure(x);
          return x;
        });
        if (next !== v) (data ??= { ...n.data })[f] = next;
      }
      // Migrated values were not visited as references: start them too.
      for (const k of collectRefKeys(data ?? {})) deps.display.ensure(refOfDisplayKey(k));
      if (data) (out ??= nodes.slice())[i] = { ...n, data: data as CanvasNode['data'] };
    }
    return out ?? (nodes as CanvasNode[]);
  }

  /** Data URL of any image value: strings as they are, references read; "" when nothing can be read. */
  async function imgRefDataUrl(value: unknown): Promise<string> {
    if (typeof value === 'string') return value;
    try {
      if (isIdbRef(value)) {
        const v = await deps.objectStore.get(value.__idb);
        return typeof v === 'string' ? v : '';
      }
      if (!isImageRef(value)) return '';
      const blob = await deps.display.blobOf(value);
      return blob ? await blobToDataUrl(blob) : '';
    } catch {
      return '';
    }
  }

  /** Request references with their bytes: stored references become data URLs; unreadable ones are dropped. */
  async function resolveRefArgs<T extends { type?: unknown; name?: unknown; value?: unknown }>(
    refs: readonly T[],
  ): Promise<T[]> {
    const out: T[] = [];
    for (const r of Array.isArray(refs) ? refs : []) {
      if (!r || typeof r !== 'object') continue;
      if (r.type === 'local' || !(isImageRef(r.value) || isIdbRef(r.value))) {
        out.push(r);
        continue;
      }
      const url = await imgRefDataUrl(r.value);
      if (url) out.push({ ...r, value: url });
    }
    return out;
  }

  /**
   * The synchronous form storage conversions use (browser only): a big inline
   * value becomes a cache reference only when `write` took its bytes over.
   */
  function stripBigValueSync(
    value: unknown,
    nodeId: string,
    field: string,
    write: (url: string, dataUrl: string, nodeId: string, field: string) => boolean,
  ): unknown {
    if (deps.isDesktop() || !isBigDataUrl(value)) return value;
    const url = deps.cache.urlFor(value);
    if (!url) return value;
    let taken: boolean;
    try {
      taken = write(url, value, nodeId, field) === true;
    } catch {
      taken = false;
    }
    return taken ? ({ __cache: url } as CacheRef) : value;
  }

  return {
    imgRefWrite,
    sanitizeBoards,
    unhydrateNodes,
    unhydrateSnapshot,
    hydrateNodes,
    needsHydration,
    migrateIdb,
    imgRefDataUrl,
    resolveRefArgs,
    stripBigValueSync,
  };
}

export type ImageRefs = ReturnType<typeof createImageRefs>;
