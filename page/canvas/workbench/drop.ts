/**
 * Everything that can be dropped onto the canvas, and reference nodes made
 * from addresses. The drop cases are tried in a fixed order; the first that
 * applies handles the drop.
 */
import { clientToWorld, type Point } from '../geometry';
import { graphIds, uid as defaultUid } from '../../document/uid';
import { promptTemplateType } from '../../document/kinds';
import type { CanvasNode } from '../../document/model';
import type { EditCommands } from './commands';
import { MSG } from './commands';
import type { GroupCommands } from './groups';
import type { Notice, WorkbenchContext } from './ports';
import { isSvgAddress, SVG_MAX_EDGE } from './svg';

export const DRAG_TYPES = Object.freeze({
  group: 'application/x-qvu-group',
  groupId: 'application/x-qvu-groupid',
  prompt: 'application/x-qvu-prompt',
  promptId: 'application/x-qvu-promptid',
  outputRef: 'application/x-qvu-output-ref',
  galleryOrig: 'application/x-qvu-gallery-orig',
  localRef: 'application/x-qvu-localref',
  /** The marker the page's own drags carry. */
  token: 'application/x-qvu-drag-token',
});

export const DROP_MSG = Object.freeze({
  noPicture: '无法取得该图片，拖入失败',
  galleryInserted: '已插入图库参考节点',
  readFailed: '读取拖入的图片失败：',
  noCanvasFile: '画布文件导入尚未就绪，暂不能拖入画布文件',
  noAdmission: '图片导入尚未就绪，暂不能拖入图片文件',
  noGallery: '图库尚未就绪，无法取得该图片，拖入失败',
  noImages: '图片存储尚未就绪，无法保存拖入的图片',
});

/** Offsets of dropped nodes from the drop point. */
export const DROP_OFFSET = Object.freeze({ x: 132, y: 20, templateX: 210, step: 18 });

// ---- the page's own drags ----

let ownToken = '';

function newToken(): string {
  const c = (globalThis as { crypto?: Crypto }).crypto;
  if (c?.randomUUID) return c.randomUUID();
  return Math.random().toString(36).slice(2) + Date.now().toString(36);
}

/**
 * Called by every drag the page starts: marks the transfer with a token only
 * this page knows, so a drop of a page type from another application (which
 * could name any local file) is not taken for the page's own.
 */
export function beginOwnDrag(dt: Pick<DataTransfer, 'setData'>): string {
  ownToken = newToken();
  dt.setData(DRAG_TYPES.token, ownToken);
  return ownToken;
}

export function endOwnDrag(): void {
  ownToken = '';
}

export interface DropData {
  clientX: number;
  clientY: number;
  /** The element under the drop. */
  target: Element | null;
  types: readonly string[];
  getData(type: string): string;
  files: readonly File[];
}

export function dropDataOf(e: DragEvent): DropData {
  const dt = e.dataTransfer;
  return {
    clientX: e.clientX,
    clientY: e.clientY,
    target: e.target instanceof Element ? e.target : null,
    types: dt ? [...dt.types] : [],
    getData: (t) => {
      try {
        return dt?.getData(t) ?? '';
      } catch {
        return '';
      }
    },
    files: dt ? [...dt.files] : [],
  };
}

const isOwn = (d: DropData): boolean => {
  if (!ownToken || !d.types.includes(DRAG_TYPES.token)) return false;
  return d.getData(DRAG_TYPES.token) === ownToken;
};

const parseJson = (text: string): unknown => {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
};

const isCanvasFile = (f: File) => /\.qvu\.json$/i.test(f.name || '') || f.type === 'application/json';

/** Name of a reference made from a value: a web address's last segment, "参考图" for data. */
export function refNameOf(value: unknown): string {
  if (typeof value !== 'string') return '参考图';
  if (/^https?/i.test(value)) {
    const path = value.split('#')[0].split('?')[0];
    const seg = path.split('/').filter(Boolean).pop() ?? '';
    return seg && path.split('/').length > 3 ? seg : 'image';
  }
  if (value.startsWith('data:')) return '参考图';
  return value;
}

