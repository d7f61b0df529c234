/** The actions right of the tabs: the theme button and the board menu. */
import { Ellipsis, KeyRound, Moon, Sun } from 'lucide';
import { Icon } from '../canvas/Icon';
import { usePopover } from './usePopover';

export interface BoardMenuItem {
  label: string;
  run(): void;
  disabled?: boolean;
}

export function TopActions({
  dark,
  onTheme,
  onSettings,
  items,
}: {
  dark: boolean;
  onTheme(): void;
  onSettings(): void;
  items: BoardMenuItem[];
}) {
  const pop = usePopover();
  const r = pop.anchor.current?.getBoundingClientRect();
  return (
    <div className="qvu-top-actions">
      <button type="button" className="qvu-icon-btn" title="切换主题样式" onClick={onTheme}>
        <Icon node={dark ? Sun : Moon} />
      </button>
      <button
        type="button"
        className="qvu-icon-btn"
        title="服务与 Key 设置"
        aria-label="服务与 Key 设置"
        onClick={onSettings}
      >
        <Icon node={KeyRound} />
      </button>
      <button
        type="button"
        className={pop.open ? 'qvu-icon-btn on' : 'qvu-icon-btn'}
        title="更多操作"
        ref={pop.anchor}
        onClick={pop.toggle}
      >
        <Icon node={Ellipsis} />
      </button>
      {pop.open && r ? (
        <div
          className="qvu-popmenu qvu-board-menu"
          role="menu"
          ref={pop.menu}
          style={{ top: r.bottom + 4, left: r.right - 210, width: 210 }}
        >
          {items.map((it) => (
            <button
              key={it.label}
              type="button"
              role="menuitem"
              className="qvu-popmenu-item"
              disabled={it.disabled}
              onClick={() => {
                pop.close();
                it.run();
              }}
            >
              {it.label}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}
