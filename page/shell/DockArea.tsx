/**
 * The two dock columns of the canvas view: their panels' buttons and bodies,
 * resizing by the edge, moving panels between and within columns, and the
 * room they take told to the canvas (CSS variables and `qvu:dock-insets`).
 */
import { BookOpen, Globe, Group, Images, Palette, Puzzle, type IconNode } from 'lucide';
import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent as RPointerEvent } from 'react';
import { Icon } from '../canvas/Icon';
import { storageSession } from '../storage/session';
import {
  buildPanels,
  DEFAULTS,
  DOCK_KEY,
  drawn,
  dropIndex,
  insetsOf,
  loadDock,
  movePanel,
  needsRepair,
  resizedWidth,
  sanitize,
  type DockSide,
  type DockState,
  type PanelMap,
} from './dock';

const ICONS: Record<string, IconNode> = { group: Group, globe: Globe, palette: Palette, book: BookOpen, ref: Images };
const iconOf = (name: string): IconNode => ICONS[name] ?? Puzzle;
const SAVE_MS = 180;
const DRAG_START_PX = 4;
/** No plugin host yet: every catalogue panel, none of them mounted. */
const CATALOGUE = buildPanels([]);

const emit = (type: string, detail: unknown) => window.dispatchEvent(new CustomEvent(type, { detail }));
const toastErr = (text: string) => emit('qvu:toast', { type: 'err', text });

function readRaw(): unknown {
  try {
    return storageSession().keys.rawGet(DOCK_KEY, null);
  } catch {
    return null;
  }
}

interface Drag {
  id: string;
  from: DockSide;
  x0: number;
  y0: number;
  moving: boolean;
  x: number;
  y: number;
  to: DockSide;
  index: number;
}

export interface DockAreaProps {
  shown: boolean;
  panels?: PanelMap;
  /** A plugin panel's mount, when its plugin supplies one. */
  pluginMount?: (pluginId: string, panelId: string) => ((el: HTMLElement) => () => void) | null;
  onReject?: (message: string) => void;
}

function PanelBody({
  id,
  panels,
  pluginMount,
}: {
  id: string;
  panels: PanelMap;
  pluginMount: DockAreaProps['pluginMount'];
}) {
  const host = useRef<HTMLDivElement>(null);
  const p = panels[id];
  const mount = p ? (pluginMount?.(p.pluginId, p.id) ?? null) : null;
  useEffect(() => {
    if (!mount || !host.current) return;
    return mount(host.current);
  }, [mount]);
  if (!p) return <div className="qvu-dock-note">面板加载中…</div>;
  if (mount) return <div className="qvu-dock-mount" ref={host} />;
  return <div className="qvu-dock-note">{p.hint || `${p.title} 未加载`}</div>;
}