export function createDropCommands(ctx: WorkbenchContext, edit: EditCommands, groups: GroupCommands) {
  const { facade, history } = ctx;
  const uid = ctx.uid ?? defaultUid;
  const notify = (type: Notice['type'], text: string) => ctx.notify({ type, text });
  const fetchImpl = ctx.fetchImpl ?? ((...a: Parameters<typeof fetch>) => fetch(...a));

  /** An SVG address as a PNG data URL; any other address, or a failure, unchanged. */
  async function refSrcOf(address: string, onError?: (msg: string) => void): Promise<string> {
    if (!isSvgAddress(address)) return address;
    try {
      if (!ctx.rasterizeSvg) throw new Error('no rasterizer');
      const res = await fetchImpl(address, { credentials: 'omit', mode: 'cors', referrerPolicy: 'no-referrer' });
      if (!res.ok) throw new Error('HTTP ' + res.status);
      const png = await ctx.rasterizeSvg(await res.blob(), SVG_MAX_EDGE);
      if (!png.startsWith('data:image/png')) throw new Error('not png');
      return png;
    } catch {
      onError?.(MSG.svgFailed);
      return address;
    }
  }

  function commitRef(node: CanvasNode, withHistory: boolean): void {
    if (withHistory) history.pushHistory();
    facade.commitCanvas([...facade.snapshot().nodes, node]);
  }

  const refNode = (x: number, y: number, data: Record<string, unknown>): CanvasNode => ({
    id: uid('n', graphIds(facade.snapshot().nodes)),
    type: 'ref',
    x,
    y,
    data: { url: '', data: null, name: '', localName: null, ...data },
  });

  async function addRefFromUrl(address: string): Promise<string> {
    let value: unknown = await refSrcOf(address, (m) => notify('err', m));
    if (typeof value === 'string' && value.startsWith('data:image/png') && value !== address) {
      const r = await admitDataUrl(value, 'image.png');
      if (r === null) return '';
      value = r;
    }
    const p = edit.findSpot('ref');
    const node = refNode(Math.round(p.x), Math.round(p.y), { url: value, data: null, name: '' });
    commitRef(node, false);
    ctx.select([node.id]);
    return node.id;
  }

  /** The admission's import of a data URL; null (with a notice) when it failed or is missing. */
  async function admitDataUrl(dataUrl: string, name: string): Promise<unknown | null> {
    if (!ctx.admission) {
      notify('err', DROP_MSG.noAdmission);
      return null;
    }
    const r = await ctx.admission.importDataUrl(dataUrl, name);
    if (!r.ok) {
      notify('err', r.reason);
      return null;
    }
    return r.value;
  }

  async function pictureOfPageDrag(d: DropData): Promise<{ value: unknown } | 'missing' | 'unavailable'> {
    const out = d.getData(DRAG_TYPES.outputRef);
    if (d.types.includes(DRAG_TYPES.outputRef) && out) {
      if (ctx.gallery) {
        const entry = ctx.gallery.byUrlOrName(out);
        if (entry) {
          const local = await ctx.gallery.localOf(entry);
          if (local) return { value: local };
        }
      }
      // A drag from another application names any address: only web and inline pictures are taken.
      return /^https?:|^data:image\//i.test(out) ? { value: out } : 'missing';
    }
    if (d.types.includes(DRAG_TYPES.galleryOrig)) {
      if (!ctx.gallery) return 'unavailable';
      const name = d.getData(DRAG_TYPES.galleryOrig);
      const entry = name ? ctx.gallery.byName(name) : null;
      if (!entry) return 'missing';
      const local = await ctx.gallery.localOf(entry);
      const v = local || entry.src || entry.url;
      return v ? { value: v } : 'missing';
    }
    const raw = d.getData(DRAG_TYPES.localRef);
    if (!raw) return 'missing';
    const parsed = parseJson(raw);
    return { value: parsed && typeof parsed === 'object' ? parsed : raw };
  }

  async function dropPicture(d: DropData, at: Point): Promise<void> {
    const got = await pictureOfPageDrag(d);
    if (got === 'unavailable') {
      notify('err', DROP_MSG.noGallery);
      return;
    }
    if (got === 'missing' || !got.value) {
      notify('err', DROP_MSG.noPicture);
      return;
    }
    let value = got.value;
    if (typeof value === 'string') value = await refSrcOf(value, (m) => notify('err', m));
    if (typeof value === 'string' && value.startsWith('data:')) {
      if (!ctx.images) {
        notify('err', DROP_MSG.noImages);
        return;
      }
      const ref = await ctx.images.write(value);
      if (!ref) {
        notify('err', DROP_MSG.noPicture);
        return;
      }
      value = ref;
    }
    const node = refNode(Math.round(at.x - DROP_OFFSET.x), Math.round(at.y - DROP_OFFSET.y), {
      url: value,
      data: null,
      localName: null,
      name: refNameOf(value),
    });
    commitRef(node, true);
    ctx.select([node.id]);
    notify('ok', DROP_MSG.galleryInserted);
  }

  function dropPrompt(p: Record<string, unknown>, at: Point): void {
    const name = typeof p.name === 'string' ? p.name : '';
    const text = typeof p.text === 'string' ? p.text : '';
    const vars = Array.isArray(p.vars) ? p.vars : [];
    let node: CanvasNode;
    const id = uid('n', graphIds(facade.snapshot().nodes));
    if (vars.length) {
      node = {
        id,
        type: promptTemplateType(typeof p.pluginId === 'string' && p.pluginId ? p.pluginId : undefined),
        x: Math.round(at.x - DROP_OFFSET.templateX),
        y: Math.round(at.y - DROP_OFFSET.y),
        w: 420,
        data: {
          promptId: '',
          name: name || '提示词模板',
          tpl: text,
          vdefs: p.vdefs ?? [],
          vars: {},
          cover: p.cover ?? null,
          refOn: false,
          text: '',
          outKind: 'prompt',
        },
      };
    } else {
      node = edit.makeNode('prompt', Math.round(at.x - DROP_OFFSET.x), Math.round(at.y - DROP_OFFSET.y), {
        text,
        title: name,
      });
      node.id = id;
    }
    commitRef(node, true);
    const sel = [node.id];
    ctx.select(sel);
    ctx.releaseFocus?.();
    // A text field that took focus during the drag may still steal the selection.
    for (const ms of [0, 80, 240]) (ctx.setTimer ?? setTimeout)(() => ctx.select(sel), ms);
    notify('ok', vars.length ? '已插入提示词模板：' + name : '已插入提示词：' + name);
  }

  async function dropFiles(files: readonly File[], at: Point): Promise<void> {
    if (!ctx.admission) {
      notify('err', DROP_MSG.noAdmission);
      return;
    }
    const adm = ctx.admission;
    const refused: File[] = [];
    const made: string[] = [];
    let k = 0;
    for (const f of files) {
      if (!adm.isImage(f)) {
        refused.push(f);
        continue;
      }
      let dataUrl: string;
      try {
        dataUrl = await readAsDataUrl(f);
      } catch {
        notify('err', DROP_MSG.readFailed + f.name);
        continue;
      }
      const r = await adm.importDataUrl(dataUrl, f.name);
      if (!r.ok) {
        notify('err', r.reason);
        continue;
      }
      const node = refNode(
        Math.round(at.x - DROP_OFFSET.x) + DROP_OFFSET.step * k,
        Math.round(at.y - DROP_OFFSET.y) + DROP_OFFSET.step * k,
        { url: '', data: r.value, name: f.name },
      );
      k++;
      commitRef(node, true);
      made.push(node.id);
      ctx.select([...made]);
    }
    if (refused.length) {
      const first = refused[0];
      let text = adm.refusal?.(first) || '暂不支持拖入 ' + first.name;
      if (refused.length > 1) text += `（本次共 ${refused.length} 个文件未导入）`;
      notify('err', text);
    }
  }

  async function dropUrl(d: DropData, at: Point): Promise<boolean> {
    const raw = d.getData('text/uri-list') || d.getData('text/plain');
    const first = raw.trim().split(/\s+/)[0] ?? '';
    if (!/^https?:/i.test(first)) return false;
    const value = await refSrcOf(first, (m) => notify('err', m));
    history.pushHistory();
    const node = refNode(Math.round(at.x - DROP_OFFSET.x), Math.round(at.y - DROP_OFFSET.y), {
      url: value,
      name: refNameOf(first),
    });
    facade.commitCanvas([...facade.snapshot().nodes, node]);
    ctx.select([node.id]);
    return true;
  }

  /** Handles one drop; answers which case took it. */
  async function startCanvasDrop(d: DropData): Promise<string> {
    const rect = ctx.canvasRect() ?? { left: 0, top: 0 };
    const w = clientToWorld(d.clientX, d.clientY, rect, ctx.liveViewport());
    const at: Point = { x: w.x, y: w.y };
    const canvasFile = d.files.find(isCanvasFile);
    if (canvasFile) {
      if (!ctx.canvasFile) {
        notify('err', DROP_MSG.noCanvasFile);
        return 'canvas-file';
      }
      const r = await ctx.canvasFile.importFile(canvasFile, at);
      if (!r.ok) notify('err', r.error);
      return 'canvas-file';
    }
    if (d.target?.closest?.('.qvu-chip-drop')) return 'ignored';
    const has = (t: string) => d.types.includes(t);
    if (has(DRAG_TYPES.groupId) && !has(DRAG_TYPES.group)) return 'ignored';
    if (has(DRAG_TYPES.promptId) && !has(DRAG_TYPES.prompt)) return 'ignored';
    // A local file reference counts only from the page's own drag: another application could name any file.
    // The other page types (which library plugins may set) pass the same checks as any drop.
    const own = isOwn(d);
    if (has(DRAG_TYPES.group)) {
      const id = parseJson(d.getData(DRAG_TYPES.group));
      if (typeof id === 'string' && id) {
        const lib = await groups.loadSavedGroups();
        const entry = lib?.list.find((x) => x.id === id);
        if (entry) await groups.instantiateGroup(entry, at.x, at.y);
        return 'group';
      }
    }
    if (has(DRAG_TYPES.outputRef) || has(DRAG_TYPES.galleryOrig) || (own && has(DRAG_TYPES.localRef))) {
      await dropPicture(d, at);
      return 'picture';
    }
    if (has(DRAG_TYPES.prompt)) {
      const p = parseJson(d.getData(DRAG_TYPES.prompt));
      if (p && typeof p === 'object' && !Array.isArray(p)) {
        dropPrompt(p as Record<string, unknown>, at);
        return 'prompt';
      }
    }
    if (d.files.length) {
      await dropFiles(d.files, at);
      return 'files';
    }
    if (await dropUrl(d, at)) return 'url';
    return 'none';
  }

  return { refSrcOf, addRefFromUrl, startCanvasDrop };
}

export async function readAsDataUrl(file: Blob): Promise<string> {
  if (typeof FileReader === 'undefined') {
    const bytes = new Uint8Array(await file.arrayBuffer());
    let bin = '';
    for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return `data:${file.type || 'application/octet-stream'};base64,${btoa(bin)}`;
  }
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => (typeof r.result === 'string' ? resolve(r.result) : reject(new Error('read')));
    r.onerror = () => reject(r.error ?? new Error('read'));
    r.readAsDataURL(file);
  });
}

export type DropCommands = ReturnType<typeof createDropCommands>;
