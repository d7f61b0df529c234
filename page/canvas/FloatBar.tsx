/**
 * The selection float bar: the actions of the selected node (or nodes) above
 * them, in screen coordinates. It renders when the selection or its nodes
 * change; pans, zooms and drags move it by writing its position directly.
 */
import {
  ClipboardPaste,
  Copy,
  Download,
  FileOutput,
  Group,
  ImageUp,
  LogIn,
  LogOut,
  Maximize2,
  PenLine,
  Scissors,
  Star,
  Trash2,
  Ungroup,
  type IconNode,
} from 'lucide';
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type MutableRefObject,
  type ReactElement,
} from 'react';
import { nodeMapOf } from '../document/graphIndex';
import {
  BG_PALETTE,
  BG_PALETTE_HEX,
  bgPaletteName,
  type CanvasEdge,
  type CanvasGroup,
  type CanvasNode,
} from '../document/model';
import { groupOfNode, joinGroupTarget } from '../document/ops';
import { QVUServiceConfig } from '../generation/page';
import { canvasActions } from './actions';
import { floatbarCorner, floatbarLift, floatbarPlace, type FloatbarArea } from './floatbarPlace';
import { previewBg, storeBg, SWATCH_NAMES } from './nodePalette';
import { boxOf, type Viewport } from './geometry';
import { Icon } from './Icon';
import { resultUrlsOf } from './workbench/commands';
import { readInsets } from './view/useFraming';

/** Moved node positions during a drag, or null when nothing is moved. */
export type Moved = ReadonlyMap<string, { x: number; y: number }> | null;
export type LiveListener = (vp: Viewport, moved?: Moved) => void;

export interface FloatBarProps {
  sel: readonly string[];
  nodes: readonly CanvasNode[];
  edges: readonly CanvasEdge[];
  groups: readonly CanvasGroup[];
  measured: Readonly<Record<string, number>>;
  live: MutableRefObject<Viewport>;
  /** Listeners the viewport and drags call with every frame they write. */
  followers: MutableRefObject<Set<LiveListener>>;
}

const CLOSE_MS = 600;

/** The background palette: a button showing the colour, swatches on hover or click. */
function BgPalette({ ids, current }: { ids: readonly string[]; current: string | null }) {
  const [open, setOpen] = useState(false);
  const [flip, setFlip] = useState(false);
  const wrap = useRef<HTMLDivElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const endPreview = useRef<(() => void) | null>(null);
  const stopPreview = useCallback(() => {
    endPreview.current?.();
    endPreview.current = null;
  }, []);
  const cancelClose = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  const closeSoon = () => {
    cancelClose();
    timer.current = setTimeout(() => {
      setOpen(false);
      stopPreview();
    }, CLOSE_MS);
  };
  useEffect(
    () => () => {
      cancelClose();
      stopPreview();
    },
    [stopPreview],
  );
  // Below the button, or above it where the window ends.
  useLayoutEffect(() => {
    if (!open) return;
    const r = wrap.current?.getBoundingClientRect();
    setFlip(!!r && r.bottom + 6 + 40 > window.innerHeight - 8);
  }, [open]);
  useEffect(() => {
    if (!open) return;
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      setOpen(false);
      stopPreview();
    };
    const down = (e: PointerEvent) => {
      if (!(e.target as Element | null)?.closest?.('.qvu-fb-palette')) {
        setOpen(false);
        stopPreview();
      }
    };
    window.addEventListener('keydown', key, true);
    window.addEventListener('pointerdown', down, true);
    return () => {
      window.removeEventListener('keydown', key, true);
      window.removeEventListener('pointerdown', down, true);
    };
  }, [open, stopPreview]);

  const preview = (bg: string | null) => {
    stopPreview();
    endPreview.current = previewBg(ids, bg);
  };
  const pick = (bg: string | null) => {
    stopPreview();
    setOpen(false);
    storeBg(ids, bg);
  };
  const shown = current ? (BG_PALETTE_HEX[BG_PALETTE.indexOf(current as never)] ?? current) : null;
  return (
    <div
      className="qvu-fb-palette"
      ref={wrap}
      onMouseEnter={() => {
        cancelClose();
        setOpen(true);
      }}
      onMouseLeave={closeSoon}
    >
      <button
        type="button"
        className="qvu-fb-btn qvu-fb-color"
        title="背景色"
        aria-label="背景色"
        onClick={() => setOpen((v) => !v)}
      >
        <span className={'qvu-fb-dot' + (shown ? '' : ' qvu-fb-dot-none')} style={shown ? { background: shown } : {}} />
      </button>
      {open ? (
        <div
          className={'qvu-fb-swatches' + (flip ? ' qvu-fb-flip' : '')}
          role="menu"
          onMouseLeave={() => stopPreview()}
        >
          <button
            type="button"
            className="qvu-fb-swatch qvu-fb-swatch-none"
            title="默认"
            aria-label="默认"
            data-bg=""
            onMouseEnter={() => preview(null)}
            onClick={() => pick(null)}
          />
          {BG_PALETTE.map((name, i) => (
            <button
              key={name}
              type="button"
              className={'qvu-fb-swatch' + (current === name ? ' qvu-fb-swatch-on' : '')}
              title={SWATCH_NAMES[name] ?? name}
              aria-label={SWATCH_NAMES[name] ?? name}
              data-bg={name}
              style={{ background: BG_PALETTE_HEX[i] }}
              onMouseEnter={() => preview(name)}
              onClick={() => pick(name)}
            />
          ))}
        </div>
      ) : null}
    </div>
  );
}

