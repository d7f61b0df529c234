/**
 * The page's gallery over this session's storage: the outputs store under
 * its lock and channel, the image store, the configuration's retention, the
 * desktop shell's native fetch, and the download of a file. main.ts plugs the
 * canvas and the thumbnail maker in.
 */
import { key } from '../lib/keys';
import { browserLocalStorage } from '../lib/surface';
import { hasHostBridge, invoke } from '../platform/bridge';
import { readHostRoute } from '../platform/hostRoute';
import { QVUDesktop } from '../platform/desktop';
import { QVUDesktopHelpers } from '../platform/desktopHelpers';
import { QVUCrashLog } from '../runtime/crashLog';
import { fileStoreForSession } from '../storage/backend';
import { QVUStorageLocal } from '../storage/local';
import { storageSession } from '../storage/session';
import { createOutputsStore, OUTPUTS_CHANNEL, type Retention } from '../storage/workspaceOutputs';
import { QVUImageRefs } from '../images/page';
import { sniffBlobType } from '../images/sniff';
import { wRawCfg } from '../generation/page';
import type { BoardPort, GalleryEvent } from './gallery';
import { createPluginGallery } from './plugin';
import { exportName, sniffImageType, type GalleryRecord } from './records';
import { attach, get, type GallerySync } from './sync';
import { canvasThumb, type MakeThumb } from './thumb';

export const PURGE_FLAG = key('qvu_purged_orig_v1');

let makeThumb: MakeThumb = canvasThumb;
/** Plugs a thumbnail maker (one that runs off the main thread); the canvas one is the default. */
export function plugGalleryThumbs(fn: MakeThumb | null): void {
  makeThumb = fn ?? canvasThumb;
}

export interface GalleryPagePorts {
  board?: () => BoardPort | null;
  openViewer?: (records: GalleryRecord[], index: number) => void;
  displayThumb?: (dataUrl: string) => Promise<string> | string;
  shrinkForCanvas?: (dataUrl: string) => Promise<string> | string;
  refSourceFilter?: (src: string) => Promise<string> | string;
  offerToFolder?: (rec: GalleryRecord) => void;
  waitForCopies?: () => boolean;
}
const ports: GalleryPagePorts = {};
export function plugGallery(next: GalleryPagePorts): void {
  Object.assign(ports, next);
}

function retention(): Retention {
  const r = (wRawCfg() as { outputsRetention?: Retention }).outputsRetention ?? {};
  return { maxDays: r.maxDays, maxFiles: r.maxFiles };
}

interface NativeAnswer {
  ok?: boolean;
  status?: number;
  type?: string;
  size?: number;
  route?: string;
  error?: string;
}

/** The shell's fetch of an http(s) picture, for hosts that refuse cross-origin reads. */
export async function nativeFetchBlob(url: string): Promise<Blob> {
  const r = await invoke<NativeAnswer>('http_fetch', { url });
  if (!r || r.ok !== true || typeof r.route !== 'string') throw new Error(r?.error || 'HTTP ' + (r?.status ?? 0));
  const blob = await readHostRoute(r.route);
  if (typeof r.size === 'number' && blob.size !== r.size) throw new Error('图片数据不完整');
  const type = (await sniffBlobType(blob)) || blob.type || r.type || 'application/octet-stream';
  return blob.type === type ? blob : new Blob([blob], { type });
}

