/**
 * Gallery records as data: names, the image-store keys a record owns, the
 * records a run's result entries become, the records a restore may carry, and
 * the file type of downloaded bytes.
 */
import type { OutputEntry } from '../storage/workspaceOutputs';
import { isRec } from '../lib/guards';
import { OBJECT_KEY_PREFIXES } from '../lib/keys';
import { dataUrlHead, extensionOfType, sniffImageType as sniffType } from '../images/sniff';

export { sniffImageType } from '../images/sniff';

export const THUMB_PREFIX = OBJECT_KEY_PREFIXES.output;
export const ORIG_PREFIX = OBJECT_KEY_PREFIXES.outputOriginal;
export const OUTPUT_LIMIT = 500;
export const THUMB_EDGE = 320;

export type OrigState = 'pending' | 'ok' | 'missing';

/** A stored output entry as the gallery reads it: the original's state and the thumbnail's content hash besides. */
export interface GalleryRecord extends OutputEntry {
  orig?: OrigState;
  thumbHash?: string;
}

export const isHttp = (v: unknown): v is string => typeof v === 'string' && /^https?:\/\//i.test(v);
export const isDataUrlText = (v: unknown): v is string => typeof v === 'string' && /^data:/i.test(v);

export function newOutputName(now: number, random: () => number = Math.random): string {
  return 'gen_' + now + '_' + Math.floor(random() * 1_000_000) + '.png';
}

/** A name is used as a store key and a file name: a plain file name only. */
export function isSafeName(name: unknown): name is string {
  return (
    typeof name === 'string' &&
    name.length > 0 &&
    name.length <= 200 &&
    !/[/\\\0]/.test(name) &&
    name !== '.' &&
    name !== '..' &&
    !name.startsWith('.')
  );
}

/** The image store's content keys only (they may become file names in the desktop build). */
const isStoredPicture = (v: unknown): v is string =>
  typeof v === 'string' && v.startsWith(OBJECT_KEY_PREFIXES.imageBlob) && /^[a-z]+_[0-9a-z]+_[0-9a-z]+$/.test(v);

/**
 * A record whose original is the picture a service sent as data: the image
 * store's one copy, which the boards' result items refer to as well.
 */
export const sharesOriginal = (r: Pick<GalleryRecord, 'origIdb'>): boolean => isStoredPicture(r.origIdb);

/**
 * Every image-store key that may hold a record's own pictures. A shared
 * original is not the record's to delete: the image sweep takes it once
 * nothing refers to it.
 */
export function imageKeysOf(r: Pick<GalleryRecord, 'name' | 'idb' | 'origIdb'>): string[] {
  const out = new Set<string>();
  for (const k of [r.idb, r.origIdb, THUMB_PREFIX + r.name, ORIG_PREFIX + r.name])
    if (typeof k === 'string' && k && k !== THUMB_PREFIX + 'undefined' && !k.startsWith(OBJECT_KEY_PREFIXES.imageBlob))
      out.add(k);
  return [...out];
}

interface ItemLike {
  ok?: unknown;
  url?: unknown;
  idb?: unknown;
  width?: unknown;
  height?: unknown;
  w?: unknown;
  h?: unknown;
}
interface EntryLike {
  label?: unknown;
  snapshot?: unknown;
  items?: unknown;
}

const dim = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.round(v) : 0);

/** The successful items of result entries, flattened with their entry's label. */
export function itemsOfEntries(
  entries: readonly EntryLike[],
): { url: string; idb?: string; w: number; h: number; label: string; snapshot: unknown }[] {
  const out: { url: string; idb?: string; w: number; h: number; label: string; snapshot: unknown }[] = [];
  for (const e of entries ?? []) {
    if (!isRec(e) || !Array.isArray(e.items)) continue;
    for (const it of e.items as ItemLike[]) {
      if (!isRec(it) || it.ok !== true) continue;
      const url = typeof it.url === 'string' ? it.url : '';
      const stored = !url && isStoredPicture(it.idb);
      if (!url && !stored) continue;
      out.push({
        url,
        ...(stored ? { idb: it.idb as string } : {}),
        w: dim(it.width ?? it.w),
        h: dim(it.height ?? it.h),
        label: typeof e.label === 'string' ? e.label : '',
        snapshot: e.snapshot,
      });
    }
  }
  return out;
}

/** The extension of an item's picture where its bytes are at hand (a data URL); ".png" otherwise. */
function extensionOfItem(url: string): string {
  return '.' + extensionOfType(isDataUrlText(url) ? sniffType(dataUrlHead(url)) : '');
}

/** New records for items, in the shape the index stores. */
export function recordsForItems(
  items: readonly { url: string; idb?: string; w?: number; h?: number; label?: string }[],
  now: number,
  random: () => number = Math.random,
): GalleryRecord[] {
  const used = new Set<string>();
  return items.map((it) => {
    // Names are unique within a batch even when the random source repeats itself.
    const ext = extensionOfItem(it.url);
    let n = Math.floor(random() * 1_000_000);
    while (used.has('gen_' + now + '_' + n + ext)) n = (n + 1) % 1_000_000;
    const name = 'gen_' + now + '_' + n + ext;
    used.add(name);
    return {
      name,
      url: it.url,
      size: 0,
      mtime: now,
      w: dim(it.w),
      h: dim(it.h),
      label: it.label ?? '',
      orig: 'pending' as const,
      // A picture the service sent as data: the record's original is that stored picture, no second copy.
      ...(isStoredPicture(it.idb) ? { origIdb: it.idb } : {}),
    };
  });
}

/**
 * Records a restore may write: safe unique names, an address, a time; the
 * image keys only where they are this record's own. Hydrated data is dropped.
 */
export function restorableRecords(files: unknown): GalleryRecord[] {
  if (!Array.isArray(files)) return [];
  const seen = new Set<string>();
  const out: GalleryRecord[] = [];
  for (const f of files) {
    if (!isRec(f) || !isSafeName(f.name) || seen.has(f.name)) continue;
    seen.add(f.name);
    const { data: _data, ...rest } = f as GalleryRecord;
    const rec: GalleryRecord = {
      ...rest,
      name: f.name,
      url: typeof f.url === 'string' ? f.url : '',
      mtime: typeof f.mtime === 'number' && Number.isFinite(f.mtime) ? f.mtime : 0,
    };
    if (rec.idb !== undefined && rec.idb !== THUMB_PREFIX + rec.name) delete rec.idb;
    if (rec.origIdb !== undefined && rec.origIdb !== ORIG_PREFIX + rec.name && !isStoredPicture(rec.origIdb))
      delete rec.origIdb;
    out.push(rec);
  }
  return out;
}

/** The record's name with the extension of what the bytes really are; unknown bytes keep the name. */
export function exportName(name: string, type: string): string {
  const ext = extensionOfType(type, '');
  if (!ext) return name;
  const base = name.replace(/\.(png|jpe?g|gif|webp|avif|bmp|svg)$/i, '');
  return base + '.' + ext;
}