function Btn({
  icon,
  label,
  title,
  run,
  disabled,
  danger,
}: {
  icon: IconNode;
  label: string;
  title?: string;
  run: () => unknown;
  disabled?: boolean;
  danger?: boolean;
}) {
  return (
    <button
      type="button"
      className={'qvu-fb-btn' + (danger ? ' qvu-fb-danger' : '')}
      title={title ?? label}
      disabled={disabled}
      onClick={() => void run()}
    >
      <Icon node={icon} size={14} />
      <span>{label}</span>
    </button>
  );
}

function serviceLine(n: CanvasNode): string {
  try {
    const providers = QVUServiceConfig.wRawCfg().providers;
    const p = providers.find((x) => x.id === n.data.provider);
    const name = p?.name || (typeof n.data.provider === 'string' && n.data.provider) || '未知服务商';
    const group = p?.keys.find((k) => k.id === n.data.keyGroup)?.name;
    return `${name} · ${group || '无分组'}`;
  } catch {
    return '未知服务商 · 无分组';
  }
}

function singleButtons(
  n: CanvasNode,
  edges: readonly CanvasEdge[],
  groups: readonly CanvasGroup[],
  nodes: readonly CanvasNode[],
) {
  const a = canvasActions();
  const id = n.id;
  const out: ReactElement[] = [];
  if (groupOfNode(groups, id))
    out.push(<Btn key="ug" icon={LogOut} label="移出节点组" run={() => a.ungroupNode(id)} />);
  else if (joinGroupTarget(edges, groups, id))
    out.push(<Btn key="jg" icon={LogIn} label="并入分组" run={() => a.joinGroup(id)} />);
  if (n.type === 'prompt')
    out.push(
      <Btn key="ex" icon={Maximize2} label="放大编辑" title="放大编辑（Ctrl+E）" run={() => a.expandEdit(id)} />,
    );
  out.push(<Btn key="rn" icon={PenLine} label="改名" title="重命名节点" run={() => a.renameNode(id)} />);
  out.push(<Btn key="cp" icon={Copy} label="复制" title="复制节点（Ctrl/Cmd+D）" run={() => a.duplicateNodes([id])} />);
  if (n.type === 'ref') {
    out.push(<Btn key="rp" icon={ImageUp} label="替换" title="替换图片" run={() => a.replaceRef(id)} />);
    out.push(<Btn key="ps" icon={ClipboardPaste} label="粘贴" title="粘贴剪贴板图片" run={() => a.pasteIntoRef(id)} />);
  }
  if (n.type === 'out') {
    const none = resultUrlsOf(id, nodes, edges).length === 0;
    out.push(
      <Btn
        key="dl"
        icon={Download}
        label="下载"
        title={none ? '暂无可下载的结果' : '下载全部结果'}
        disabled={none}
        run={() => a.downloadOut(id)}
      />,
    );
  }
  out.push(<Btn key="del" icon={Trash2} label="删除" title="删除节点" danger run={() => a.deleteNodes([id])} />);
  return out;
}

function multiButtons(ids: readonly string[], groups: readonly CanvasGroup[]) {
  const a = canvasActions();
  const grouped = [...new Set(ids.map((id) => groupOfNode(groups, id)?.id).filter((g): g is string => !!g))];
  const out: ReactElement[] = [];
  if (!grouped.length)
    out.push(<Btn key="g" icon={Group} label="编组" title="编组（Ctrl+G）" run={() => a.makeGroup(ids)} />);
  out.push(
    <Btn
      key="ug"
      icon={Ungroup}
      label="解组"
      title="解除选中节点所在的节点组"
      disabled={!grouped.length}
      run={() => grouped.forEach((g) => a.ungroup(g))}
    />,
  );
  out.push(<Btn key="ex" icon={FileOutput} label="导出" title="导出节点组" run={() => a.exportSelection(ids)} />);
  out.push(<Btn key="fav" icon={Star} label="收藏" title="收藏为节点组" run={() => a.saveSelectionAsGroup(ids)} />);
  out.push(<Btn key="cp" icon={Copy} label="复制" title="复制选中节点" run={() => a.duplicateNodes(ids)} />);
  out.push(<Btn key="cut" icon={Scissors} label="剪切" title="剪切选中节点" run={() => a.cut(ids)} />);
  out.push(
    <Btn key="del" icon={Trash2} label="删除" title="删除选中（Delete）" danger run={() => a.deleteNodes(ids)} />,
  );
  return out;
}