function browserDownload(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

/** Saves a source under a name whose extension says what the bytes are. */
export async function downloadSrc(src: string, name: string): Promise<void> {
  const r = await fetch(src);
  if (!r.ok) throw new Error('HTTP ' + r.status);
  const blob = await r.blob();
  const type = sniffImageType(new Uint8Array(await blob.slice(0, 16).arrayBuffer()));
  const file = exportName(name, type);
  const typed = type && blob.type !== type ? new Blob([blob], { type }) : blob;
  if (hasHostBridge()) await QVUDesktop.saveBlob(typed, file);
  else browserDownload(typed, file);
}

function emitWindowEvent(event: GalleryEvent, payload: unknown): void {
  if (typeof window === 'undefined') return;
  window.dispatchEvent(new CustomEvent('qvu:gallery', { detail: { event, payload } }));
}

/** Builds the page's instance once the storage backend is chosen. */
export function startGallery(): GallerySync {
  const existing = get();
  if (existing) return existing;
  const session = storageSession();
  let channel: BroadcastChannel | null = null;
  try {
    channel = typeof BroadcastChannel === 'function' ? new BroadcastChannel(OUTPUTS_CHANNEL) : null;
  } catch {
    channel = null;
  }
  const outputs = createOutputsStore({
    local: QVUStorageLocal.create({ storage: () => fileStoreForSession()?.storage ?? browserLocalStorage() }),
    objectStore: session.objectStore,
    notify: () => channel?.postMessage({ at: Date.now() }),
  });
  const sync = attach({
    outputs,
    objectStore: session.objectStore,
    retention,
    makeThumb: (blob, edge) => makeThumb(blob, edge),
    nativeFetch: () => (hasHostBridge() ? nativeFetchBlob : null),
    download: downloadSrc,
    channel,
    storageKey: key('qvu_web_outputs'),
    emit: emitWindowEvent,
    diag: (kind, fields) => {
      QVUCrashLog.record(kind, fields);
    },
    toast: (type, text) => window.dispatchEvent(new CustomEvent('qvu:toast', { detail: { type, text } })),
    resolveRef: (v) => QVUImageRefs.wImgRefDataUrl(v),
    storeRef: (d) => QVUImageRefs.wImgRefWrite(d),
    board: () => ports.board?.() ?? null,
    openViewer: (recs, i) => ports.openViewer?.(recs, i),
    displayThumb: (d) => ports.displayThumb?.(d) ?? '',
    shrinkForCanvas: (d) => ports.shrinkForCanvas?.(d) ?? d,
    refSourceFilter: (s) => ports.refSourceFilter?.(s) ?? s,
    offerToFolder: (r) => ports.offerToFolder?.(r),
    waitForCopies: () => ports.waitForCopies?.() ?? false,
  });
  void sync.refresh();
  return sync;
}

/**
 * The one-time purge at start. A profile without the flag has never been
 * purged, and its originals are the only local copies of its gallery: the
 * flag is set and nothing is deleted.
 */
export function startOriginalsPurge(): { ok: boolean; count: number; mb: number; skipped?: true } {
  const keys = storageSession().keys;
  if (keys.get<unknown>(PURGE_FLAG, false) === true) return { ok: true, count: 0, mb: 0, skipped: true };
  keys.set(PURGE_FLAG, true);
  return { ok: true, count: 0, mb: 0 };
}

export const galleryPlugin = createPluginGallery({
  gallery: () => get(),
  openFolder: () => QVUDesktopHelpers.openGalleryDir(),
  toast: (type, text) => window.dispatchEvent(new CustomEvent('qvu:toast', { detail: { type, text } })),
  openViewer: (recs, i) => ports.openViewer?.(recs, i),
});

const need = (): GallerySync => get() ?? startGallery();

/** The page operations under the names other areas use. */
export const QVUGallery = Object.freeze({
  storeOutputThumb: (rec: GalleryRecord, force?: boolean) => need().storeOutputThumb(rec, force === true),
  wResolveOutputSrc: (rec: GalleryRecord, preferLocal?: boolean) => need().resolveSrc(rec, preferLocal === true),
  wPurgeOutputOriginals: () => need().purgeOriginals(),
  archiveGenerationResults: (entries: readonly object[], opts?: { wait?: boolean }) =>
    need().archiveGenerationResults(entries, opts),
  outputs: (payload?: unknown) => need().outputs(payload),
  recent: () => get()?.recent() ?? [],
  plugin: galleryPlugin,
});
