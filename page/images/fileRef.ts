/**
 * QVUImageFileRef: images that stay files on the user's disk, reached only
 * through the host's file commands. The host decides what is readable (its
 * grant scope); nothing a board says widens that scope.
 */
import { hasHostBridge, invoke } from '../platform/bridge';
import { bytesToBase64 } from './value';

/** The host's file interface, in one place for when the file store arrives. */
export const FILE_COMMANDS = Object.freeze({
  stat: 'plugin:fs|stat',
  readDir: 'plugin:fs|read_dir',
  readFile: 'plugin:fs|read_file',
  openDialog: 'plugin:dialog|open',
  grantPaths: 'grant_paths',
});

export const IMAGE_EXTENSIONS = Object.freeze(['png', 'jpg', 'jpeg', 'webp', 'gif', 'avif', 'bmp', 'svg'] as const);
const MIME: Readonly<Record<string, string>> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  webp: 'image/webp',
  gif: 'image/gif',
  avif: 'image/avif',
  bmp: 'image/bmp',
  svg: 'image/svg+xml',
};
export const LIST_IMAGES_MAX = 500;
export const GRANT_KNOWN_MAX = 1000;
const GRANT_KNOWN_DEPTH = 6;

export type StatResult =
  | { ok: true; exists: boolean; size: number; mtime: number; name: string }
  | { ok: false; exists: false; reason: 'no-fs' | 'stat-failed' };

export type ReferenceResult =
  { ok: true; path: string; name: string; size: number; mtime: number } | { ok: false; reason: string; path: string };

export const is = (v: unknown): v is { __file: string } =>
  !!v &&
  typeof v === 'object' &&
  !Array.isArray(v) &&
  typeof (v as { __file?: unknown }).__file === 'string' &&
  (v as { __file: string }).__file !== '';

export const available = (): boolean => hasHostBridge();

const extOf = (path: string): string => {
  const name = nameOf(path);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
};

export function nameOf(path: unknown): string {
  if (typeof path !== 'string') return '';
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts.length ? parts[parts.length - 1] : '';
}

export const mimeOf = (path: unknown): string =>
  (typeof path === 'string' && MIME[extOf(path)]) || 'application/octet-stream';

export const isImagePath = (path: unknown): boolean =>
  typeof path === 'string' && (IMAGE_EXTENSIONS as readonly string[]).includes(extOf(path));

/**
 * Bytes as the host hands them over. A script-message reply cannot carry a
 * typed array, so the real host answers with a route of its own scheme to
 * fetch; only that scheme is followed, never an address a caller chose.
 */
async function bytesOfAnswer(answer: unknown): Promise<Uint8Array | null> {
  if (answer instanceof Uint8Array) return answer;
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (Array.isArray(answer) && answer.every((n) => typeof n === 'number')) return Uint8Array.from(answer as number[]);
  const url = answer && typeof answer === 'object' ? (answer as { url?: unknown }).url : undefined;
  if (typeof url === 'string' && url.startsWith('qvu://app/')) {
    const r = await fetch(url);
    return r.ok ? new Uint8Array(await r.arrayBuffer()) : null;
  }
  return null;
}

export async function readBytes(path: unknown): Promise<Uint8Array | null> {
  if (typeof path !== 'string' || !path || !available()) return null;
  try {
    return await bytesOfAnswer(await invoke(FILE_COMMANDS.readFile, { path }));
  } catch {
    return null;
  }
}

export async function readBlob(path: unknown): Promise<Blob | null> {
  const bytes = await readBytes(path);
  return bytes ? new Blob([bytes as BlobPart], { type: mimeOf(path) }) : null;
}

export async function readDataUrl(path: unknown): Promise<string> {
  const bytes = await readBytes(path);
  return bytes ? `data:${mimeOf(path)};base64,${bytesToBase64(bytes)}` : '';
}

export async function stat(path: unknown): Promise<StatResult> {
  if (!available()) return { ok: false, exists: false, reason: 'no-fs' };
  try {
    const s = (await invoke<Record<string, unknown> | null>(FILE_COMMANDS.stat, { path })) ?? null;
    if (!s || typeof s !== 'object') return { ok: true, exists: false, size: 0, mtime: 0, name: nameOf(path) };
    const exists = s.exists !== false;
    return { ok: true, exists, size: Number(s.size) || 0, mtime: Number(s.mtime) || 0, name: nameOf(path) };
  } catch {
    return { ok: false, exists: false, reason: 'stat-failed' };
  }
}

