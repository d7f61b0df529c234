/** The strip of open boards: a tab per live board, its close button, and "+" for a new board. */
import { Plus, X } from 'lucide';
import type { ReactNode } from 'react';
import { Icon } from '../canvas/Icon';
import { RUN_DOT, tabTitle, type RunMark } from './tabs';

export interface TabsProps {
  tabs: readonly { id: string; name: string }[];
  activeId: string;
  /** The board's run state for its dot; none until runs exist. */
  runMark?: (id: string) => RunMark;
  onOpen(id: string): void;
  onClose(id: string): void;
  onNew(): void;
  actions?: ReactNode;
}

export function WorkspaceTabs({ tabs, activeId, runMark, onOpen, onClose, onNew, actions }: TabsProps) {
  return (
    <div className="qvu-tabs" role="tablist" aria-label="画布标签">
      <span className="qvu-tabs-logo" title="Miravel" aria-hidden="true" />
      {tabs.map((t) => {
        const mark = runMark?.(t.id) ?? 'idle';
        const on = t.id === activeId;
        return (
          <div
            key={t.id}
            className={on ? 'qvu-tab on' : 'qvu-tab'}
            role="tab"
            aria-selected={on}
            data-board-id={t.id}
            title={tabTitle(t.name, mark)}
            tabIndex={0}
            onKeyDown={(e) => {
              if (e.target === e.currentTarget && (e.key === 'Enter' || e.key === ' ')) {
                e.preventDefault();
                e.stopPropagation();
                onOpen(t.id);
              }
            }}
            onPointerDown={(e) => {
              if (e.button === 0 && !(e.target as Element).closest('.qvu-tab-close')) onOpen(t.id);
            }}
            onAuxClick={(e) => {
              if (e.button === 1) onClose(t.id);
            }}
          >
            {mark !== 'idle' ? <i className={RUN_DOT[mark]} aria-hidden="true" /> : null}
            <span className="qvu-tab-name">{t.name}</span>
            <button type="button" className="qvu-tab-close" title="关闭标签" onClick={() => onClose(t.id)}>
              <Icon node={X} size={12} />
            </button>
          </div>
        );
      })}
      <button type="button" className="qvu-tab-new" title="新建画布" onClick={onNew}>
        <Icon node={Plus} size={14} />
      </button>
      <span className="qvu-tabs-fill" />
      {actions}
    </div>
  );
}
