/**
 * The page's one image machinery, built on first use over this session's
 * object store: the blob store, the display table, board conversions, the
 * loaded-board bound and the sweep, plus the start-up and history hooks that
 * main.ts and the history commands plug in.
 */
import type { HistorySnapshot } from '../document/history';
import type { BoardList, CanvasNode } from '../document/model';
import { readBoardList, saveBoardGraph, type KeyStore } from '../storage/boardAccess';
import { QVUCrashLog } from '../runtime/crashLog';
import { QVUMetricsSwallow } from '../runtime/swallow';
import { hasHostBridge } from '../platform/bridge';
import { fileStoreForSession } from '../storage/backend';
import { key } from '../lib/keys';
import { storageSession } from '../storage/session';
import { QVUWorkspaces } from '../storage/workspacePage';
import { browserLocalStorage, surfaceKeys } from '../lib/surface';
import { blobToDataUrl, create as createBlobStore, dataUrlToBlob, type BlobStore } from './blobStore';
import { createCacheForm } from './cacheStore';
import { createImageDisplay, type ImageDisplay } from './display';
import { available as fileAvailable, readBlob as readFileBlob } from './fileRef';
import { browserLocks, createImageHolds, type ImageHolds } from './holds';
import { createLoadedBoards, type BoardImages } from './loadedBoards';
import { createImageRefs, type ImageRefs } from './refs';
import { attach as attachRemoteCache } from './remoteCache';
import { collectStoreKeys, createImageSweep, type ImageSweep, type SweepResult } from './sweep';
import { collectRefKeys, containsBigDataUrl, isBigDataUrl } from './value';
import { imageCompress } from './compress';
import { createSafeCompress, domOverlay, type SafeCompressAccess } from './safeCompress';
import {
  createDisplayThumbs,
  createThumbKeys,
  createThumbPick,
  LARGE_EDGE,
  LARGE_MAX,
  SMALL_EDGE,
  SMALL_MAX,
} from './thumbs';

export const PAGE_BLOB_CACHE_MAX = 120;
export const PAGE_BLOB_CACHE_BYTES = 64 * 1024 * 1024;
export const SANITIZE_WARNING = '部分图片写入本地存储失败（空间或隐私模式），已保留画布结构';
/** Windows tell each other which image keys they just wrote, so no sweep takes them. */
export const WRITTEN_CHANNEL = 'qvu_images_written';

export interface ImagePage {
  blobStore: BlobStore;
  display: ImageDisplay;
  refs: ImageRefs;
  sweep: ImageSweep;
  /** What this window holds, shared with every sweeper of the profile. */
  holds: ImageHolds;
  loaded: ReturnType<typeof createLoadedBoards>;
  thumbs: ReturnType<typeof createThumbPick>;
}

const thumbListeners = new Set<() => void>();
let thumbVersion = 0;
/** Views that draw thumbnails are told (once per frame at most) when new ones are ready. */
export function subscribeThumbs(fn: () => void): () => void {
  thumbListeners.add(fn);
  return () => {
    thumbListeners.delete(fn);
  };
}
let thumbFrame = false;
function thumbsChanged(): void {
  if (thumbFrame) return;
  thumbFrame = true;
  const run = () => {
    thumbFrame = false;
    thumbVersion += 1;
    for (const fn of [...thumbListeners]) {
      try {
        fn();
      } catch {
        /* one view must not stop the rest */
      }
    }
  };
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(run);
  else setTimeout(run, 16);
}
export const thumbsVersion = (): number => thumbVersion;

function buildThumbs(display: ImageDisplay) {
  const common = {
    thumb: (job: Parameters<ReturnType<typeof imageCompress>['thumb']>[0]) => imageCompress().thumb(job),
    blobOf: (src: string) => display.blobOf(src),
    bump: thumbsChanged,
    isTransient: (src: string) => src.includes('/__qvu_cache__/'),
    log: (line: string) => QVUCrashLog.record('image', { scope: 'images', message: line }),
  };
  const large = createDisplayThumbs({ ...common, edge: LARGE_EDGE, cacheMax: LARGE_MAX });
  const small = createDisplayThumbs({ ...common, edge: SMALL_EDGE, cacheMax: SMALL_MAX });
  return createThumbPick({
    large,
    small,
    keyOf: createThumbKeys((url) => display.refOfUrl(url)),
    resolveImg: (v) => display.resolve(v),
  });
}

