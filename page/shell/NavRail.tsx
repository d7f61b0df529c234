/** The leftmost column: the main views above, help, theme and the "more" menu below. */
import { Ellipsis, House, Keyboard, LayoutGrid, Moon, Puzzle, Settings, Sun } from 'lucide';
import type { IconNode } from 'lucide';
import { Icon } from '../canvas/Icon';
import type { MainView } from './tabs';
import { usePopover } from './usePopover';

export interface NavRailProps {
  view: MainView;
  dark: boolean;
  version: string;
  onView(v: MainView): void;
  onHotkeys(): void;
  onTheme(): void;
  onSettings(): void;
}

function RailButton(p: { title: string; icon: IconNode; on?: boolean; onClick(): void }) {
  return (
    <button
      type="button"
      className={p.on ? 'qvu-rail-btn on' : 'qvu-rail-btn'}
      title={p.title}
      aria-label={p.title}
      aria-current={p.on ? 'page' : undefined}
      onClick={p.onClick}
    >
      <Icon node={p.icon} size={18} />
    </button>
  );
}

export function NavRail({ view, dark, version, onView, onHotkeys, onTheme, onSettings }: NavRailProps) {
  const more = usePopover();
  const r = more.anchor.current?.getBoundingClientRect();
  return (
    <nav className="qvu-navrail" aria-label="一级导航">
      <div className="qvu-rail-group">
        <RailButton title="首页（画布库）" icon={House} on={view === 'home'} onClick={() => onView('home')} />
        <RailButton
          title="列表（画布工作区）"
          icon={LayoutGrid}
          on={view === 'canvas'}
          onClick={() => onView('canvas')}
        />
        <RailButton title="插件" icon={Puzzle} on={view === 'plugins'} onClick={() => onView('plugins')} />
      </div>
      <div className="qvu-rail-group">
        <RailButton title="快捷键" icon={Keyboard} onClick={onHotkeys} />
        <RailButton title="切换主题" icon={dark ? Sun : Moon} onClick={onTheme} />
        <RailButton title="设置" icon={Settings} onClick={onSettings} />
        <button
          type="button"
          className={more.open ? 'qvu-rail-btn on' : 'qvu-rail-btn'}
          title="更多"
          aria-label="更多"
          ref={more.anchor}
          onClick={more.toggle}
        >
          <Icon node={Ellipsis} size={18} />
        </button>
      </div>
      {more.open && r ? (
        <div
          className="qvu-popmenu qvu-rail-menu"
          role="menu"
          ref={more.menu}
          style={{ left: r.right + 6, bottom: window.innerHeight - r.bottom }}
        >
          <div className="qvu-popmenu-note">版本 {version || '未知'}</div>
        </div>
      ) : null}
    </nav>
  );
}