export function DockArea({ shown, panels = CATALOGUE, pluginMount, onReject = toastErr }: DockAreaProps) {
  const [initial] = useState(() => {
    const raw = readRaw();
    const state = sanitize(loadDock(raw), panels, DEFAULTS);
    // Nothing stored stays unstored until the user changes something; a stored text that reads differently is repaired.
    return { state, written: needsRepair(raw, state) ? '' : JSON.stringify(state) };
  });
  const [state, setState] = useState<DockState>(initial.state);
  const written = useRef(initial.written);
  const [drag, setDrag] = useState<Drag | null>(null);
  const cols = useRef<Record<DockSide, HTMLElement | null>>({ left: null, right: null });
  const stateRef = useRef(state);
  stateRef.current = state;

  useEffect(() => setState((s) => sanitize(s, panels, DEFAULTS)), [panels]);

  useEffect(() => {
    const text = JSON.stringify(state);
    if (!Object.keys(panels).length || text === written.current) return;
    const t = setTimeout(() => {
      try {
        if (storageSession().keys.rawSet(DOCK_KEY, text)) written.current = text;
      } catch {
        /* kept for this session */
      }
    }, SAVE_MS);
    return () => clearTimeout(t);
  }, [state, panels]);

  useLayoutEffect(() => {
    const ins = insetsOf(state, panels);
    const root = document.documentElement.style;
    root.setProperty('--qvu-dock-l', `${ins.left}px`);
    root.setProperty('--qvu-dock-r', `${ins.right}px`);
    emit('qvu:dock-insets', ins);
  }, [state, panels]);
  useLayoutEffect(
    () => () => {
      const root = document.documentElement.style;
      root.setProperty('--qvu-dock-l', '0px');
      root.setProperty('--qvu-dock-r', '0px');
    },
    [],
  );

  useEffect(() => {
    const toggle = (e: Event) => {
      const side = (e as CustomEvent<{ side?: unknown }>).detail?.side;
      if (side !== 'left' && side !== 'right') return;
      setState((s) => ({ ...s, [side]: { ...s[side], open: !s[side].open } }));
    };
    const activate = (e: Event) => {
      const d = (e as CustomEvent<{ side?: unknown; id?: unknown }>).detail;
      if ((d?.side !== 'left' && d?.side !== 'right') || typeof d.id !== 'string') return;
      const side = d.side;
      const id = d.id;
      setState((s) => (s[side].list.includes(id) ? { ...s, [side]: { ...s[side], active: id, open: true } } : s));
    };
    window.addEventListener('qvu:dock-toggle', toggle);
    window.addEventListener('qvu:dock-activate', activate);
    return () => {
      window.removeEventListener('qvu:dock-toggle', toggle);
      window.removeEventListener('qvu:dock-activate', activate);
    };
  }, []);

  const startResize = (side: DockSide) => (e: RPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const edge = e.currentTarget;
    edge.setPointerCapture(e.pointerId);
    const x0 = e.clientX;
    const w0 = stateRef.current[side].w;
    let w = w0;
    let frame = 0;
    emit('qvu:dock-resizing', { active: true, side });
    const paint = () => {
      frame = 0;
      const col = cols.current[side];
      if (col) col.style.width = `${w}px`;
      const root = document.documentElement.style;
      if (side === 'left') root.setProperty('--qvu-dock-l', `${52 + w}px`);
      else root.setProperty('--qvu-dock-r', `${w}px`);
    };
    const move = (ev: PointerEvent) => {
      w = resizedWidth(side, w0, ev.clientX - x0);
      if (!frame) frame = requestAnimationFrame(paint);
    };
    const up = () => {
      edge.removeEventListener('pointermove', move);
      edge.removeEventListener('pointerup', up);
      edge.removeEventListener('pointercancel', up);
      if (frame) cancelAnimationFrame(frame);
      paint();
      setState((s) => ({ ...s, [side]: { ...s[side], w } }));
      emit('qvu:dock-resizing', { active: false, side });
    };
    edge.addEventListener('pointermove', move);
    edge.addEventListener('pointerup', up);
    edge.addEventListener('pointercancel', up);
  };

  const target = (x: number): DockSide => {
    const want: DockSide = x < window.innerWidth / 2 ? 'left' : 'right';
    const other: DockSide = want === 'left' ? 'right' : 'left';
    return drawn(stateRef.current[want], panels) ? want : other;
  };
  const indexAt = (side: DockSide, x: number): number => {
    const btns = cols.current[side]?.querySelectorAll<HTMLElement>('.qvu-dock-btn') ?? [];
    return dropIndex(
      [...btns].map((b) => {
        const r = b.getBoundingClientRect();
        return r.left + r.width / 2;
      }),
      x,
    );
  };

  const pressPanel = (side: DockSide, id: string) => (e: RPointerEvent<HTMLButtonElement>) => {
    if (e.button !== 0) return;
    const d: Drag = {
      id,
      from: side,
      x0: e.clientX,
      y0: e.clientY,
      moving: false,
      x: e.clientX,
      y: e.clientY,
      to: side,
      index: 0,
    };
    const move = (ev: PointerEvent) => {
      if (!d.moving && Math.hypot(ev.clientX - d.x0, ev.clientY - d.y0) <= DRAG_START_PX) return;
      d.moving = true;
      d.x = ev.clientX;
      d.y = ev.clientY;
      d.to = target(ev.clientX);
      d.index = indexAt(d.to, ev.clientX);
      setDrag({ ...d });
    };
    const up = () => {
      window.removeEventListener('pointermove', move, true);
      window.removeEventListener('pointerup', up, true);
      setDrag(null);
      if (!d.moving) {
        setState((s) => ({ ...s, [side]: { ...s[side], active: id } }));
        return;
      }
      const r = movePanel(stateRef.current, id, d.to, d.index, panels);
      if (r.ok) setState(r.state);
      else onReject(r.error);
    };
    window.addEventListener('pointermove', move, true);
    window.addEventListener('pointerup', up, true);
  };

  if (!shown) return null;
  const column = (side: DockSide) => {
    const c = state[side];
    if (!drawn(c, panels)) return null;
    const listed = c.list.filter((id) => panels[id]);
    return (
      <aside
        key={side}
        className={`qvu-dock qvu-dock-${side}`}
        data-side={side}
        style={{ width: c.w }}
        ref={(el) => {
          cols.current[side] = el;
        }}
        onWheel={(e) => e.stopPropagation()}
        onPointerDown={(e) => e.stopPropagation()}
        onContextMenu={(e) => e.stopPropagation()}
      >
        <div className="qvu-dock-head">
          {listed.map((id) => (
            <button
              key={id}
              type="button"
              className={id === c.active ? 'qvu-dock-btn on' : 'qvu-dock-btn'}
              data-panel={id}
              title={panels[id].title}
              onPointerDown={pressPanel(side, id)}
            >
              <Icon node={iconOf(panels[id].icon)} size={15} />
            </button>
          ))}
          <span className="qvu-dock-title">{panels[c.active]?.title ?? ''}</span>
          {drag?.moving && drag.to === side ? (
            <i className="qvu-dock-marker" style={{ left: 8 + drag.index * 30 }} aria-hidden="true" />
          ) : null}
        </div>
        <div className="qvu-dock-body">
          <PanelBody id={c.active} panels={panels} pluginMount={pluginMount} />
        </div>
        <div className="qvu-dock-edge" role="separator" aria-orientation="vertical" onPointerDown={startResize(side)} />
      </aside>
    );
  };
  return (
    <>
      {column('left')}
      {column('right')}
      {drag?.moving && panels[drag.id] ? (
        <div className="qvu-dock-ghost" style={{ left: drag.x + 12, top: drag.y + 12 }}>
          <Icon node={iconOf(panels[drag.id].icon)} size={14} />
          {panels[drag.id].title}
        </div>
      ) : null}
    </>
  );
}
