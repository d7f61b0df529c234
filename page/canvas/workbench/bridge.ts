/**
 * The canvas as plugins see it: reads, node creation and picture
 * replacement, over the workbench commands.
 */
import { clientToWorld } from '../geometry';
import { nodeMapOf } from '../../document/graphIndex';
import { hasNodeType } from '../../document/kinds';
import type { NodeData } from '../../document/model';
import { resultPictureOf } from '../../generation/results';
import type { EditCommands } from './commands';
import type { Outcome, WorkbenchContext } from './ports';

export const BRIDGE_NOT_READY = '画布能力未就绪';

export interface NodeImage {
  ok: boolean;
  dataUrl?: string;
  url?: string;
  capped?: boolean;
  error?: string;
}

const isDataUrl = (v: unknown): v is string => typeof v === 'string' && v.startsWith('data:');
const fin = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export interface BridgeExtras {
  /** A scaled copy when the picture's longer edge exceeds `max`; null when it does not. */
  scaleDataUrl?(dataUrl: string, max: number): Promise<string | null>;
}

export function createCanvasBridge(ctx: WorkbenchContext, edit: EditCommands, extras: BridgeExtras = {}) {
  const graph = () => ctx.facade.snapshot();

  function place(kind: string, x: unknown, y: unknown) {
    return fin(x) && fin(y) ? edit.placeAtDrop(kind, x, y) : edit.findSpot(kind);
  }

  function addPlaced(kind: string, x: unknown, y: unknown, data: NodeData): string {
    const p = place(kind, x, y);
    const node = edit.makeNode(kind, p.x, p.y, data);
    ctx.facade.commitCanvas([...graph().nodes, node]);
    return node.id;
  }

  async function imageOf(value: unknown): Promise<NodeImage> {
    if (isDataUrl(value)) return { ok: true, dataUrl: value };
    if (typeof value === 'string') return { ok: true, url: value };
    if (!ctx.images) return { ok: false, error: '图片存储尚未就绪，无法读取节点图片' };
    const d = await ctx.images.resolveDataUrl(value);
    return d ? { ok: true, dataUrl: d } : { ok: false, error: '无法读取节点图片' };
  }

  return {
    getNodes: () => graph().nodes.map((n) => ({ id: n.id, type: n.type, x: n.x, y: n.y, data: n.data })),
    getSelectedNode() {
      const id = ctx.selection()[0];
      const n = id ? nodeMapOf(graph().nodes).get(id) : undefined;
      if (!n) return null;
      const name =
        typeof n.data?.name === 'string' && n.data.name
          ? n.data.name
          : typeof n.data?.title === 'string'
            ? n.data.title
            : '';
      return { id: n.id, type: n.type, name };
    },
    async getNodeImage(id: string, options?: { max?: number }): Promise<NodeImage> {
      const n = nodeMapOf(graph().nodes).get(id);
      if (!n) return { ok: false, error: '原节点不存在' };
      const d = n.data ?? {};
      const first = Array.isArray(d.result)
        ? (d.result as { items?: { url?: unknown; data?: unknown }[] }[])[0]?.items?.[0]
        : null;
      const cand = [d.data, d.localRef, d.url, first?.url || resultPictureOf(first), first?.data].find(
        (v) => v != null && v !== '',
      );
      if (cand === undefined) return { ok: false, error: '该节点没有图片' };
      const img = await imageOf(cand);
      const max = options?.max;
      if (img.ok && img.dataUrl && fin(max) && max >= 64 && extras.scaleDataUrl) {
        const scaled = await extras.scaleDataUrl(img.dataUrl, max);
        if (scaled) return { ok: true, dataUrl: scaled, capped: true };
      }
      return img;
    },
    createNode(kind: string, x?: number, y?: number, data?: NodeData | null): string | null {
      if (!hasNodeType(kind)) return edit.addPluginNode(kind, x, y, data ?? null);
      return addPlaced(kind, x, y, { ...(data ?? {}) });
    },
    createImageNode(opts: { dataUrl?: unknown; name?: unknown; x?: number; y?: number }): string | null {
      if (!isDataUrl(opts?.dataUrl)) return null;
      const name = typeof opts.name === 'string' && opts.name ? opts.name : 'plugin.png';
      return addPlaced('ref', opts.x, opts.y, { url: '', data: opts.dataUrl, name, localName: null });
    },
    setNodeImage: (id: string, dataUrl: unknown): boolean => edit.setNodeImage(id, dataUrl),
    saveNodeImage: (id: string, dataUrl: unknown): Promise<Outcome> => edit.saveNodeImage(id, dataUrl),
    screenToWorld(cx: number, cy: number) {
      const p = clientToWorld(cx, cy, ctx.canvasRect() ?? { left: 0, top: 0 }, ctx.liveViewport());
      return { x: p.x, y: p.y };
    },
  };
}

export type CanvasBridge = ReturnType<typeof createCanvasBridge>;
