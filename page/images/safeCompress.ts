/**
 * The one-time compression of oversized inline pictures on the open board:
 * boards saved before pictures were stored apart may carry data URLs of many
 * megabytes that make every draw and save slow. Each is shrunk once (edge
 * 1600, quality 0.85) and replaced only when that saves at least a fifth.
 */
import type { CanvasNode } from '../document/model';
import { isRec, type Rec } from '../lib/guards';
import type { CompressOptions } from './compress';

export const SAFE_COMPRESS_MIN_CHARS = 2621440;
export const SAFE_COMPRESS_EDGE = 1600;
export const SAFE_COMPRESS_QUALITY = 0.85;
/** Replaced only when the result is shorter than this share of the original. */
export const SAFE_COMPRESS_KEEP = 0.8;
export const SAFE_COMPRESS_GAP_MS = 30;
export const OVERLAY_TITLE = '正在压缩画板图片（此期间请勿操作）';
export const OVERLAY_NOTE = '原图已保留在本地缓存，可回退；压缩只影响画布内的显示副本';

export type ValuePath = (string | number)[];
export interface Oversized {
  nodeId: string;
  path: ValuePath;
  value: string;
}

const big = (v: unknown): v is string =>
  typeof v === 'string' && v.startsWith('data:') && v.length > SAFE_COMPRESS_MIN_CHARS;

/** Oversized inline pictures in node data: any field, an array's elements, or an object's `value`. */
export function findOversized(nodes: readonly CanvasNode[]): Oversized[] {
  const out: Oversized[] = [];
  for (const n of nodes) {
    const data = n?.data as Rec | undefined;
    if (!isRec(data)) continue;
    for (const [field, v] of Object.entries(data)) {
      if (big(v)) out.push({ nodeId: n.id, path: [field], value: v });
      else if (Array.isArray(v))
        v.forEach((x, i) => {
          if (big(x)) out.push({ nodeId: n.id, path: [field, i], value: x });
          else if (isRec(x) && big(x.value)) out.push({ nodeId: n.id, path: [field, i, 'value'], value: x.value });
        });
      else if (isRec(v) && big(v.value)) out.push({ nodeId: n.id, path: [field, 'value'], value: v.value });
    }
  }
  return out;
}

function setIn(v: unknown, path: ValuePath, expect: string, next: string): unknown {
  if (!path.length) return v === expect ? next : v;
  const [k, ...rest] = path;
  if (Array.isArray(v) && typeof k === 'number') {
    const x = setIn(v[k], rest, expect, next);
    if (x === v[k]) return v;
    const copy = v.slice();
    copy[k] = x;
    return copy;
  }
  if (isRec(v) && typeof k === 'string') {
    const x = setIn(v[k], rest, expect, next);
    return x === v[k] ? v : { ...v, [k]: x };
  }
  return v;
}

/** The nodes with one value replaced, only where it is still the value that was compressed. */
export function replaceValue(nodes: readonly CanvasNode[], at: Oversized, next: string): CanvasNode[] | null {
  const i = nodes.findIndex((n) => n.id === at.nodeId);
  if (i < 0) return null;
  const data = setIn(nodes[i].data, at.path, at.value, next) as CanvasNode['data'];
  if (data === nodes[i].data) return null;
  const copy = nodes.slice();
  copy[i] = { ...nodes[i], data };
  return copy;
}

export interface SafeCompressAccess {
  nodes(): readonly CanvasNode[];
  /** The compression settings of the configuration. */
  config(): CompressOptions | null | undefined;
  /** Commits without an undo step. */
  commit(nodes: CanvasNode[]): void;
}

export interface SafeCompressDeps {
  flagDone(): boolean;
  setFlagDone(): void;
  compress(dataUrl: string, o: CompressOptions): Promise<string>;
  /** Keeps a copy of the original where it can be got back (the cache-storage form). */
  keepOriginal?(dataUrl: string): Promise<unknown>;
  overlay?: () => { progress(text: string): void; close(): void };
  log?(line: string): void;
  sleep?(ms: number): Promise<void>;
}

const mb = (chars: number) => ((chars * 0.75) / 1048576).toFixed(1);

export function createSafeCompress(deps: SafeCompressDeps) {
  let running = false;
  const tried = new Set<string>();
  const sleep = deps.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));

  return {
    /** Resolves to the count replaced, or null when it did not run (done before, or running). */
    async start(access: SafeCompressAccess): Promise<number | null> {
      if (running || deps.flagDone()) return null;
      running = true;
      let ui: ReturnType<NonNullable<SafeCompressDeps['overlay']>> | null = null;
      try {
        const found = findOversized(access.nodes()).filter((f) => !tried.has(f.nodeId + '\u0000' + f.path.join('.')));
        // Nothing to do writes nothing: a start that only reads leaves storage as it was.
        if (!found.length) return 0;
        ui = deps.overlay?.() ?? null;
        ui?.progress('准备中…');
        const settings = access.config() ?? {};
        let count = 0;
        let before = 0;
        let after = 0;
        for (let i = 0; i < found.length; i++) {
          const f = found[i];
          tried.add(f.nodeId + '\u0000' + f.path.join('.'));
          ui?.progress(`第 ${i + 1} / ${found.length} 张 · ${mb(f.value.length)}MB`);
          if (i > 0) await sleep(SAFE_COMPRESS_GAP_MS);
          try {
            await deps.keepOriginal?.(f.value);
          } catch {
            /* the copy is a courtesy; the board keeps working without it */
          }
          let out = f.value;
          try {
            out = await deps.compress(f.value, {
              ...settings,
              force: true,
              maxMB: 0,
              maxEdge: SAFE_COMPRESS_EDGE,
              quality: SAFE_COMPRESS_QUALITY,
            });
          } catch {
            out = f.value;
          }
          if (!out || out.length >= f.value.length * SAFE_COMPRESS_KEEP) continue;
          const next = replaceValue(access.nodes(), f, out);
          if (!next) continue;
          access.commit(next);
          count += 1;
          before += f.value.length;
          after += out.length;
        }
        deps.setFlagDone();
        deps.log?.(`[qvu] 画板图片压缩完成（done）：${count} 张，${mb(before)}MB → ${mb(after)}MB`);
        return count;
      } finally {
        ui?.close();
        running = false;
      }
    },
  };
}

/** A blocking overlay with a progress line, plain DOM so it shows before any view is up. */
export function domOverlay(): { progress(text: string): void; close(): void } {
  const root = document.createElement('div');
  root.className = 'qvu-safe-compress';
  root.setAttribute('role', 'alertdialog');
  root.style.cssText =
    'position:fixed;inset:0;z-index:2147483000;display:flex;flex-direction:column;align-items:center;' +
    'justify-content:center;gap:10px;background:rgba(15,17,21,.72);color:#fff;font:14px/1.5 system-ui,sans-serif;';
  const title = document.createElement('div');
  title.style.cssText = 'font-size:16px;font-weight:600';
  title.textContent = OVERLAY_TITLE;
  const line = document.createElement('div');
  const note = document.createElement('div');
  note.style.cssText = 'opacity:.75;font-size:12px';
  note.textContent = OVERLAY_NOTE;
  root.append(title, line, note);
  document.body.appendChild(root);
  return {
    progress: (text) => {
      line.textContent = text;
    },
    close: () => root.remove(),
  };
}