let zoomOf: () => number = () => 1;
/** The canvas tells the thumbnail pick its current zoom. */
export function setThumbZoom(fn: () => number): void {
  zoomOf = fn;
}

type MemorySource = () => unknown;
const memorySources = new Set<MemorySource>();

/** Registers something in memory that may hold image references (a history, open sessions, the live graph). */
export function addImageSource(fn: MemorySource): () => void {
  memorySources.add(fn);
  return () => {
    memorySources.delete(fn);
  };
}

const report = (kind: string, message: string) => {
  QVUCrashLog.record(kind, { scope: 'images', message });
};

/** Key-space reads that fail on a damaged value instead of reading it as absent. */
function strictKeys(): KeyStore & { texts(): string[] } {
  const surface = () => fileStoreForSession()?.storage ?? browserLocalStorage();
  return {
    get<T>(k: string, fallback?: T): T {
      const raw = surface()?.getItem(k);
      if (raw == null || raw === '') return fallback as T;
      return JSON.parse(raw) as T;
    },
    set: () => false,
    texts() {
      const s = surface();
      if (!s) throw new Error('存储不可用');
      return surfaceKeys(s).map((k) => s.getItem(k) ?? '');
    },
  };
}

let instance: ImagePage | null = null;
let cache: ReturnType<typeof createCacheForm> | null = null;
let channel: BroadcastChannel | null = null;

function build(): ImagePage {
  const session = storageSession();
  const objectStore = session.objectStore;
  let sweep: ImageSweep | null = null;
  const holds = createImageHolds({
    kv: objectStore,
    locks: browserLocks(),
    collect: () => {
      const out = new Set<string>();
      const seen = new WeakSet<object>();
      for (const fn of memorySources) collectStoreKeys(fn(), out, 0, seen);
      return out;
    },
  });
  const written = (k: string) => {
    sweep?.touch([k]);
    holds.noteWritten([k]);
    try {
      channel?.postMessage({ keys: [k] });
    } catch {
      /* other windows sweep more cautiously anyway */
    }
  };
  const blobStore = createBlobStore({
    idb: objectStore,
    blobCacheMax: PAGE_BLOB_CACHE_MAX,
    blobCacheBytes: PAGE_BLOB_CACHE_BYTES,
    swallow: QVUMetricsSwallow,
    onWrite: written,
  });
  const cacheForm = createCacheForm();
  cache = cacheForm;
  const display = createImageDisplay({
    blobStore,
    readFile: readFileBlob,
    fileAvailable,
    readCache: (u) => cacheForm.read(u),
  });
  const thumbs = buildThumbs(display);
  const refs = createImageRefs({
    blobStore,
    display,
    primeThumb: (ref, dataUrl) => thumbs.prime(ref, dataUrl),
    objectStore,
    cache: cacheForm,
    isDesktop: hasHostBridge,
    writeMode: () => session.keys.rawGet(key('qvu_img_write'), null),
    report,
    onStored: written,
  });
  sweep = createImageSweep({
    store: objectStore,
    blobStore,
    release: (keys) => display.release(keys),
    sources: async () => {
      const keys = strictKeys();
      const list = readBoardList(keys);
      const others: unknown[] = [];
      for (const fn of memorySources) others.push(fn());
      const held = await holds.shared();
      if (!held.ok) throw new Error(held.error);
      return { boards: list?.workspaces ?? null, others, texts: keys.texts(), held: held.keys };
    },
  });
  try {
    channel = typeof BroadcastChannel === 'function' ? new BroadcastChannel(WRITTEN_CHANNEL) : null;
    if (channel)
      channel.onmessage = (e) => {
        const ks = (e.data as { keys?: unknown })?.keys;
        if (Array.isArray(ks)) sweep?.touch(ks.filter((k): k is string => typeof k === 'string'));
      };
  } catch {
    channel = null;
  }
  const loaded = createLoadedBoards({ release: (keys) => display.release(keys) });
  return { blobStore, display, refs, sweep, holds, loaded, thumbs };
}

