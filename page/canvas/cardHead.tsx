/** The title bar's kind icon and buttons (replace and paste for image nodes, duplicate and delete for all). */
import {
  CircleDot,
  Combine,
  FileText,
  FileType,
  Image,
  Layers,
  Presentation,
  Puzzle,
  SlidersHorizontal,
  Sparkles,
  Split,
  type IconNode,
} from 'lucide';
import { useRef, type ReactNode } from 'react';
import { isPluginTypeId } from '../document/kinds';
import type { CanvasNode } from '../document/model';
import { canvasActions } from './actions';
import { Icon } from './Icon';

const KIND_ICONS: Readonly<Record<string, IconNode>> = {
  prompt: FileText,
  ref: Image,
  gen: SlidersHorizontal,
  out: Presentation,
  llm: Sparkles,
  textout: FileType,
  combine: Combine,
  batch: Split,
  relay: CircleDot,
  layer: Layers,
  plugin: Puzzle,
};

export function KindIcon({ type }: { type: string }) {
  const icon = KIND_ICONS[type] ?? (isPluginTypeId(type) ? Puzzle : null);
  return <span className="qvu-node-icon">{icon ? <Icon node={icon} size={12} /> : null}</span>;
}

function HeadButton({ title, onClick, children }: { title?: string; onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" className="qvu-head-btn" title={title} onClick={onClick}>
      {children}
    </button>
  );
}

export function CardHeadButtons({ node }: { node: CanvasNode }) {
  const file = useRef<HTMLInputElement | null>(null);
  return (
    // Presses on the buttons are theirs: the title bar would start a drag.
    <span
      className="qvu-head-btns"
      onPointerDown={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
    >
      {node.type === 'ref' ? (
        <>
          <input
            ref={file}
            type="file"
            accept="image/*"
            hidden
            onChange={(e) => {
              const f = e.currentTarget.files?.[0];
              e.currentTarget.value = '';
              if (f) void canvasActions().replaceRefPicture(node.id, f);
            }}
          />
          <HeadButton title="选择图片替换当前参考图" onClick={() => file.current?.click()}>
            替换
          </HeadButton>
          <HeadButton title="粘贴剪贴板中的图片到本节点" onClick={() => canvasActions().pasteIntoRef(node.id)}>
            粘贴
          </HeadButton>
        </>
      ) : null}
      <HeadButton title="复制节点（Ctrl/Cmd+D）" onClick={() => canvasActions().duplicateNodes([node.id])}>
        复制
      </HeadButton>
      <HeadButton title="删除节点" onClick={() => canvasActions().deleteNodes([node.id])}>
        删除
      </HeadButton>
    </span>
  );
}
