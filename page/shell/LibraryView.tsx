/** The canvas library (home view): board views and categories at the side, search and the board cards. */
import { Clock, Folder, FolderPlus, Inbox, LayoutGrid, Plus, Search, Star, Trash2 } from 'lucide';
import { useMemo, useState, type ReactNode } from 'react';
import { Icon } from '../canvas/Icon';
import type { IconNode } from 'lucide';
import type { Board } from '../document/model';
import { categories as listCategories, counts, countInCategory, filterView } from '../storage/workspaceList';
import { BoardCard } from './BoardCard';
import type { LibraryActions } from './libraryActions';

export interface LibraryProps {
  boards: readonly Board[];
  activeId: string;
  actions: LibraryActions;
  /** Category names the user added before any board had them. */
  extraCategories: readonly string[];
  onAddCategory(name: string): void;
  onOpen(id: string): void;
  nav: ReactNode;
}

const VIEW_TITLE: Record<string, string> = {
  all: '全部画布',
  recent: '最近使用',
  starred: '星标',
  none: '未分类',
  trash: '回收站',
};

function SideItem(p: { on: boolean; icon: IconNode; label: string; count: number; onClick(): void }) {
  return (
    <button type="button" className={p.on ? 'qvu-side-item on' : 'qvu-side-item'} onClick={p.onClick}>
      <Icon node={p.icon} size={15} />
      <span className="qvu-side-label">{p.label}</span>
      <span className="qvu-side-count">{p.count}</span>
    </button>
  );
}

export function LibraryView({ boards, activeId, actions, extraCategories, onAddCategory, onOpen, nav }: LibraryProps) {
  const [view, setView] = useState('all');
  const [search, setSearch] = useState('');
  const [adding, setAdding] = useState(false);
  const cats = useMemo(() => listCategories(boards, extraCategories), [boards, extraCategories]);
  const n = useMemo(() => counts(boards), [boards]);
  const shown = useMemo(() => filterView(boards, { view, search }), [boards, view, search]);
  const category = view.startsWith('cat:') ? view.slice(4) : '';
  const title = category || VIEW_TITLE[view] || VIEW_TITLE.all;
  return (
    <div className="qvu-home">
      {nav}
      <div className="qvu-home-body">
        <aside className="qvu-home-side" aria-label="画布分类">
          <SideItem
            on={view === 'all'}
            icon={LayoutGrid}
            label="全部画布"
            count={n.recent}
            onClick={() => setView('all')}
          />
          <SideItem
            on={view === 'recent'}
            icon={Clock}
            label="最近使用"
            count={n.recent}
            onClick={() => setView('recent')}
          />
          <SideItem
            on={view === 'starred'}
            icon={Star}
            label="星标"
            count={n.starred}
            onClick={() => setView('starred')}
          />
          <SideItem on={view === 'none'} icon={Inbox} label="未分类" count={n.none} onClick={() => setView('none')} />
          <div className="qvu-side-head">
            <span>分类</span>
            <button type="button" className="qvu-icon-btn" title="新建分类" onClick={() => setAdding(true)}>
              <Icon node={FolderPlus} size={14} />
            </button>
          </div>
          {cats.map((c) => (
            <SideItem
              key={c}
              on={view === `cat:${c}`}
              icon={Folder}
              label={c}
              count={countInCategory(boards, c)}
              onClick={() => setView(`cat:${c}`)}
            />
          ))}
          {adding ? (
            <input
              className="qvu-side-input"
              aria-label="分类名称"
              placeholder="分类名称"
              autoFocus
              onBlur={(e) => {
                setAdding(false);
                const v = e.currentTarget.value.trim();
                if (v) onAddCategory(v);
              }}
              onKeyDown={(e) => {
                if (e.key === 'Enter') e.currentTarget.blur();
                else if (e.key === 'Escape') {
                  e.currentTarget.value = '';
                  e.currentTarget.blur();
                }
              }}
            />
          ) : null}
          <span className="qvu-side-fill" />
          <SideItem
            on={view === 'trash'}
            icon={Trash2}
            label="回收站"
            count={n.trash}
            onClick={() => setView('trash')}
          />
        </aside>
        <section className="qvu-home-main">
          <div className="qvu-home-head">
            <h2>{title}</h2>
            <label className="qvu-search">
              <Icon node={Search} size={15} />
              <input
                type="search"
                placeholder="搜索画布"
                aria-label="搜索画布"
                value={search}
                onChange={(e) => setSearch(e.currentTarget.value)}
              />
            </label>
            {view === 'trash' ? (
              <button type="button" className="qvu-btn" disabled={!n.trash} onClick={() => void actions.emptyTrash()}>
                清空回收站
              </button>
            ) : (
              <button type="button" className="qvu-btn qvu-btn-primary" onClick={() => void actions.create(category)}>
                <Icon node={Plus} size={15} />
                新建画布
              </button>
            )}
          </div>
          {shown.length ? (
            <div className="qvu-board-grid">
              {shown.map((b) => (
                <BoardCard
                  key={b.id}
                  board={b}
                  active={b.id === activeId}
                  categories={cats}
                  actions={actions}
                  onOpen={onOpen}
                />
              ))}
            </div>
          ) : (
            <div className="qvu-home-empty">
              {search.trim() ? '没有名称匹配的画布' : view === 'trash' ? '回收站是空的' : '这里还没有画布'}
            </div>
          )}
        </section>
      </div>
    </div>
  );
}
