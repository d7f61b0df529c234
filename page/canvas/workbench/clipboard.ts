/**
 * Copy and paste on the board: staging a copied graph, pasting it (fresh ids,
 * placed at the pointer or in view, clear of other nodes), and turning pasted
 * pictures, picture addresses and text into nodes. One paste is one commit
 * and one undo step.
 */
import { graphIds, uid as defaultUid } from '../../document/uid';
import type { CanvasNode } from '../../document/model';
import type { Normalizer } from '../../document/normalize';
import { clampIntoBounds, nodeRect, rectsOverlap, visibleWorld, type Point } from '../geometry';
import { cloneNodeDefaults, defaultNodeBoxWidth, nodeTypeH, nodeWidth } from '../../document/kinds';
import type { ClipCopies } from '../../clipboard/copies';
import { clipboardOf, decodeRaw, repairRecord, type BigValue, type ClipRecord } from '../../clipboard/record';
import { remapRecord } from '../../clipboard/remap';
import { imageFileNameOf, nameForDataUrl } from '../../images/sniff';
import type { EditCommands } from './commands';
import type { Notice, WorkbenchContext } from './ports';

export const CLIP_MSG = Object.freeze({
  noSelection: '没有可复制的节点：先在画布上选中或框选节点',
  notCopyable: '选中的节点无法复制（可能还在加载）',
  sysWriteFailed: '系统剪贴板不可写，节点已存入应用内剪贴板（⌘V 仍可粘贴）',
  cleared: '内部剪贴板已清空',
  expired: '内部剪贴板已过期（10 分钟），请重新复制节点',
  graphFailed: '粘贴节点组失败：剪贴板内容无法识别',
  textPasted: '已粘贴文本为提示词节点',
  textCut: '已粘贴文本为提示词节点（超长已截断到 5000 字）',
  urlPasted: '已从图片链接创建参考图节点',
  dataPasted: '已把剪贴板里的图片数据粘贴为参考图节点',
  dataFailed: '粘贴图片处理失败，未新建参考图',
  readFailed: '读取剪贴板图片失败',
  importFailed: '粘贴图片处理失败',
  noImageData: '未读到图片数据',
  boardSwitched: '工作台已切换，已取消粘贴图片',
});

export const PASTE_STEP = 60;
export const PASTE_STEP_MAX = 60;
export const TEXT_MAX = 5000;
export const IMAGE_READ_LIMIT_MS = 16_000;
const GRID_COLS = 4;
const GRID_GAP = 24;

export interface ClipPorts {
  copies: ClipCopies;
  normalizer: Normalizer;
  /** Big inline values to their stored reference, as the stored board keeps them. */
  bigValue?: BigValue;
  /** Writes the record to the system clipboard; answers whether any way worked. */
  writeSystem(r: ClipRecord): Promise<boolean>;
  now?(): number;
}

/** A data URL of a file; rejects on a read failure. */
export function fileDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result ?? ''));
    r.onerror = () => reject(r.error ?? new Error('read'));
    r.readAsDataURL(file);
  });
}

/** The name of a picture address: its last path segment without query and fragment, else "image". */
export function urlName(address: string): string {
  const path = address.split('#')[0].split('?')[0];
  const parts = path.split('/');
  const seg = parts.length > 3 ? parts[parts.length - 1] : '';
  try {
    return decodeURIComponent(seg) || 'image';
  } catch {
    return seg || 'image';
  }
}

