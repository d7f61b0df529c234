/** The right-click menu's contents for a point, the selection and the node under the pointer. */
import type { CanvasActions } from './actions';
import type { Point } from './geometry';
import { bindingLabel } from './hotkeys';
import { NODE_TYPES, isImageProducer, isPluginTypeId } from '../document/kinds';
import type { CanvasGroup, CanvasNode } from '../document/model';
import type { MenuItem } from './overlays';

const ADD_KINDS: readonly [string, string][] = [
  ['prompt', '提示词'],
  ['ref', '图片'],
  ['textout', '文本'],
  ['combine', '组合'],
  ['batch', '连接'],
  ['relay', '中继'],
  ['gen', '配置'],
];
const DEV_KINDS: readonly [string, string][] = [
  ['llm', '润色'],
  ['layer', '分层'],
];

/** Prompt templates and style nodes have their own panels and stay out of the menu. */
function listedPluginKind(id: string, title: string): boolean {
  const variant = id.split(':').pop() ?? '';
  return !variant.endsWith('ptpl') && !variant.endsWith('style') && title !== '提示词模板' && title !== '样式节点';
}

export interface ContextMenuInput {
  world: Point;
  node: CanvasNode | null;
  selection: readonly string[];
  groups: readonly CanvasGroup[];
  devTools: boolean;
  actions: CanvasActions;
  rename: (id: string) => void;
  /** Puts a `ref` node's original picture back, as one undo step. */
  restoreOriginal: (id: string) => void;
}

export function contextMenuItems(c: ContextMenuInput): MenuItem[] {
  const x = Math.round(c.world.x - 132);
  const y = Math.round(c.world.y - 20);
  const a = c.actions;
  const items: MenuItem[] = [{ label: '添加节点', title: true }];
  const kinds = [...ADD_KINDS, ...(c.devTools ? DEV_KINDS : []), ['out', '输出'] as [string, string]];
  for (const [kind, label] of kinds)
    items.push({
      label,
      run: () => {
        a.addNode(kind, x, y);
      },
    });

  // Items add by variant id: the type id is only a slug of it.
  const plugins = Object.values(NODE_TYPES).filter(
    (e) => isPluginTypeId(e.id) && typeof e.variant === 'string' && listedPluginKind(e.id, e.title),
  );
  if (plugins.length) {
    items.push({ label: '', sep: true }, { label: '插件节点', title: true });
    for (const e of plugins)
      items.push({
        label: e.title || e.id,
        run: () => {
          a.addPluginNode(e.variant as string, x, y);
        },
      });
  }

  const sel = c.selection;
  const sub: MenuItem[] = [];
  if (sel.length) {
    sub.push({
      label: `复制选中（${bindingLabel('Ctrl+D')}）`,
      run: () => {
        a.duplicateNodes(sel);
      },
    });
    sub.push({
      label: '导出选中节点组',
      run: () => {
        a.exportSelection(sel);
      },
    });
    const whole = c.groups.find((g) => g.memberIds.length > 0 && g.memberIds.every((id) => sel.includes(id)));
    if (whole)
      sub.push({
        label: '收藏节点组',
        run: () => {
          a.saveGroupSnapshot(whole.id);
        },
      });
    sub.push({
      label: '收藏选中节点',
      run: () => {
        a.saveSelectionAsGroup(sel);
      },
    });
    sub.push({
      label: '删除选中（Delete）',
      run: () => {
        a.deleteNodes(sel);
      },
    });
    sub.push({ label: '', sep: true });
  }
  const clip = a.hasClipboard();
  sub.push({
    label: '粘贴节点组',
    disabled: !clip,
    run: () => {
      a.pasteGroup();
    },
  });
  sub.push({
    label: '清空剪贴板',
    disabled: !clip,
    run: () => {
      a.clearClipboard();
    },
  });
  items.push({ label: sel.length ? '选中操作' : '画布操作', sub });

  const n = c.node;
  if (n) {
    const mine: MenuItem[] = [];
    if (isImageProducer(n))
      mine.push({
        label: n.type === 'layer' ? '运行该分层' : '运行该生图',
        run: () => {
          a.runNode(n.id);
        },
      });
    if (n.type === 'llm')
      mine.push({
        label: '▶ 润色',
        run: () => {
          a.polish(n.id);
        },
      });
    if (n.type === 'ref' && typeof n.data.orig === 'string' && n.data.orig)
      mine.push({ label: '还原替换前原图', run: () => c.restoreOriginal(n.id) });
    mine.push({
      label: '背景色',
      run: () => {
        a.openPalette(n.id);
      },
    });
    mine.push({ label: '重命名节点', run: () => c.rename(n.id) });
    mine.push({
      label: '删除该节点',
      run: () => {
        a.deleteNodes([n.id]);
      },
    });
    items.push({ label: '该节点', sub: mine });
  }
  return items;
}
