/**
 * What floats over the canvas: the right-click menu, the connect menu, the
 * bottom toolbar and the shortcut help.
 */
import { Hand, MousePointer2, X } from 'lucide';
import { useEffect, useLayoutEffect, useRef, useState, type ReactElement } from 'react';
import { Icon } from './Icon';
import { menuPlacement, type ConnectMenu } from './connectMenu';
import type { Point } from './geometry';
import { bindingLabel, HOTKEY_DEFAULTS, isMacPlatform, type HotkeyAction, type HotkeyBindings } from './hotkeys';
import { NODE_TYPES, isPluginTypeId } from '../document/kinds';
import type { CanvasTool } from './pointer';

export interface MenuItem {
  label: string;
  run?: () => void;
  disabled?: boolean;
  sep?: boolean;
  title?: boolean;
  sub?: MenuItem[];
}

/** A full-window layer under a menu: a press on it closes the menu. */
function Mask({ onClose }: { onClose: () => void }) {
  return (
    <div
      className="qvu-menu-mask"
      onPointerDown={(e) => {
        e.preventDefault();
        onClose();
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        onClose();
      }}
    />
  );
}

const CTX_MAX_RIGHT = 210;
const CTX_MAX_BOTTOM = 320;

function MenuList({ items, onClose }: { items: readonly MenuItem[]; onClose: () => void }): ReactElement {
  return (
    <>
      {items.map((it, i) => {
        if (it.sep) return <div key={i} className="qvu-menu-sep" />;
        if (it.title)
          return (
            <div key={i} className="qvu-menu-title">
              {it.label}
            </div>
          );
        if (it.sub) {
          return (
            <div key={i} className="qvu-menu-sub">
              <div className="qvu-menu-title">{it.label}</div>
              <MenuList items={it.sub} onClose={onClose} />
            </div>
          );
        }
        return (
          <button
            key={i}
            type="button"
            className="qvu-menu-item"
            disabled={it.disabled}
            onClick={() => {
              onClose();
              it.run?.();
            }}
          >
            {it.label}
          </button>
        );
      })}
    </>
  );
}

