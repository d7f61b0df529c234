/** The bar over the canvas: dock buttons, the board title (double click renames), and the status items. */
import { PanelLeft, PanelRight } from 'lucide';
import { useRef, useState } from 'react';
import { Icon } from '../canvas/Icon';
import { UNTITLED } from './tabs';
import { useCounts, usePageMemory, useZoom } from './useCanvasStatus';

const toggleDock = (side: 'left' | 'right') =>
  window.dispatchEvent(new CustomEvent('qvu:dock-toggle', { detail: { side } }));

export function CanvasTopBar({ name, onRename }: { name: string; onRename(name: string): void }) {
  const [editing, setEditing] = useState(false);
  const done = useRef(false);
  const { nodes, edges } = useCounts();
  const zoom = useZoom();
  const mem = usePageMemory();
  const finish = (text: string | null) => {
    if (done.current) return;
    done.current = true;
    setEditing(false);
    if (text === null) return;
    const next = text.trim() || UNTITLED;
    if (next !== name) onRename(next);
  };
  return (
    <div className="qvu-canvas-topbar">
      <button type="button" className="qvu-icon-btn" title="显示 / 隐藏左栏" onClick={() => toggleDock('left')}>
        <Icon node={PanelLeft} />
      </button>
      {editing ? (
        <input
          className="qvu-topbar-title-input"
          aria-label="画布名称"
          defaultValue={name}
          autoFocus
          onFocus={(e) => e.currentTarget.select()}
          onBlur={(e) => finish(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') e.currentTarget.blur();
            else if (e.key === 'Escape') {
              e.stopPropagation();
              finish(null);
            }
          }}
        />
      ) : (
        <span
          className="qvu-topbar-title"
          title="双击重命名画布"
          onDoubleClick={() => {
            done.current = false;
            setEditing(true);
          }}
        >
          {name || UNTITLED}
        </span>
      )}
      <span className="qvu-topbar-status">
        <span className="qvu-status-item" data-testid="qvu-zoom">
          缩放 {Math.round(zoom * 100)}%
        </span>
        <span className="qvu-status-item" data-testid="qvu-counts">
          {nodes} 节点 / {edges} 连线
        </span>
        {mem ? (
          <span className="qvu-status-item" data-testid="qvu-page-memory">
            内存 {mem.used}/{mem.limit}MB {mem.pct}%
          </span>
        ) : null}
      </span>
      <span className="qvu-topbar-save" aria-hidden="true" />
      <button type="button" className="qvu-icon-btn" title="显示 / 隐藏右栏" onClick={() => toggleDock('right')}>
        <Icon node={PanelRight} />
      </button>
    </div>
  );
}