export async function reference(path: unknown): Promise<ReferenceResult> {
  const p = typeof path === 'string' ? path.trim() : '';
  if (!p) return { ok: false, reason: 'empty-path', path: p };
  const s = await stat(p);
  if (!s.ok) return { ok: false, reason: s.reason, path: p };
  if (!s.exists) return { ok: false, reason: 'not-found', path: p };
  return { ok: true, path: p, name: s.name, size: s.size, mtime: s.mtime };
}

interface DirEntry {
  name: string;
  isDirectory?: boolean;
}

const joinPath = (dir: string, name: string): string =>
  dir.endsWith('/') || dir.endsWith('\\') ? dir + name : dir + '/' + name;

/** Image files under a folder, descending `depth` levels; hidden names skipped; at most 500. */
export async function listImages(dir: unknown, depth = 1): Promise<string[]> {
  const out: string[] = [];
  if (typeof dir !== 'string' || !dir || !available()) return out;
  async function walk(d: string, left: number): Promise<void> {
    let entries: unknown;
    try {
      entries = await invoke(FILE_COMMANDS.readDir, { path: d });
    } catch {
      return;
    }
    if (!Array.isArray(entries)) return;
    for (const e of entries as DirEntry[]) {
      if (out.length >= LIST_IMAGES_MAX) return;
      const name = e && typeof e.name === 'string' ? e.name : '';
      if (!name || name.startsWith('.') || /[\\/]/.test(name)) continue;
      const full = joinPath(d, name);
      if (e.isDirectory) {
        if (left > 0) await walk(full, left - 1);
      } else if (isImagePath(name)) {
        out.push(full);
      }
    }
  }
  await walk(dir, Math.max(0, Math.floor(depth)));
  return out;
}

/** Asks the host to grant paths; answers the ones it granted. */
export async function grant(paths: unknown): Promise<string[]> {
  const list = Array.isArray(paths) ? paths.filter((p): p is string => typeof p === 'string' && p !== '') : [];
  if (!list.length || !available()) return [];
  try {
    const granted = await invoke<unknown>(FILE_COMMANDS.grantPaths, { paths: list });
    return Array.isArray(granted) ? granted.filter((p): p is string => typeof p === 'string') : [];
  } catch {
    return [];
  }
}

/** Image paths of `{__file}` references inside boards' node data (results skipped), at most 1000. */
export function knownPaths(boards: unknown): string[] {
  const found = new Set<string>();
  const visit = (v: unknown, depth: number): void => {
    if (found.size >= GRANT_KNOWN_MAX || depth > GRANT_KNOWN_DEPTH || !v || typeof v !== 'object') return;
    if (is(v)) {
      if (isImagePath(v.__file)) found.add(v.__file);
      return;
    }
    if (Array.isArray(v)) {
      for (const x of v) visit(x, depth + 1);
      return;
    }
    for (const [k, x] of Object.entries(v)) if (k !== 'result') visit(x, depth + 1);
  };
  for (const b of Array.isArray(boards) ? boards : []) {
    for (const n of Array.isArray(b?.nodes) ? b.nodes : []) visit(n?.data, 1);
  }
  return [...found];
}

/**
 * File references at start. A board can come from a canvas file, a backup or
 * a plugin, so the paths it names are never granted on its word: files the
 * user picked were granted then, and the host restores those grants before
 * the page starts. This only counts the references it found.
 */
export async function grantKnown(boards: unknown): Promise<number> {
  return knownPaths(boards).length;
}

export interface PickOptions {
  multiple?: boolean;
  directory?: boolean;
  title?: string;
}

/** The file dialog; picked paths are granted before they are answered. */
export async function pick(options: PickOptions = {}): Promise<string[]> {
  if (!available()) return [];
  const directory = options.directory === true;
  let answer: unknown;
  try {
    answer = await invoke(FILE_COMMANDS.openDialog, {
      multiple: options.multiple !== false,
      directory,
      title: options.title || (directory ? '选择图片文件夹' : '选择图片'),
      filters: [{ name: '图片', extensions: [...IMAGE_EXTENSIONS] }],
    });
  } catch {
    return [];
  }
  const picked = (Array.isArray(answer) ? answer : [answer]).filter(
    (p): p is string => typeof p === 'string' && p !== '',
  );
  return picked.length ? grant(picked) : [];
}

export const QVUImageFileRef = Object.freeze({
  is,
  available,
  mimeOf,
  nameOf,
  isImagePath,
  listImages,
  readBytes,
  readDataUrl,
  readBlob,
  stat,
  grant,
  grantKnown,
  pick,
  reference,
});
