/**
 * What the picture bodies share: a stored picture turned into something an
 * <img> can show, a reference node's picture, its import from a file or an
 * address, and saving a picture under the name its bytes call for.
 */
import { useEffect, useSyncExternalStore } from 'react';
import type { CanvasNode } from '../../document/model';
import { imagePage } from '../../images/page';
import { imageFileNameOf } from '../../images/sniff';
import { browserDownload } from '../../runtime/diagnosticsActions';
import { isImageRef } from '../../images/value';
import { hasHostBridge } from '../../platform/bridge';
import { QVUDesktop } from '../../platform/desktop';
import { notice } from '../actions';
import { canvasFacade, canvasHistory } from '../active';
import { readAsDataUrl } from '../workbench/drop';
import type { AdmissionPort } from '../workbench/ports';

export const PICTURE_MSG = Object.freeze({
  importFailed: '上传图片处理失败，未修改原参考图',
  readFailed: '读取图片文件失败：',
  badScheme: '图片链接必须以 http:// 或 https:// 开头',
  uploadFailed: '上传失败：',
  uploadMissing: '图床上传功能尚未接入（设置 → 参考图传输）',
  downloadFailed: '下载失败：',
  noBytes: '无法读取图片数据',
  openedInTab: '该图床不支持直接下载，已在新标签打开图片：请右键「图片另存为」',
});

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v);

/** A stored picture value worth showing: a non-empty text or an image reference. */
export const isPictureValue = (v: unknown): boolean =>
  (typeof v === 'string' && v.trim() !== '') || isImageRef(v) || (isObj(v) && typeof v.__idb === 'string');

/** A reference node's picture: its local file, else its data, else its address. */
export function refPictureOf(node: CanvasNode): { value: unknown; fromUrl: boolean } | null {
  const d = node.data;
  if (isPictureValue(d.localRef)) return { value: d.localRef, fromUrl: false };
  if (isPictureValue(d.data)) return { value: d.data, fromUrl: false };
  if (isPictureValue(d.url)) return { value: d.url, fromUrl: true };
  return null;
}

let displayFailed = false;
function display() {
  if (displayFailed) return null;
  try {
    return imagePage().display;
  } catch {
    displayFailed = true;
    return null;
  }
}

const noSubscribe = () => () => {};

/**
 * An address an <img> can load for a stored value: the value itself for
 * addresses, the display table's object URL for references. `failed` once
 * the reference cannot be read.
 */
export function useDisplaySrc(value: unknown): { src: string; failed: boolean } {
  const d = display();
  useSyncExternalStore(d ? d.subscribe : noSubscribe, () => d?.version() ?? 0);
  useEffect(() => {
    d?.ensure(value);
  }, [d, value]);
  if (typeof value === 'string') return { src: value.trim(), failed: false };
  if (!d || !isPictureValue(value)) return { src: '', failed: !!value };
  const r = d.resolve(value);
  if (typeof r === 'string' && r) return { src: r, failed: false };
  return { src: '', failed: r === null || d.status(value) === 'failed' };
}

/** The display table's address for a stored reference when it is loaded already, else "". */
export function displayedUrl(value: unknown): string {
  const r = isImageRef(value) ? display()?.resolve(value) : '';
  return typeof r === 'string' ? r : '';
}

/** The bytes of any stored picture or address. */
export async function pictureBlob(src: unknown): Promise<Blob | null> {
  if (src instanceof Blob) return src;
  const d = display();
  if (d) return d.blobOf(src);
  if (typeof src !== 'string' || !src) return null;
  try {
    const r = await fetch(src, { credentials: 'omit' });
    return r.ok ? await r.blob() : null;
  } catch {
    return null;
  }
}

/** Saves a picture; the file is named by the type its bytes show ("image.jpg" for a JPEG). */
export async function downloadPicture(src: unknown, base = 'image'): Promise<boolean> {
  const blob = await pictureBlob(src);
  if (!blob) {
    if (typeof src === 'string' && /^https?:/i.test(src)) {
      const w = window.open(src, '_blank', 'noopener');
      notice(
        w === null ? 'err' : 'info',
        w === null ? PICTURE_MSG.downloadFailed + PICTURE_MSG.noBytes : PICTURE_MSG.openedInTab,
      );
      return false;
    }
    notice('err', PICTURE_MSG.downloadFailed + PICTURE_MSG.noBytes);
    return false;
  }
  try {
    const name = await imageFileNameOf(blob, base);
    if (hasHostBridge()) await QVUDesktop.saveBlob(blob, name);
    else browserDownload(blob, name);
    return true;
  } catch (e) {
    notice('err', PICTURE_MSG.downloadFailed + ((e as Error)?.message || '未知原因'));
    return false;
  }
}