export function ContextMenuView({
  at,
  items,
  onClose,
}: {
  at: Point;
  items: readonly MenuItem[];
  onClose: () => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [top, setTop] = useState(Math.min(at.y, window.innerHeight - CTX_MAX_BOTTOM));
  const left = Math.min(at.x, window.innerWidth - CTX_MAX_RIGHT);
  useLayoutEffect(() => {
    const h = ref.current?.offsetHeight ?? 0;
    setTop((t) => Math.max(8, Math.min(t, window.innerHeight - h - 8)));
  }, []);
  return (
    <>
      <Mask onClose={onClose} />
      <div
        className="qvu-menu qvu-ctx-menu"
        ref={ref}
        style={{ left: Math.max(0, left), top }}
        onContextMenu={(e) => e.preventDefault()}
      >
        <MenuList items={items} onClose={onClose} />
      </div>
    </>
  );
}

export function ConnectMenuView({
  menu,
  onPick,
  onClose,
}: {
  menu: ConnectMenu;
  onPick: (kind: string) => void;
  onClose: () => void;
}) {
  const place = menuPlacement(menu.client, menu.options.length, { w: window.innerWidth, h: window.innerHeight });
  return (
    <>
      <Mask onClose={onClose} />
      <div
        className="qvu-menu qvu-connect-menu"
        style={{ left: place.left, top: place.top, width: place.width, maxHeight: place.height }}
      >
        <div className="qvu-menu-title">{menu.title}</div>
        {menu.options.length ? (
          menu.options.map((o) => (
            <button
              key={o.kind}
              type="button"
              className="qvu-menu-item"
              data-kind={o.kind}
              onClick={() => onPick(o.kind)}
            >
              {o.title}
            </button>
          ))
        ) : (
          <div className="qvu-menu-empty">{menu.empty}</div>
        )}
      </div>
    </>
  );
}

export const TOOLBAR_KINDS: readonly [string, string][] = [
  ['prompt', '提示词'],
  ['ref', '图片'],
  ['textout', '文本'],
  ['combine', '组合'],
  ['batch', '连接'],
  ['relay', '中继'],
  ['gen', '配置'],
  ['out', '输出'],
];

/** Plugin node kinds, except those that keep themselves off the toolbar. */
export function toolbarPluginKinds(): { kind: string; title: string }[] {
  return Object.values(NODE_TYPES)
    .filter(
      (e) => isPluginTypeId(e.id) && typeof e.variant === 'string' && (e as { toolbar?: string }).toolbar !== 'hide',
    )
    .map((e) => ({ kind: e.variant as string, title: e.title || e.id }));
}

export interface ToolbarProps {
  tool: CanvasTool;
  setTool: (t: CanvasTool) => void;
  add: (kind: string) => void;
  addPlugin: (kind: string) => void;
  zoom: (dir: 'in' | 'out') => void;
  fit: () => void;
}

export function BottomToolbar(p: ToolbarProps) {
  const [plugins, setPlugins] = useState(false);
  const wrap = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!plugins) return;
    const down = (e: PointerEvent) => {
      if (!wrap.current?.contains(e.target as Node)) setPlugins(false);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setPlugins(false);
    };
    window.addEventListener('pointerdown', down, true);
    window.addEventListener('keydown', key, true);
    return () => {
      window.removeEventListener('pointerdown', down, true);
      window.removeEventListener('keydown', key, true);
    };
  }, [plugins]);
  const kinds = plugins ? toolbarPluginKinds() : [];
  return (
    <div className="qvu-toolbar-bottom">
      <button
        type="button"
        className={'qvu-tb-btn' + (p.tool === 'select' ? ' qvu-tb-on' : '')}
        title="选择工具（V）：拖动=框选节点"
        aria-label="选择工具"
        onClick={() => p.setTool('select')}
      >
        <Icon node={MousePointer2} />
      </button>
      <button
        type="button"
        className={'qvu-tb-btn' + (p.tool === 'pan' ? ' qvu-tb-on' : '')}
        title="抓手（H）：拖动=平移画布"
        aria-label="抓手"
        onClick={() => p.setTool('pan')}
      >
        <Icon node={Hand} />
      </button>
      <span className="qvu-tb-sep" />
      {TOOLBAR_KINDS.map(([kind, label]) => (
        <button key={kind} type="button" className="qvu-tb-btn" data-kind={kind} onClick={() => p.add(kind)}>
          {label}
        </button>
      ))}
      <div className="qvu-tb-plugins" ref={wrap}>
        <button
          type="button"
          className="qvu-tb-btn"
          title="插件节点（相册 / 网页 / 样式…）"
          onClick={() => setPlugins((v) => !v)}
        >
          插件
        </button>
        {plugins ? (
          <div className="qvu-menu qvu-tb-plugin-menu">
            {kinds.length ? (
              kinds.map((k) => (
                <button
                  key={k.kind}
                  type="button"
                  className="qvu-menu-item"
                  onClick={() => {
                    setPlugins(false);
                    p.addPlugin(k.kind);
                  }}
                >
                  {k.title}
                </button>
              ))
            ) : (
              <div className="qvu-menu-empty">暂无插件节点</div>
            )}
          </div>
        ) : null}
      </div>
      <span className="qvu-tb-sep" />
      <button type="button" className="qvu-tb-btn" onClick={() => p.zoom('out')}>
        缩小
      </button>
      <button type="button" className="qvu-tb-btn" onClick={() => p.zoom('in')}>
        放大
      </button>
      <button type="button" className="qvu-tb-btn" onClick={p.fit}>
        适应
      </button>
    </div>
  );
}