/** What of the canvas element is not covered by the docks, the top bar or the bottom toolbar. */
function visibleArea(canvas: HTMLElement): FloatbarArea {
  const r = canvas.getBoundingClientRect();
  const ins = readInsets();
  return {
    left: Math.max(0, ins.left - r.left),
    top: Math.max(0, ins.top - r.top),
    right: Math.min(r.width, window.innerWidth - ins.right - r.left),
    bottom: Math.min(r.height, window.innerHeight - ins.bottom - r.top),
  };
}

function FloatBarView({ sel, nodes, edges, groups, measured, live, followers }: FloatBarProps) {
  const ref = useRef<HTMLDivElement>(null);
  // Read from the page once and kept while pans and drags move the bar; dropped when anything they depend on changes.
  const fit = useRef<{ area: FloatbarArea; w: number; h: number } | null>(null);
  const byId = nodeMapOf(nodes);
  const chosen = useMemo(() => sel.map((id) => byId.get(id)).filter((n): n is CanvasNode => !!n), [sel, byId]);
  const lift = floatbarLift(chosen, groups);

  // Where the bar goes for a viewport, with any nodes a drag is moving.
  const place = useCallback<LiveListener>(
    (vp, moved) => {
      const el = ref.current;
      if (!el || !chosen.length) return;
      const at = moved ? chosen.map((n) => (moved.has(n.id) ? { ...n, ...moved.get(n.id)! } : n)) : chosen;
      const box = boxOf(at, measured);
      if (!box) return;
      const canvas = el.parentElement;
      if (!fit.current && canvas) fit.current = { area: visibleArea(canvas), w: el.offsetWidth, h: el.offsetHeight };
      const p = floatbarPlace(vp, box.minY, box.maxY, lift, fit.current?.area.top);
      const x = vp.x + ((box.minX + box.maxX) / 2) * vp.scale;
      const c = fit.current
        ? floatbarCorner(x, p, fit.current.w, fit.current.h, fit.current.area)
        : { left: x - (el.offsetWidth * p.k) / 2, top: p.below ? p.y : p.y - el.offsetHeight * p.k };
      el.style.transform = `translate(${c.left}px, ${c.top}px) scale(${p.k})`;
      el.style.transformOrigin = '0 0';
      el.dataset.below = p.below ? '1' : '0';
    },
    [chosen, measured, lift],
  );

  useLayoutEffect(() => {
    fit.current = null;
    place(live.current);
    const set = followers.current;
    set.add(place);
    return () => {
      set.delete(place);
    };
  }, [place, live, followers]);

  // The room changes with the window, the canvas, the bar's own content and the docks.
  useEffect(() => {
    const el = ref.current;
    const canvas = el?.parentElement;
    if (!el || !canvas) return;
    const again = () => {
      fit.current = null;
      place(live.current);
    };
    const sizes = new ResizeObserver(again);
    sizes.observe(canvas);
    sizes.observe(el);
    window.addEventListener('resize', again);
    window.addEventListener('qvu:dock-insets', again);
    return () => {
      sizes.disconnect();
      window.removeEventListener('resize', again);
      window.removeEventListener('qvu:dock-insets', again);
    };
  }, [place, live, chosen.length]);

  // Presses, wheels and menus on the bar stay off the canvas under it (its listeners sit below React's).
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const stop = (e: Event) => e.stopPropagation();
    const types = ['pointerdown', 'mousedown', 'dblclick', 'contextmenu', 'wheel'];
    for (const t of types) el.addEventListener(t, stop);
    return () => {
      for (const t of types) el.removeEventListener(t, stop);
    };
  }, [chosen.length]);

  if (!chosen.length) return null;
  const single = chosen.length === 1 ? chosen[0] : null;
  const ids = chosen.map((n) => n.id);
  const current = single ? bgPaletteName(single.data.bg) : null;
  return (
    <div className="qvu-floatbar" ref={ref} data-count={chosen.length} role="toolbar" aria-label="节点操作">
      {single ? (
        single.type === 'gen' || single.type === 'layer' ? (
          <span className="qvu-fb-title" title="当前服务商 · Key 分组">
            {serviceLine(single)}
          </span>
        ) : null
      ) : (
        <span className="qvu-fb-title">{`节点组（${chosen.length}）`}</span>
      )}
      <BgPalette ids={ids} current={current} />
      <span className="qvu-fb-sep" />
      {single ? singleButtons(single, edges, groups, nodes) : multiButtons(ids, groups)}
    </div>
  );
}

export const FloatBar = memo(FloatBarView);