/** Saves pictures one after another, 350 ms apart, as image-001, image-002, … */
export async function downloadPictures(srcs: readonly unknown[]): Promise<number> {
  let saved = 0;
  for (let i = 0; i < srcs.length; i++) {
    if (i) await new Promise((r) => setTimeout(r, 350));
    if (await downloadPicture(srcs[i], 'image-' + String(i + 1).padStart(3, '0'))) saved++;
  }
  return saved;
}

// ---- changing a reference node ----

let admissionOf: () => AdmissionPort | null = () => null;
/** The workbench hands in its image admission (plugged in later than the bodies load). */
export function plugPictureImport(fn: () => AdmissionPort | null): void {
  admissionOf = fn;
}

function patchNode(id: string, patch: Obj): boolean {
  const facade = canvasFacade();
  if (!facade.snapshot().nodes.some((n) => n.id === id)) return false;
  canvasHistory().pushHistory();
  facade.updateNodes((nodes) => nodes.map((n) => (n.id === id ? { ...n, data: { ...n.data, ...patch } } : n)), {
    reason: 'ref-picture',
  });
  return true;
}

/** A picture file into a reference node, through the page's image import. */
export async function replaceRefPicture(nodeId: string, file: File): Promise<boolean> {
  let dataUrl: string;
  try {
    dataUrl = await readAsDataUrl(file);
  } catch {
    notice('err', PICTURE_MSG.readFailed + file.name);
    return false;
  }
  let value: unknown = null;
  const admission = admissionOf();
  try {
    if (admission) {
      const r = await admission.importDataUrl(dataUrl, file.name);
      if (!r.ok) {
        notice('err', r.reason || PICTURE_MSG.importFailed);
        return false;
      }
      value = r.value;
    } else if (dataUrl.startsWith('data:image/')) {
      // Without the admission the picture stays inline; saving moves it into the image store.
      value = dataUrl;
    }
  } catch (e) {
    notice('err', (e as Error)?.message || PICTURE_MSG.importFailed);
    return false;
  }
  if (!value) {
    notice('err', PICTURE_MSG.importFailed);
    return false;
  }
  return patchNode(nodeId, { data: value, name: file.name, localName: null, url: '' });
}

/** Last path segment of an address, without query or fragment. */
export function addressName(address: string, fallback: string): string {
  const path = address.split('#')[0].split('?')[0];
  const parts = path
    .replace(/^[a-z]+:\/\/[^/]*/i, '')
    .split('/')
    .filter(Boolean);
  const seg = parts.pop() ?? '';
  try {
    return decodeURIComponent(seg) || fallback;
  } catch {
    return seg || fallback;
  }
}

/** An address typed into a reference node; answers the refusal text, "" when stored. */
export function setRefAddress(nodeId: string, typed: string): string {
  const address = typed.trim();
  if (!/^https?:\/\/\S/i.test(address)) return PICTURE_MSG.badScheme;
  patchNode(nodeId, { url: address, data: null, localName: null, name: addressName(address, '远程图片') });
  return '';
}

/** Opens the file chooser for a reference node's picture. */
export function chooseRefPicture(nodeId: string): void {
  const input = document.createElement('input');
  input.type = 'file';
  input.accept = 'image/*';
  input.style.display = 'none';
  input.addEventListener('change', () => {
    const f = input.files?.[0];
    input.remove();
    if (f) void replaceRefPicture(nodeId, f);
  });
  document.body.appendChild(input);
  input.click();
}

/** The node width a loaded picture of this ratio calls for, or null when it stays. */
export function fittedRefWidth(w: number, ratio: number): number | null {
  if (!(ratio > 0) || !Number.isFinite(ratio)) return null;
  if (Math.max(120, w - 16) / ratio <= 720) return null;
  const next = Math.round(720 * ratio) + 16;
  return next === w ? null : next;
}

/** Adapts a reference node to its loaded picture as one undo step; not when the user sized its height. */
export function fitRefNode(nodeId: string, naturalW: number, naturalH: number): boolean {
  const facade = canvasFacade();
  const node = facade.snapshot().nodes.find((n) => n.id === nodeId);
  if (!node || node.type !== 'ref' || !naturalW || !naturalH) return false;
  if (node.h && node.h !== 252) return false;
  const w = fittedRefWidth(node.w || 320, naturalW / naturalH);
  if (w === null) return false;
  canvasHistory().pushHistory();
  facade.updateNodes((nodes) => nodes.map((n) => (n.id === nodeId ? { ...n, w, h: 56 } : n)), { reason: 'ref-fit' });
  return true;
}
