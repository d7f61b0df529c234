/**
 * Canvas files on the page: the export dialogs and the download, and the
 * import into the active board in replace or append mode.
 */
import { QVUImageRefs } from '../images/page';
import { hasHostBridge } from '../platform/bridge';
import { QVUDesktop } from '../platform/desktop';
import { notice } from './actions';
import { browserDownload } from '../runtime/diagnosticsActions';
import { activeBoardId, canvasFacade, canvasHistory, canvasView } from './active';
import {
  canvasFileBlob,
  canvasFileName,
  importGraph,
  parseCanvasFile,
  placeAppended,
  selectionGraph,
  selectionGroup,
  today,
} from './canvasFile';
import { askText } from './askText';
import { refuseUnasked, type ConfirmAsk } from './savePage';
import { createCanvasNormalizer } from '../document/normalize';
import { uid } from '../document/uid';
import { messageOf } from '../lib/guards';

export interface NameAsk {
  title: string;
  proposal: string;
  ok: string;
}

export interface CanvasFilePageDeps {
  boardName(): string;
  askName?: (ask: NameAsk) => Promise<string | null> | string | null;
  confirm?: (ask: ConfirmAsk) => Promise<boolean> | boolean;
  save?: (blob: Blob, name: string) => Promise<unknown> | unknown;
}

export type Outcome = { ok: true; nodes?: number; edges?: number } | { ok: false; error: string; cancelled?: boolean };

const resolveImage = async (v: unknown): Promise<string> => {
  try {
    return await QVUImageRefs.wImgRefDataUrl(v);
  } catch {
    return '';
  }
};

