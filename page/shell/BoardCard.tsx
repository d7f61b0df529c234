/** One board in the library: a sketch of its cards, its name (renamed in place) and its actions. */
import { FolderOpen, Pencil, RotateCcw, Star, Tag, Trash2 } from 'lucide';
import { memo, useMemo, useRef, useState } from 'react';
import { Icon } from '../canvas/Icon';
import { nodeRect } from '../canvas/geometry';
import type { Board } from '../document/model';
import type { LibraryActions } from './libraryActions';
import { UNTITLED } from './tabs';
import { usePopover } from './usePopover';

function Sketch({ nodes }: { nodes: Board['nodes'] }) {
  // The cards at their kinds' sizes; a sketch, so a few hundred are enough.
  const rects = useMemo(() => nodes.slice(0, 400).map((n) => ({ id: n.id, ...nodeRect(n) })), [nodes]);
  if (!rects.length) return <span className="qvu-board-empty">空白画布</span>;
  const x0 = Math.min(...rects.map((r) => r.x));
  const y0 = Math.min(...rects.map((r) => r.y));
  const x1 = Math.max(...rects.map((r) => r.x + r.w));
  const y1 = Math.max(...rects.map((r) => r.y + r.h));
  const pad = Math.max(x1 - x0, y1 - y0) * 0.06;
  return (
    <svg
      viewBox={`${x0 - pad} ${y0 - pad} ${x1 - x0 + 2 * pad} ${y1 - y0 + 2 * pad}`}
      preserveAspectRatio="xMidYMid meet"
      aria-hidden="true"
    >
      {rects.map((r) => (
        <rect key={r.id} x={r.x} y={r.y} width={r.w} height={r.h} rx={12} />
      ))}
    </svg>
  );
}

export interface BoardCardProps {
  board: Board;
  active: boolean;
  categories: readonly string[];
  actions: LibraryActions;
  onOpen(id: string): void;
}

export const BoardCard = memo(function BoardCard({ board, active, categories, actions, onOpen }: BoardCardProps) {
  const [renaming, setRenaming] = useState(false);
  const done = useRef(false);
  const cat = usePopover();
  const name = board.name || UNTITLED;
  const finish = (text: string | null) => {
    if (done.current) return;
    done.current = true;
    setRenaming(false);
    const next = text?.trim();
    if (text !== null && next !== name) void actions.rename(board.id, next || UNTITLED);
  };
  const startRename = () => {
    done.current = false;
    setRenaming(true);
  };
  const open = () => {
    if (!board.deleted && !board.damaged) onOpen(board.id);
  };
  const r = cat.anchor.current?.getBoundingClientRect();
  return (
    <div
      className={['qvu-board-card', active ? 'on' : '', board.deleted ? 'is-deleted' : ''].join(' ').trim()}
      data-board-id={board.id}
    >
      <div className="qvu-board-sketch" onClick={open} title={board.deleted ? '' : '打开画布'}>
        <Sketch nodes={board.nodes} />
      </div>
      <div className="qvu-board-info">
        {renaming ? (
          <input
            className="qvu-board-name-input"
            aria-label="画布名称"
            defaultValue={name}
            autoFocus
            onFocus={(e) => e.currentTarget.select()}
            onBlur={(e) => finish(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') e.currentTarget.blur();
              else if (e.key === 'Escape') finish(null);
            }}
          />
        ) : (
          <span className="qvu-board-name" title={name} onDoubleClick={board.deleted ? undefined : startRename}>
            {name}
          </span>
        )}
        <span className="qvu-board-meta">
          {board.nodes.length} 节点{board.category ? ` · ${board.category}` : ''}
        </span>
      </div>
      <div className="qvu-board-actions">
        {board.deleted ? (
          <>
            <button type="button" className="qvu-icon-btn" title="恢复" onClick={() => void actions.restore(board.id)}>
              <Icon node={RotateCcw} size={15} />
            </button>
            <button
              type="button"
              className="qvu-icon-btn"
              title="彻底删除"
              onClick={() => void actions.purge(board.id)}
            >
              <Icon node={Trash2} size={15} />
            </button>
          </>
        ) : (
          <>
            <button type="button" className="qvu-icon-btn" title="打开" onClick={open}>
              <Icon node={FolderOpen} size={15} />
            </button>
            <button
              type="button"
              className={board.starred ? 'qvu-icon-btn qvu-starred' : 'qvu-icon-btn'}
              title={board.starred ? '取消星标' : '星标'}
              aria-pressed={!!board.starred}
              onClick={() => void actions.toggleStar(board.id)}
            >
              <Icon node={Star} size={15} />
            </button>
            <button type="button" className="qvu-icon-btn" title="重命名" onClick={startRename}>
              <Icon node={Pencil} size={15} />
            </button>
            <button type="button" className="qvu-icon-btn" title="分类" ref={cat.anchor} onClick={cat.toggle}>
              <Icon node={Tag} size={15} />
            </button>
            <button
              type="button"
              className="qvu-icon-btn"
              title="移到回收站"
              onClick={() => void actions.trash(board.id)}
            >
              <Icon node={Trash2} size={15} />
            </button>
          </>
        )}
      </div>
      {cat.open && r ? (
        <div className="qvu-popmenu" role="menu" ref={cat.menu} style={{ top: r.bottom + 4, left: r.left }}>
          {['', ...categories].map((c) => (
            <button
              key={c || '-'}
              type="button"
              role="menuitemradio"
              aria-checked={(board.category ?? '') === c}
              className={(board.category ?? '') === c ? 'qvu-popmenu-item on' : 'qvu-popmenu-item'}
              onClick={() => {
                cat.close();
                void actions.setCategory(board.id, c);
              }}
            >
              {c || '未分类'}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
});