const HELP_GROUPS: readonly [string, readonly [HotkeyAction, string][]][] = [
  [
    '视图',
    [
      ['fitView', '适应整个画布'],
      ['fitSelection', '适应选中节点'],
      ['zoomIn', '放大'],
      ['zoomOut', '缩小'],
      ['pan', '按住平移画布'],
    ],
  ],
  [
    '编辑',
    [
      ['undo', '撤销'],
      ['redo', '重做'],
      ['copy', '复制节点'],
      ['paste', '粘贴节点'],
      ['cut', '剪切节点'],
      ['duplicate', '复制选中节点'],
      ['delete', '删除选中'],
    ],
  ],
  [
    '界面',
    [
      ['toggleLeftDock', '左侧栏'],
      ['toggleLibrary', '右侧栏'],
      ['help', '本快捷键帮助'],
      ['cancel', '取消 / 关闭弹层'],
      ['toolSelect', '选择工具'],
      ['toolPan', '抓手工具'],
    ],
  ],
  [
    '文件与分组',
    [
      ['save', '保存画布'],
      ['exportCanvas', '导出画布'],
      ['selectAll', '全选节点'],
      ['group', '编组'],
      ['ungroup', '取消编组'],
      ['rename', '重命名节点'],
    ],
  ],
];

const HELP_NOTES: readonly [string, string][] = [
  [
    '拖拽 / 框选',
    `拖动画布空白 = 框选节点（Shift 追加、Alt 反选）；拖动节点 = 移动；${isMacPlatform() ? '⌘' : 'Ctrl'} + 点击 = 多选`,
  ],
  ['空格 / 鼠标中键', '按住拖动平移画布；抓手工具（H）等效，V 切回选择'],
  ['滚轮', '缩放画布；节点右下角可拖拽改尺寸'],
  ['双击节点标题', '居中放大该节点；重命名走气泡铅笔 / 右键菜单 / F2'],
  ['右键', '自定义菜单：添加节点 / 复制选中 / 导出节点组 / 收藏 / 删除 / 该节点操作'],
  ['连线', '从出端口拖到目标区域自动连接（绿框可连、红框不可连）；点选连线 Delete 断开，双击直接断开'],
  ['Alt + 拖到连线', '插入：节点吸附到连线中间并拆成两条；链中间单入单出的节点 Alt 拖出 = 脱离'],
  ['拖入图片', '本地文件 / 图库历史 / 提示词卡片 / 节点组卡片拖进画布都会生成对应节点'],
  ['任务卡复选框', '勾选 = 参与「生成全部 / 输出出图」；取消勾选 = 跳过；张数下拉在生成按钮前'],
  ['中断恢复', '生成中途刷新或关闭：重开后底部横幅可一键继续（跳过已完成张，24 小时内有效）'],
  ['提示词变量', '提示词里写 {date} {time} {model}，发送生成时自动替换'],
];

/** The shortcut help; in help mode (the navigation's page) the notes are the whole content. */
export function ShortcutHelp({
  bindings,
  onClose,
  helpMode = false,
}: {
  bindings: HotkeyBindings;
  onClose: () => void;
  helpMode?: boolean;
}) {
  const [open, setOpen] = useState(helpMode);
  const notes = (
    <dl className="qvu-help-notes">
      {HELP_NOTES.map(([k, v]) => (
        <div key={k}>
          <dt>{k}</dt>
          <dd>{v}</dd>
        </div>
      ))}
    </dl>
  );
  return (
    <>
      <Mask onClose={onClose} />
      <div className="qvu-help" role="dialog" aria-label="快捷键">
        <div className="qvu-help-head">
          <span>快捷键</span>
          <button type="button" className="qvu-help-close" aria-label="关闭" onClick={onClose}>
            <Icon node={X} size={14} />
          </button>
        </div>
        {helpMode ? (
          notes
        ) : (
          <>
            <div className="qvu-help-groups">
              {HELP_GROUPS.map(([name, rows]) => (
                <section key={name}>
                  <h4>{name}</h4>
                  {rows.map(([action, label]) => (
                    <div key={action} className="qvu-help-row" data-action={action}>
                      <span>{label}</span>
                      <kbd>{bindingLabel(bindings[action] ?? HOTKEY_DEFAULTS[action]) || '未设置'}</kbd>
                    </div>
                  ))}
                </section>
              ))}
            </div>
            <button type="button" className="qvu-help-more" onClick={() => setOpen((v) => !v)}>
              更多操作说明
            </button>
            {open ? notes : null}
          </>
        )}
        <small className="qvu-help-foot">
          {helpMode ? '需要键位请点左侧导航的「快捷键」。' : '键位可在「设置 → 快捷键」修改；改完这里会同步。'}
        </small>
      </div>
    </>
  );
}