export function imagePage(): ImagePage {
  instance ??= build();
  return instance;
}

/**
 * Resolved image fields swapped into the live nodes, only where a field is
 * still the value that was resolved: anything changed since is not ours.
 */
export function mergeResolved(
  current: readonly CanvasNode[],
  before: readonly CanvasNode[],
  resolved: readonly CanvasNode[],
): CanvasNode[] | null {
  const was = new Map(before.map((n) => [n.id, n] as const));
  const now = new Map(resolved.map((n) => [n.id, n] as const));
  let next: CanvasNode[] | null = null;
  current.forEach((n, i) => {
    const o = was.get(n.id);
    const r = now.get(n.id);
    if (!o || !r || r === o || !n.data) return;
    let data: CanvasNode['data'] | null = null;
    for (const f of ['data', 'url', 'result']) {
      if (n.data[f] === o.data[f] && r.data[f] !== o.data[f]) (data ??= { ...n.data })[f] = r.data[f];
    }
    if (data) (next ??= current.slice())[i] = { ...n, data };
  });
  return next;
}

export interface CanvasPort {
  nodes(): readonly CanvasNode[];
  /** Commits hydrated nodes. */
  commitNodes(nodes: CanvasNode[]): void;
}

/** A board became the active one: loaded-board bound, then its images set loading and legacy values migrated. */
export async function boardShown(
  board: BoardImages,
  canvas: CanvasPort,
  opts: { boards?: readonly BoardImages[]; tabs?: readonly string[] } = {},
): Promise<void> {
  const p = imagePage();
  p.loaded.boardLoaded(board.id, opts.boards ?? [board], opts.tabs ?? []);
  const before = canvas.nodes();
  if (!p.refs.needsHydration(before)) return;
  const resolved = await p.refs.hydrateNodes(before);
  if (resolved === before) return;
  const next = mergeResolved(canvas.nodes(), before, resolved);
  if (next) canvas.commitNodes(next);
}

/**
 * The one-time conversion of the file store: boards written before images
 * were kept as references get their big inline images stored. The flag is set
 * only when every image could be stored, so a failed run is tried again.
 */
export async function convertInlineImages(): Promise<'done' | 'skipped' | 'partial'> {
  if (fileStoreForSession() === null) return 'skipped';
  const s = storageSession();
  const flag = key('qvu_inline2blob_v2');
  if (s.keys.get<unknown>(flag, false) === true) return 'skipped';
  const keys: KeyStore = { get: (k, d) => strictKeys().get(k, d), set: (k, v) => s.keys.set(k, v) };
  const list = readBoardList(keys);
  if (!list) {
    s.keys.set(flag, true);
    return 'done';
  }
  const r = await imagePage().refs.sanitizeBoards(list.workspaces);
  let ok = !r.sanitizeFailed;
  for (let i = 0; i < r.value.length; i++) {
    const b = r.value[i];
    if (b === list.workspaces[i]) continue;
    if (!(await saveBoardGraph(b.id, b)).ok) ok = false;
  }
  if (ok) s.keys.set(flag, true);
  return ok ? 'done' : 'partial';
}

/** What the history commands take: snapshots keep references, restored ones resolve again. */
export function imageHistoryDeps(history?: () => unknown) {
  if (history) addImageSource(history);
  return {
    needsHydration: (nodes: readonly CanvasNode[]) => imagePage().refs.needsHydration(nodes),
    hydrate: (nodes: CanvasNode[]) => imagePage().refs.hydrateNodes(nodes),
    unhydrate: (snap: HistorySnapshot) => imagePage().refs.unhydrateSnapshot(snap),
  };
}

