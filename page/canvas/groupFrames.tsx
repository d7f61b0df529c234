/**
 * Group frames in the world layer, below the cards. Presses on a frame are the
 * pointer's (they select and move the members); the name is renamed in place.
 */
import { useRef, type ReactElement } from 'react';
import { groupDisplayName } from '../document/board';
import { groupBoxOf, type MeasuredH } from './geometry';
import type { CanvasGroup, CanvasNode } from '../document/model';

const GROUP_DIRS = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];
const NO_SELECTION: ReadonlySet<string> = new Set();

export interface GroupFrameOptions {
  byId: ReadonlyMap<string, CanvasNode>;
  mounted: ReadonlySet<string>;
  measured: MeasuredH;
  selected?: ReadonlySet<string>;
  /** The group whose name field is open. */
  editId?: string | null;
  editName?(groupId: string): void;
  /** The field's text on Enter or blur; null when Escape cancelled it. */
  nameDone?(groupId: string, name: string | null): void;
}

function GroupNameField({ group, done }: { group: CanvasGroup; done: (name: string | null) => void }) {
  // Enter unmounts the field, and the blur that may follow must not count twice.
  const finished = useRef(false);
  const finish = (v: string | null) => {
    if (finished.current) return;
    finished.current = true;
    done(v);
  };
  return (
    <input
      className="qvu-group-name-input"
      autoFocus
      placeholder="节点组名称"
      defaultValue={group.name}
      onFocus={(e) => e.currentTarget.select()}
      onKeyDown={(e) => {
        if (e.key === 'Enter') finish(e.currentTarget.value);
        else if (e.key === 'Escape') finish(null);
      }}
      onBlur={(e) => finish(e.currentTarget.value)}
    />
  );
}

export function groupFrames(groups: readonly CanvasGroup[], o: GroupFrameOptions): ReactElement[] {
  const sel = o.selected ?? NO_SELECTION;
  const out: ReactElement[] = [];
  for (const g of groups) {
    const members = g.memberIds.filter((id) => o.byId.has(id));
    if (members.length < 2 || !members.some((id) => o.mounted.has(id))) continue;
    const box = groupBoxOf(g, o.byId, o.measured);
    if (!box) continue;
    const all = members.every((id) => sel.has(id));
    const editing = o.editId === g.id;
    out.push(
      <div
        key={g.id}
        className={'qvu-group' + (all ? ' qvu-group-sel' : '')}
        data-group-id={g.id}
        style={{ transform: `translate(${box.x}px, ${box.y}px)`, width: box.w, height: box.h }}
      >
        <div className="qvu-group-bar">
          <span className="qvu-group-icon" />
          {editing ? (
            <GroupNameField group={g} done={(name) => o.nameDone?.(g.id, name)} />
          ) : (
            <span className="qvu-group-name" onDoubleClick={() => o.editName?.(g.id)}>
              {groupDisplayName(g)}
            </span>
          )}
          <span className="qvu-group-count">{members.length + ' 节点'}</span>
        </div>
        {GROUP_DIRS.map((d) => (
          <div key={d} className={'qvu-group-handle qvu-gh-' + d} data-dir={d} title="拖动调整节点组外框大小" />
        ))}
      </div>,
    );
  }
  return out;
}
