/**
 * Which backend this page session keeps its data on. The file store is used
 * only inside the desktop shell and only after it opened its data directory;
 * any failure there leaves the whole session on browser storage, decided once
 * at start so no layer ever mixes the two.
 */
import type { ObjectStore } from './idb';
import type { StorageRuntime } from './runtime';
import type { WebStorageSurface } from '../lib/surface';

/** What the page needs of the file-backed store. */
export interface FileStoreLike {
  enabled(): boolean;
  ready(options?: { dir?: string; wizard?: boolean }): Promise<boolean>;
  readonly storage: WebStorageSurface;
  readonly runtime: StorageRuntime;
  readonly kv: ObjectStore;
}

let candidate: FileStoreLike | null = null;
let failed = false;
let chosen: 'file' | 'browser' | null = null;

/** The desktop build hands its file store over before start; until then there is none. */
export function attachFileStore(store: FileStoreLike | null): void {
  candidate = store;
  failed = false;
  chosen = null;
}

function candidateEnabled(): boolean {
  if (!candidate || failed) return false;
  try {
    return candidate.enabled() === true;
  } catch {
    return false;
  }
}

/** The file store when this session runs on it, else null. */
export function fileStoreForSession(): FileStoreLike | null {
  if (chosen === 'browser') return null;
  return candidateEnabled() ? candidate : null;
}

export function fileStoreEnabled(): boolean {
  return fileStoreForSession() !== null;
}

/**
 * The first start-up step, before anything reads a key. A file store that
 * throws while opening, or answers that it could not open, is given up for the
 * session: running on an unopened store would keep writes in memory only.
 */
export async function chooseStorageBackend(): Promise<'file' | 'browser'> {
  if (chosen) return chosen;
  if (!candidateEnabled()) {
    chosen = 'browser';
    return chosen;
  }
  let ready = false;
  let err: unknown = null;
  try {
    ready = (await candidate!.ready()) === true;
  } catch (e) {
    err = e;
  }
  if (!ready) {
    console.error('[qvu][file-store] 启动装载失败，回退浏览器存储', err ?? new Error('ready() answered false'));
    failed = true;
  }
  chosen = ready ? 'file' : 'browser';
  return chosen;
}

/** Reading before the choice would bind the reader to a store the session may not run on. */
export function assertBackendChosen(): void {
  if (!chosen) throw new Error('存储后端尚未选定，不能读写');
}

export function storageBackend(): 'file' | 'browser' | null {
  return chosen;
}