const safeCompress = createSafeCompress({
  flagDone: () => storageSession().keys.get<unknown>(key('qvu_safe_compress_v2'), false) === true,
  setFlagDone: () => {
    storageSession().keys.set(key('qvu_safe_compress_v2'), true);
  },
  compress: (dataUrl, o) => imageCompress().compress(dataUrl, o),
  // The cache-storage copy exists in the browser build only.
  keepOriginal: async (dataUrl) => {
    imagePage();
    if (!hasHostBridge() && cache) await cache.write(dataUrl);
  },
  overlay: () => domOverlay(),
  log: (line) => console.info(line),
});

/** The page operations under the names other areas use. */
export const QVUImageRefs = Object.freeze({
  wImgRefWrite: (dataUrl: string) => imagePage().refs.imgRefWrite(dataUrl),
  wResolveImg: (value: unknown) => imagePage().display.resolve(value),
  wResolveImgAsync: (value: unknown) => imagePage().display.resolveAsync(value),
  wEnsureImgUrl: (value: unknown) => imagePage().display.ensure(value),
  wImgStatus: (value: unknown) => imagePage().display.status(value),
  wSubscribeImages: (fn: () => void) => imagePage().display.subscribe(fn),
  wDisplayThumbOf: (value: unknown) => imagePage().thumbs.displayThumbOf(value),
  wImgSrcForNode: (value: unknown, width: number, scale?: number) =>
    imagePage().thumbs.srcForNode(value, width, scale ?? zoomOf()),
  wSubscribeThumbs: subscribeThumbs,
  wSafeCompressStart: (access: SafeCompressAccess) => safeCompress.start(access),
  wImgRefDataUrl: (value: unknown) => imagePage().refs.imgRefDataUrl(value),
  wResolveRefArgs: <T extends { type?: unknown; name?: unknown; value?: unknown }>(refs: readonly T[]) =>
    imagePage().refs.resolveRefArgs(refs),
  wBlobFromDataUrl: (dataUrl: unknown) => dataUrlToBlob(dataUrl),
  wImgBlobToDataUrl: (blob: Blob) => blobToDataUrl(blob),
  wBlobFromSrc: (src: unknown) => imagePage().display.blobOf(src),
  wCollectImgRefKeys: (structure: unknown) => collectRefKeys(structure),
  wReleaseImgUrls: (keys?: Iterable<string> | null) => imagePage().display.release(keys),
  async wHydrateWorkspace<B extends { nodes?: CanvasNode[] }>(board: B): Promise<B> {
    if (!board || !Array.isArray(board.nodes)) return board;
    const nodes = await imagePage().refs.hydrateNodes(board.nodes);
    return nodes === board.nodes ? board : { ...board, nodes };
  },
  async wUnhydrateWorkspace<B extends { nodes?: CanvasNode[] }>(board: B): Promise<B> {
    if (!board || !Array.isArray(board.nodes)) return board;
    const r = await imagePage().refs.unhydrateNodes(board.nodes);
    return r.value === board.nodes ? board : { ...board, nodes: r.value };
  },
  wBoardNeedsHydrate: (board: { nodes?: readonly CanvasNode[] } | null | undefined) =>
    imagePage().refs.needsHydration(board?.nodes ?? []),
  wEvictLoadedBoards: (keep: readonly string[], boards: readonly BoardImages[], limit: number) =>
    imagePage().loaded.evict(keep, boards, limit),
  wLoadedBoards: () => imagePage().loaded.loaded(),
  wSyncPaused: () => QVUWorkspaces.isSyncPaused(),
  async wSanitizeWorkspaceImages<L extends Pick<BoardList, 'workspaces'>>(
    list: L,
  ): Promise<L & { __sanitizeFailed?: true }> {
    const r = await imagePage().refs.sanitizeBoards(list.workspaces);
    const out = r.value === list.workspaces ? { ...list } : { ...list, workspaces: r.value };
    return r.sanitizeFailed ? { ...out, __sanitizeFailed: true as const } : out;
  },
  /** `now` is the on-demand form; `at` gives it the time to judge by. */
  wSweepImageStore: (opts: { now?: boolean; at?: number } = {}): Promise<SweepResult> =>
    opts.now ? imagePage().sweep.sweepNow(opts.at) : imagePage().sweep.sweep(),
  /** Keys seen unreferenced once, waiting for the confirming sweep. */
  wSweepPending: (): string[] => [...imagePage().sweep.candidates().keys()],
  addImageSource,
  imageHistoryDeps,
  stripBigValueSync: (
    value: unknown,
    nodeId: string,
    field: string,
    write: (url: string, dataUrl: string) => boolean,
  ) => imagePage().refs.stripBigValueSync(value, nodeId, field, write),
  containsBigDataUrl,
  isBigDataUrl,
  blobStore: () => imagePage().blobStore,
});

