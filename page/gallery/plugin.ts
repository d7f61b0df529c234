/**
 * What a gallery plugin may call, by name: listing with the view's query and
 * layout, thumbnails, the viewer, downloads, insertion, removal, the folder
 * and local copies made again, and the change events.
 */
import { isRec } from '../lib/guards';
import type { Gallery, GalleryEvent } from './gallery';
import { queryOutputs } from './query';
import type { GalleryRecord } from './records';

export const LIST_MAX = 500;
export const LIST_DEFAULT = 200;

export interface PluginGalleryDeps {
  gallery: () => Gallery | null;
  openFolder?: () => Promise<unknown>;
  toast?: (type: 'ok' | 'err' | 'info', text: string) => void;
  openViewer?: (records: GalleryRecord[], index: number) => void;
}

/** The stored state of the original, else what the keys say. */
const origOf = (r: GalleryRecord): string =>
  typeof r.orig === 'string' && r.orig ? r.orig : r.origIdb ? 'ok' : 'missing';

export function clampLimit(v: unknown): number {
  const n = typeof v === 'number' && Number.isFinite(v) ? Math.floor(v) : LIST_DEFAULT;
  return Math.min(LIST_MAX, Math.max(1, n));
}

export function createPluginGallery(deps: PluginGalleryDeps) {
  const g = (): Gallery => {
    const x = deps.gallery();
    if (!x) throw new Error('图库尚未就绪');
    return x;
  };
  const names = (v: unknown): string[] =>
    (Array.isArray(v) ? v : typeof v === 'string' ? [v] : []).filter((n): n is string => typeof n === 'string');

  return {
    async list(options: unknown = {}) {
      const o = isRec(options) ? options : {};
      const all = await g().allRecords();
      const q = queryOutputs(all, {
        query: o.query,
        range: o.range,
        limit: clampLimit(o.limit),
        now: Date.now(),
        width: 320,
        tile: 130,
      });
      return {
        items: q.visible.map((r) => ({
          name: r.name,
          label: r.label ?? '',
          w: r.w ?? 0,
          h: r.h ?? 0,
          mtime: r.mtime,
          orig: origOf(r),
        })),
        total: q.total,
      };
    },
    thumb: (name: string) => g().thumbFor(name),
    async preview(name: string) {
      const all = (await g().allRecords()).slice().sort((a, b) => b.mtime - a.mtime);
      const i = all.findIndex((r) => r.name === name);
      if (i < 0) return { ok: false };
      deps.openViewer?.(all, i);
      return { ok: true };
    },
    download: (list: unknown) => g().download(names(list)),
    insert: (list: unknown, options: unknown = {}) =>
      g().insert(
        names(list),
        isRec(options) && isRec(options.at) ? { at: options.at as { x: number; y: number } } : {},
      ),
    async remove(list: unknown) {
      const r = await g().removeRecords(names(list));
      deps.toast?.(r.ok ? 'ok' : 'err', r.ok ? '已删除 ' + r.removed + ' 张图片' : '删除失败');
      return { ok: r.ok, removed: r.removed };
    },
    openFolder: () => deps.openFolder?.() ?? Promise.resolve({ ok: false, error: '仅桌面端可打开本地目录' }),
    async backfill(list: unknown) {
      const gal = g();
      const all = await gal.allRecords();
      const failed: string[] = [];
      let count = 0;
      for (const n of names(list)) {
        const rec = all.find((r) => r.name === n);
        const key = rec ? await gal.storeOutputThumb(rec, true) : null;
        if (key) count++;
        else failed.push(n);
      }
      return { ok: failed.length === 0, count, failed };
    },
    on(fn: (event: GalleryEvent, payload: unknown) => void): () => void {
      return g().subscribe((event, payload) => {
        if (event !== 'refresh') fn(event, payload);
      });
    },
  };
}

export type PluginGallery = ReturnType<typeof createPluginGallery>;
