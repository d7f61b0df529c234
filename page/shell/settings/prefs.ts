/** Pure rules of the general, shortcut and developer settings. */
import { HOTKEY_DEFAULTS, type HotkeyAction } from '../../canvas/hotkeys';

const MODIFIERS = new Set(['Control', 'Shift', 'Alt', 'Meta']);

/** The binding a key press in a shortcut field stands for; null for a bare modifier. */
export function comboOf(e: {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}): string | null {
  if (MODIFIERS.has(e.key)) return null;
  const parts: string[] = [];
  if (e.ctrlKey) parts.push('Ctrl');
  if (e.metaKey) parts.push('Meta');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  parts.push(e.key === ' ' ? 'Space' : e.key.length === 1 ? e.key.toUpperCase() : e.key);
  return parts.join('+');
}

/** For each action whose binding another action also has, the labels of the others. */
export function hotkeyConflicts(
  bindings: Record<string, string>,
  labels: Record<string, string>,
): Record<string, string[]> {
  const by = new Map<string, string[]>();
  for (const a of Object.keys(HOTKEY_DEFAULTS) as HotkeyAction[]) {
    const b = (bindings[a] ?? HOTKEY_DEFAULTS[a]).trim().toLowerCase();
    if (!b) continue;
    by.set(b, [...(by.get(b) ?? []), a]);
  }
  const out: Record<string, string[]> = {};
  for (const group of by.values())
    if (group.length > 1) for (const a of group) out[a] = group.filter((x) => x !== a).map((x) => labels[x] ?? x);
  return out;
}

/** "提前结束等待" in minutes, as shown. */
export const stallMinutes = (ms: unknown): number => {
  const n = Number(ms);
  return Math.round((Number.isFinite(n) && n > 0 ? n : 300000) / 60000);
};

/** A typed minute count as stored: empty or 0 means 5 minutes; kept within 1..60 minutes. */
export const stallMs = (typed: string): number => Math.min(3600000, Math.max(60000, (Number(typed) || 5) * 60000));

export const TOOLS_KEY = 'qvu_tools';
export const TOOLS_ON = 'quellbar';

/** What the address fragment says about the developer switch: on, off, or nothing, and the fragment left. */
export function toolsFromHash(hash: string): { set: 'on' | 'off' | null; found: boolean } {
  const m = /(?:^#?|[#&])qvu-tools=([^&]*)/.exec(hash);
  if (!m) return { set: null, found: false };
  let v = m[1];
  try {
    v = decodeURIComponent(v);
  } catch {
    // A broken escape changes nothing.
  }
  return { set: v === TOOLS_ON ? 'on' : v === 'off' ? 'off' : null, found: true };
}

export const HOTKEY_LABELS: Readonly<Record<HotkeyAction, string>> = Object.freeze({
  cancel: '取消/关闭弹层',
  selectAll: '全选节点',
  save: '保存画布',
  exportCanvas: '导出画布',
  help: '打开快捷键帮助',
  toggleLibrary: '打开/关闭右侧栏（提示词库·图库）',
  toggleLeftDock: '打开/关闭左侧栏（浏览器·节点组·风格库）',
  fitView: '适应整个画布',
  fitSelection: '适应选中节点',
  toggleEnabled: '启用/停用选中节点',
  refine: '润色选中节点',
  resetView: '复位视图',
  zoomIn: '放大',
  zoomOut: '缩小',
  pan: '按住平移画布',
  detach: '按住拖动时脱离连接',
  group: '创建分组',
  ungroup: '取消分组',
  undo: '撤销',
  redo: '重做',
  copy: '复制节点',
  cut: '剪切节点',
  paste: '粘贴节点',
  duplicate: '复制选中节点',
  delete: '删除选中节点/连线',
  rename: '重命名选中节点（单选）',
  toolSelect: '选择工具（拖动=框选）',
  toolPan: '抓手（拖动=平移画布）',
  pasteGroup: '粘贴节点组（Ctrl+Shift+V）',
  expandEdit: '放大编辑提示词（单选提示词节点）',
});
