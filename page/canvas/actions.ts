/**
 * The node actions the canvas's menus, hotkeys and toolbar call. Actions that
 * belong to modules not plugged in yet answer with a visible error instead of
 * quietly doing nothing; `injectCanvasActions` plugs the real ones in.
 */

export interface CanvasActions {
  addNode(kind: string, x?: number, y?: number, seed?: { x: number; y: number }): unknown;
  addPluginNode(variant: string, x?: number, y?: number): unknown;
  deleteNodes(ids: readonly string[]): unknown;
  deleteEdge(id: string): unknown;
  duplicateNodes(ids: readonly string[]): unknown;
  makeGroup(ids: readonly string[]): unknown;
  ungroup(groupId: string): unknown;
  renameGroup(groupId: string, name: string): unknown;
  toggleEnabled(ids: readonly string[]): unknown;
  refineSelection(ids: readonly string[]): unknown;
  save(): unknown;
  exportCanvas(): unknown;
  exportSelection(ids: readonly string[]): unknown;
  saveGroupSnapshot(groupId: string): unknown;
  saveSelectionAsGroup(ids: readonly string[]): unknown;
  /** Answers whether nodes were cut. */
  cut(ids: readonly string[]): boolean;
  paste(): unknown;
  pasteGroup(): unknown;
  clearClipboard(): unknown;
  hasClipboard(): boolean;
  runNode(id: string): unknown;
  polish(id: string): unknown;
  openPalette(id: string): unknown;
  /** Opens the preview on the node's pictures, at the given one (default the first). */
  openImagePreview(id: string, at?: number): unknown;
  /** An image node's picture from a chosen file. */
  replaceRefPicture(id: string, file: File): unknown;
  /** The next pasted picture (or the one on the clipboard now) into an image node. */
  pasteIntoRef(id: string): unknown;
  expandEdit(id: string): unknown;
  renameNode(id: string): unknown;
  ungroupNode(id: string): unknown;
  joinGroup(id: string): unknown;
  replaceRef(id: string): unknown;
  downloadOut(id: string): unknown;
  openMoreMenu(): boolean;
  closeMoreMenu(): boolean;
  closeSettings(): boolean;
  /** The app's confirm dialog (a higher layer's); answers whether the user agreed. */
  confirm(q: { title?: string; text: string; okText?: string }): Promise<boolean> | boolean;
}

/** Names users see when an action is not available yet. */
const LABELS: Readonly<Record<string, string>> = {
  addNode: '添加节点',
  addPluginNode: '添加插件节点',
  duplicateNodes: '复制选中',
  makeGroup: '编组',
  ungroup: '取消编组',
  renameGroup: '重命名节点组',
  toggleEnabled: '启用 / 停用节点',
  refineSelection: '整理选中节点',
  save: '保存画布',
  exportCanvas: '导出画布',
  exportSelection: '导出选中节点组',
  saveGroupSnapshot: '收藏节点组',
  saveSelectionAsGroup: '收藏选中节点',
  cut: '剪切',
  paste: '粘贴',
  pasteGroup: '粘贴节点组',
  clearClipboard: '清空剪贴板',
  runNode: '运行节点',
  polish: '润色',
  openPalette: '背景色',
  openImagePreview: '图片预览',
  replaceRefPicture: '替换参考图',
  pasteIntoRef: '粘贴参考图',
  expandEdit: '大编辑器',
  renameNode: '重命名节点',
  ungroupNode: '移出节点组',
  joinGroup: '并入分组',
  replaceRef: '替换图片',
  downloadOut: '下载结果',
  deleteNodes: '删除节点',
  deleteEdge: '断开连线',
};

export function notice(type: 'ok' | 'err' | 'info', text: string): void {
  if (typeof window === 'undefined') return;
  window.dispatchEvent(new CustomEvent('qvu:toast', { detail: { type, text } }));
}

const notReady = (name: string) => (): false => {
  notice('err', `「${LABELS[name] ?? name}」暂不可用：功能尚未接入`);
  return false;
};

function fallbacks(): CanvasActions {
  const out: Record<string, unknown> = {};
  for (const name of Object.keys(LABELS)) out[name] = notReady(name);
  // Queries and closers answer plainly: nothing to report, nothing was open.
  out.hasClipboard = () => false;
  out.openMoreMenu = () => false;
  out.closeMoreMenu = () => false;
  out.closeSettings = () => false;
  // Without the app's dialog the page's own asks: a question is never answered yes unasked.
  out.confirm = (q: { text: string }) =>
    typeof window !== 'undefined' && typeof window.confirm === 'function' ? window.confirm(q.text) : false;
  return out as unknown as CanvasActions;
}

let plugged: Partial<CanvasActions> = {};
let base: Partial<CanvasActions> = {};
const listeners = new Set<() => void>();

/** The canvas's own actions (those it can do without other modules); injected ones win. */
export function setBaseCanvasActions(actions: Partial<CanvasActions>): void {
  base = { ...actions };
}

/** Plugs actions in from the module that owns them. Answers a function that takes them out again. */
export function injectCanvasActions(actions: Partial<CanvasActions>): () => void {
  const mine = Object.fromEntries(
    Object.entries(actions).filter(([, v]) => typeof v === 'function'),
  ) as Partial<CanvasActions>;
  plugged = { ...plugged, ...mine };
  for (const fn of [...listeners]) fn();
  return () => {
    const next: Record<string, unknown> = { ...plugged };
    for (const [k, v] of Object.entries(mine)) if (next[k] === v) delete next[k];
    plugged = next as Partial<CanvasActions>;
    for (const fn of [...listeners]) fn();
  };
}

/** The actions in force now. */
export function canvasActions(): CanvasActions {
  return { ...fallbacks(), ...base, ...plugged } as CanvasActions;
}

export function isActionPlugged(name: keyof CanvasActions): boolean {
  return typeof plugged[name] === 'function' || typeof base[name] === 'function';
}