export function createWBExportCanvas(deps: CanvasFilePageDeps) {
  const normalizer = createCanvasNormalizer();
  const askName = deps.askName ?? ((a: NameAsk) => askText({ title: a.title, value: a.proposal, ok: a.ok }));
  const confirm = deps.confirm ?? refuseUnasked;
  const save =
    deps.save ??
    ((blob: Blob, name: string) => (hasHostBridge() ? QVUDesktop.saveBlob(blob, name) : browserDownload(blob, name)));

  async function writeFile(
    title: string,
    proposal: string,
    build: (name: string) => Promise<Blob>,
    okText: string,
    failText: string,
  ): Promise<Outcome> {
    const typed = await askName({ title, proposal, ok: '导出' });
    if (typed === null || typed === undefined) return { ok: false, error: '', cancelled: true };
    const name = canvasFileName(typed, proposal);
    try {
      const blob = await build(name.replace(/\.qvu\.json$/, ''));
      await save(blob, name);
      notice('ok', okText + name);
      return { ok: true };
    } catch (e) {
      notice('err', failText + (messageOf(e) || '未知错误'));
      return { ok: false, error: messageOf(e) || '未知错误' };
    }
  }

  function exportCanvas(): Promise<Outcome> {
    const proposal = deps.boardName() || `tavun-${today()}`;
    return writeFile(
      '导出画布',
      proposal,
      () => canvasFileBlob({ graph: canvasFacade().snapshot() }, resolveImage),
      '已导出画布：',
      '导出失败：',
    );
  }

  function exportSelection(ids?: readonly string[]): Promise<Outcome> {
    const sel = [...(ids ?? canvasView()?.selection() ?? [])];
    if (!sel.length) {
      notice('err', '请先选择要导出的节点');
      return Promise.resolve({ ok: false, error: '请先选择要导出的节点' });
    }
    const graph = canvasFacade().snapshot();
    return writeFile(
      '导出节点组',
      `节点组-${today()}`,
      async (name) =>
        canvasFileBlob(
          {
            graph: selectionGraph(sel, graph),
            group: selectionGroup(sel, graph.groups, name, uid),
          },
          resolveImage,
        ),
      '已导出节点组：',
      '导出节点组失败：',
    );
  }

  /** The import without its notice: the drop on the canvas reports failures itself. */
  async function importQuiet(file: Blob, append: boolean, wx?: number, wy?: number): Promise<Outcome> {
    let text: string;
    try {
      text = await file.text();
    } catch (e) {
      return { ok: false, error: '导入失败：' + (messageOf(e) || '未知错误') };
    }
    const parsed = parseCanvasFile(text);
    // Drops the file's text before the import's long work.
    // eslint-disable-next-line no-useless-assignment
    text = '';
    if (!parsed.ok) return { ok: false, error: '导入失败：' + parsed.error };
    const live = canvasFacade().snapshot();
    if (!append && live.nodes.length > 0) {
      const yes = await confirm({
        title: '导入画布',
        text: `导入将替换当前画布（${live.nodes.length} 个节点），确定继续？`,
        ok: '替换',
      });
      if (!yes) return { ok: false, error: '', cancelled: true };
    }
    const r = importGraph(parsed.file, { uid, normalizer });
    if (!r.ok) return { ok: false, error: '导入失败：' + r.error };
    const { edges, groups } = r.graph;
    const history = canvasHistory();
    history.pushHistory();
    const view = canvasView();
    if (append) {
      let target = { x: wx ?? NaN, y: wy ?? NaN };
      if (!Number.isFinite(target.x) || !Number.isFinite(target.y)) {
        const vp = view?.liveViewport() ?? { x: 0, y: 0, scale: 1 };
        const el = view?.canvasElement();
        const w = el?.clientWidth || 1000;
        const h = el?.clientHeight || 700;
        target = { x: (w / 2 - vp.x) / vp.scale, y: (h / 2 - vp.y) / vp.scale };
      }
      const cur = canvasFacade().snapshot();
      const nodes = placeAppended(r.graph.nodes, cur.nodes, target);
      canvasFacade().commitCanvas([...cur.nodes, ...nodes], [...cur.edges, ...edges], [...cur.groups, ...groups]);
      view?.select(nodes.map((n) => n.id));
      notice('ok', `✓ 已追加导入 ${nodes.length} 个节点 / ${edges.length} 条连线`);
      return { ok: true, nodes: nodes.length, edges: edges.length };
    }
    view?.clearSelection();
    if (typeof document !== 'undefined') {
      const a = document.activeElement as HTMLElement | null;
      if (a && a !== document.body && typeof a.blur === 'function') a.blur();
      window.getSelection()?.removeAllRanges();
    }
    canvasFacade().commitCanvas(r.graph.nodes, edges, groups);
    notice('ok', `✓ 已导入 ${r.graph.nodes.length} 个节点 / ${edges.length} 条连线`);
    return { ok: true, nodes: r.graph.nodes.length, edges: edges.length };
  }

  async function importCanvasFile(file: Blob, append = false, wx?: number, wy?: number): Promise<Outcome> {
    let r: Outcome;
    try {
      r = await importQuiet(file, append, wx, wy);
    } catch (e) {
      r = { ok: false, error: '导入失败：' + (messageOf(e) || '未知错误') };
    }
    if (!r.ok && r.error) notice('err', r.error);
    return r;
  }

  return {
    exportCanvas,
    exportSelection,
    importCanvasFile,
    /** The workbench's drop port: append mode at the drop point. */
    port: {
      async importFile(file: File, at: { x: number; y: number }) {
        try {
          return await importQuiet(file, true, at.x, at.y);
        } catch (e) {
          return { ok: false as const, error: '导入失败：' + (messageOf(e) || '未知错误') };
        }
      },
    },
    boardId: activeBoardId,
  };
}

export type CanvasFilePage = ReturnType<typeof createWBExportCanvas>;

let installed: CanvasFilePage | null = null;
export function installCanvasFilePage(p: CanvasFilePage | null): void {
  installed = p;
}

const notReady = (name: string) => Promise.resolve({ ok: false as const, error: `[qvu][canvas] 模块未就绪: ${name}` });

/** Canvas files for the shell, plugins and tests. */
export const QVUCanvasFile = Object.freeze({
  createWBExportCanvas,
  exportCanvas: () => (installed ? installed.exportCanvas() : notReady('exportCanvas')),
  exportSelection: (ids?: readonly string[]) =>
    installed ? installed.exportSelection(ids) : notReady('exportSelection'),
  importCanvasFile: (file: Blob, append?: boolean, wx?: number, wy?: number) =>
    installed ? installed.importCanvasFile(file, append, wx, wy) : notReady('importCanvasFile'),
});