export function createClipboardCommands(ctx: WorkbenchContext, edit: EditCommands, ports: ClipPorts) {
  const { facade, history } = ctx;
  const uid = ctx.uid ?? defaultUid;
  const now = ports.now ?? ctx.now ?? Date.now;
  const graph = () => facade.snapshot();
  const notify = (type: Notice['type'], text: string) => ctx.notify({ type, text });
  const both = (type: Notice['type'], text: string) => {
    ctx.notify({ type, text });
    ctx.toast({ type, text });
  };
  const flags = { sysClipOk: null as boolean | null, clipExpired: false };

  function stageClip(r: ClipRecord): void {
    ports.copies.stage(r);
    notify('ok', '已复制 ' + r.nodes.length + ' 个节点');
  }

  function recordOf(ids: readonly string[]): ClipRecord | null {
    return clipboardOf(graph(), ids, now(), ports.bigValue);
  }

  /** Stages the copy and writes the system clipboard; answers the record, or null when nothing was copied. */
  function copyNodes(ids: readonly string[]): { record: ClipRecord; written: Promise<boolean> } | null {
    const r = recordOf(ids);
    if (!r) return null;
    stageClip(r);
    const written = ports.writeSystem(r).then(
      (ok) => {
        flags.sysClipOk = ok;
        if (!ok) notify('err', CLIP_MSG.sysWriteFailed);
        return ok;
      },
      () => {
        flags.sysClipOk = false;
        notify('err', CLIP_MSG.sysWriteFailed);
        return false;
      },
    );
    return { record: r, written };
  }

  function cutNodes(ids: readonly string[]): boolean {
    if (!copyNodes(ids)) return false;
    edit.deleteNodes(ids);
    return true;
  }

  function readClipboardGraph(): ClipRecord | null {
    const { record, expired } = ports.copies.read();
    flags.clipExpired = expired;
    return record;
  }

  /** A raw record from the system clipboard: the one this profile wrote is trusted, any other is repaired. */
  function recordFromHtml(html: string): ClipRecord | null {
    const raw = decodeRaw(html);
    if (!raw) return null;
    return repairRecord(raw, { trusted: ports.copies.isOwn(raw), normalizer: ports.normalizer });
  }

  const boundsNow = () => visibleWorld(ctx.liveViewport(), ctx.placeContext('spot').size);

  /** The offset that puts the record's box at the anchor (or centred in view), clear of other nodes. */
  function pasteOffset(nodes: readonly CanvasNode[], anchor: Point | null): { dx: number; dy: number } {
    const measured = ctx.measured();
    const rects = nodes.map((n) => nodeRect(n, measured));
    const qx = Math.min(...rects.map((r) => r.x));
    const qy = Math.min(...rects.map((r) => r.y));
    const W = Math.max(...rects.map((r) => r.x + r.w)) - qx;
    const H = Math.max(...rects.map((r) => r.y + r.h)) - qy;
    const bound = boundsNow();
    const want = anchor
      ? anchor
      : { x: (bound.minX + bound.maxX) / 2 - W / 2, y: (bound.minY + bound.maxY) / 2 - H / 2 };
    let p = clampIntoBounds({ x: want.x, y: want.y, w: W, h: H }, bound);
    let dx = p.x - qx;
    let dy = p.y - qy;
    const others = graph().nodes.map((n) => nodeRect(n, measured));
    const hits = () => rects.some((r) => others.some((o) => rectsOverlap({ ...r, x: r.x + dx, y: r.y + dy }, o)));
    for (let i = 0; i < PASTE_STEP_MAX && hits(); i++) {
      dx += PASTE_STEP;
      dy += PASTE_STEP;
    }
    p = clampIntoBounds({ x: qx + dx, y: qy + dy, w: W, h: H }, bound);
    return { dx: p.x - qx, dy: p.y - qy };
  }

  async function hydrate(nodes: CanvasNode[]): Promise<readonly CanvasNode[]> {
    if (!ctx.images) return nodes;
    try {
      return await ctx.images.hydrateNodes(nodes);
    } catch {
      return nodes;
    }
  }

  async function pasteGraph(record: ClipRecord | null, anchor?: Point | null): Promise<boolean> {
    if (!record?.nodes?.length) return false;
    const g0 = graph();
    const { dx, dy } = pasteOffset(record.nodes, anchor ?? null);
    const out = remapRecord(record, {
      uid,
      takenIds: graphIds(g0.nodes, g0.edges, g0.groups),
      groupNames: new Set(g0.groups.map((x) => x.name)),
      dx,
      dy,
    });
    if (!out.nodes.length) return false;
    const nodes = await hydrate(out.nodes);
    history.pushHistory();
    const g = graph();
    facade.replace([...g.nodes, ...nodes], [...g.edges, ...out.edges], [...g.groups, ...out.groups], {
      persist: false,
      reason: 'paste',
    });
    ctx.select(nodes.map((n) => n.id));
    ctx.selectEdge(null);
    void ctx.saveNow();
    notify('ok', '已粘贴 ' + nodes.length + ' 个节点');
    return true;
  }

  async function pasteCopiedNodes(anchor?: Point | null): Promise<boolean> {
    const r = readClipboardGraph();
    return r ? pasteGraph(r, anchor) : false;
  }

  function clearClipboard(): void {
    ports.copies.clear();
    notify('ok', CLIP_MSG.cleared);
  }

  // ---- pictures, addresses and text ----

  const spot = (kind: string, anchor: Point | null, topLeft: boolean) =>
    edit.findSpot(
      kind,
      anchor && topLeft ? { x: anchor.x + kindW(kind) / 2, y: anchor.y + nodeTypeH(kind) / 2 } : anchor,
    );
  const kindW = (kind: string) => nodeWidth({ type: kind, w: defaultNodeBoxWidth({ type: kind }) });

  function addOne(node: Omit<CanvasNode, 'id'>): string {
    const full = { ...node, id: uid('n', graphIds(graph().nodes)) } as CanvasNode;
    history.pushHistory();
    facade.commitCanvas([...graph().nodes, full]);
    ctx.select([full.id]);
    return full.id;
  }

  function pasteText(text: string, anchor: Point | null): string {
    const p = spot('prompt', anchor, false);
    const cut = text.length > TEXT_MAX;
    const id = addOne({
      type: 'prompt',
      x: Math.round(p.x),
      y: Math.round(p.y),
      data: { ...cloneNodeDefaults('prompt'), text: text.slice(0, TEXT_MAX), title: '' },
    });
    notify('ok', cut ? CLIP_MSG.textCut : CLIP_MSG.textPasted);
    return id;
  }

  function pasteImageUrl(text: string, anchor: Point | null): string {
    const url = text.trim();
    const p = spot('ref', anchor, false);
    const id = addOne({
      type: 'ref',
      x: Math.round(p.x),
      y: Math.round(p.y),
      data: { ...cloneNodeDefaults('ref'), url, data: null, localName: null, name: urlName(url) },
    });
    notify('ok', CLIP_MSG.urlPasted);
    return id;
  }

  type Imported = { ok: true; value: unknown } | { ok: false; reason: string };
  async function importImage(dataUrl: string, name: string): Promise<Imported> {
    if (ctx.admission) {
      const r = await ctx.admission.importDataUrl(dataUrl, name);
      return r.ok ? r : { ok: false, reason: r.reason };
    }
    // Without the admission the picture stays inline; saving moves it into the image store.
    if (!dataUrl.startsWith('data:image/')) return { ok: false, reason: '' };
    return { ok: true, value: dataUrl };
  }

  /** Lays pictures out in a grid of up to four columns from the anchor, clamped into view; one commit. */
  function commitRefs(items: { value: unknown; name: string }[], anchor: Point | null): string[] {
    const w = kindW('ref') + GRID_GAP;
    const h = nodeTypeH('ref') + GRID_GAP;
    const cols = Math.min(GRID_COLS, items.length);
    const rows = Math.ceil(items.length / GRID_COLS);
    const seed = anchor ? { x: anchor.x + kindW('ref') / 2, y: anchor.y + nodeTypeH('ref') / 2 } : null;
    const tl = edit.findSpot('ref', seed);
    const at = clampIntoBounds({ x: tl.x, y: tl.y, w: cols * w - GRID_GAP, h: rows * h - GRID_GAP }, boundsNow());
    const taken = graphIds(graph().nodes);
    const nodes: CanvasNode[] = items.map((it, i) => {
      const id = uid('n', taken);
      taken.add(id);
      return {
        id,
        type: 'ref',
        x: at.x + (i % GRID_COLS) * w,
        y: at.y + Math.floor(i / GRID_COLS) * h,
        data: { ...cloneNodeDefaults('ref'), url: '', data: it.value, name: it.name, localName: null },
      };
    });
    history.pushHistory();
    facade.commitCanvas([...graph().nodes, ...nodes]);
    ctx.select(nodes.map((n) => n.id));
    return nodes.map((n) => n.id);
  }

  async function pasteDataImage(text: string, anchor: Point | null): Promise<boolean> {
    let r: Imported;
    const name = nameForDataUrl('pasted', text.trim());
    try {
      r = await importImage(text.trim(), name);
    } catch (e) {
      r = { ok: false, reason: (e as Error)?.message || '' };
    }
    if (!r.ok) {
      notify('err', r.reason || CLIP_MSG.dataFailed);
      return false;
    }
    commitRefs([{ value: r.value, name }], anchor);
    notify('ok', CLIP_MSG.dataPasted);
    return true;
  }

  const withLimit = <T>(p: Promise<T>, ms: number, msg: string): Promise<T> =>
    new Promise<T>((resolve, reject) => {
      const t = setTimeout(() => reject(new Error(msg)), ms);
      p.then(
        (v) => {
          clearTimeout(t);
          resolve(v);
        },
        (e) => {
          clearTimeout(t);
          reject(e instanceof Error ? e : new Error(String(e)));
        },
      );
    });

  async function pasteFiles(files: readonly File[], anchor: Point | null): Promise<boolean> {
    const board = ctx.boardId();
    const start = files.length > 1 ? '正在粘贴 ' + files.length + ' 张图片…' : '正在粘贴图片…';
    both('info', start);
    const ok: { value: unknown; name: string }[] = [];
    const errors: string[] = [];
    await Promise.all(
      files.map(async (f, i) => {
        const name = f.name || (await imageFileNameOf(f, 'pasted-' + (i + 1)));
        let url: string;
        try {
          url = await fileDataUrl(f);
        } catch {
          errors[i] = CLIP_MSG.readFailed;
          return;
        }
        try {
          const r = await withLimit(importImage(url, name), IMAGE_READ_LIMIT_MS, name + ' 解码超时');
          if (r.ok) ok[i] = { value: r.value, name };
          else errors[i] = r.reason || CLIP_MSG.importFailed;
        } catch (e) {
          errors[i] = (e as Error)?.message || CLIP_MSG.importFailed;
        }
      }),
    );
    const good = ok.filter(Boolean);
    const errs = errors.filter(Boolean);
    if (!good.length) {
      both('err', '粘贴图片失败：' + (errs.slice(0, 2).join('；') || CLIP_MSG.noImageData));
      return false;
    }
    if (ctx.boardId() !== board) {
      both('err', CLIP_MSG.boardSwitched);
      return false;
    }
    commitRefs(good, anchor);
    const text =
      '已粘贴 ' + good.length + ' 张图片为参考图节点' + (errs.length ? '（' + errs.length + ' 张处理失败）' : '');
    both(errs.length ? 'err' : 'ok', text);
    return true;
  }

  /** Sets an image node's picture from a pasted file (the node's paste button). */
  async function pasteIntoNode(nodeId: string, file: File): Promise<boolean> {
    let url: string;
    try {
      url = await fileDataUrl(file);
    } catch {
      notify('err', '读取剪贴板图片失败，未修改原参考图');
      return false;
    }
    let r: Imported;
    const name = nameForDataUrl('clipboard', url);
    try {
      r = await importImage(url, name);
    } catch (e) {
      r = { ok: false, reason: (e as Error)?.message || '' };
    }
    if (!r.ok) {
      notify('err', r.reason || '粘贴图片处理失败，未修改原参考图');
      return false;
    }
    if (!graph().nodes.some((n) => n.id === nodeId)) return false;
    history.pushHistory();
    history.updateNode(nodeId, { data: r.value, name, localName: null, url: '' });
    notify('ok', '图片已粘贴，正在保存…');
    return true;
  }

  return {
    clipFlags: flags,
    stageClip,
    copyNodes,
    cutNodes,
    readClipboardGraph,
    recordFromHtml,
    pasteGraph,
    pasteCopiedNodes,
    clearClipboard,
    pasteText,
    pasteImageUrl,
    pasteDataImage,
    pasteFiles,
    pasteIntoNode,
    matchPlain: (text: string) => ports.copies.matchPlain(text),
    hasClipboard: () => ports.copies.has(),
  };
}

export type ClipboardCommands = ReturnType<typeof createClipboardCommands>;