interface FacadeLike {
  snapshot(): { nodes: readonly CanvasNode[] };
  updateNodes(
    next: readonly CanvasNode[] | ((cur: readonly CanvasNode[]) => readonly CanvasNode[]),
    options?: { persist?: boolean; reason?: string },
  ): unknown;
}

/** Background local copies of remote images on the canvas, while the canvas is what the user sees. */
export function startRemoteCache(opts: { canvas: FacadeLike; active: () => boolean }): () => void {
  return attachRemoteCache({
    nodes: () => opts.canvas.snapshot().nodes,
    active: () => opts.active() && (typeof document === 'undefined' || document.visibilityState === 'visible'),
    write: (dataUrl) => imagePage().refs.imgRefWrite(dataUrl),
    setLocalRef: (id, ref) => {
      opts.canvas.updateNodes(
        (cur) => cur.map((n) => (n.id === id ? { ...n, data: { ...n.data, localRef: ref } } : n)),
        { reason: 'remote-ref-cache' },
      );
    },
  });
}

export interface StartImagesOptions {
  canvas: FacadeLike;
  /** Told each time a board is opened on the canvas (also the same one again). */
  subscribeBoard: (fn: () => void) => () => void;
  activeBoardId: () => string;
  /** The boards known now (for the loaded-board bound); empty before the list is read. */
  boards: () => readonly BoardImages[];
  tabs?: () => readonly string[];
}

/** Boards open as tabs, which keep their images loaded. */
function openTabs(): string[] {
  const v = storageSession().keys.get<unknown>(key('qvu_tabs_open'), []);
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
}

/**
 * This window's held keys go to the shared record while the page is shown;
 * a page put away for later (back-forward cache) starts again when it returns.
 */
function shareHolds(): () => void {
  const holds = imagePage().holds;
  holds.start();
  if (typeof window === 'undefined' || typeof window.addEventListener !== 'function') return () => void holds.stop();
  const hide = () => void holds.stop();
  const show = (e: PageTransitionEvent) => {
    if (e.persisted) holds.start();
  };
  window.addEventListener('pagehide', hide);
  window.addEventListener('pageshow', show);
  return () => {
    window.removeEventListener('pagehide', hide);
    window.removeEventListener('pageshow', show);
    void holds.stop();
  };
}

/**
 * The start-up step: the live graph counts for the sweep (this window's and,
 * through the shared record, every other window's), and every board opened
 * on the canvas gets its images loading.
 */
export function startImages(opts: StartImagesOptions): () => void {
  const { canvas } = opts;
  const dropSource = addImageSource(() => canvas.snapshot().nodes);
  const stopHolds = shareHolds();
  const port: CanvasPort = {
    nodes: () => canvas.snapshot().nodes,
    // A migrated legacy value is a change worth saving.
    commitNodes: (nodes) => {
      canvas.updateNodes(nodes, { reason: 'image-hydrate' });
    },
  };
  const onOpen = () => {
    const id = opts.activeBoardId();
    if (!id) return;
    const live = { id, nodes: canvas.snapshot().nodes };
    const boards = [...opts.boards().filter((b) => b && b.id !== id), live];
    boardShown(live, port, { boards, tabs: opts.tabs?.() ?? openTabs() }).catch((e) => QVUMetricsSwallow('image', e));
  };
  const unsubscribe = opts.subscribeBoard(onOpen);
  return () => {
    unsubscribe();
    dropSource();
    stopHolds();
  };
}
