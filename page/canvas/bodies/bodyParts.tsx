/** Pieces the text bodies share: the inheritance bar, reference thumbnails and separator choices. */
import { useSyncExternalStore } from 'react';
import type { CanvasNode } from '../../document/model';
import { imagePage } from '../../images/page';
import { canvasActions } from '../actions';

/** A node's own title when it has one. */
export const ownTitle = (n: CanvasNode | null | undefined): string =>
  typeof n?.data?.title === 'string' ? n.data.title.trim() : '';

export const clip = (s: string, n: number): string => (s.length > n ? s.slice(0, n) + '…' : s);

/** The picture an image node shows: its local reference, else its data, else its address; null without one. */
export function pictureOf(n: CanvasNode): unknown {
  const d = n.data ?? {};
  for (const v of [d.localRef, d.data, d.url]) {
    if (typeof v === 'string' ? v.trim() !== '' : v && typeof v === 'object') return v;
  }
  return null;
}

const noop = () => () => {};

/** A displayable address for an image value: stored references load in the background and redraw when ready. */
export function useImageSrc(value: unknown): string {
  const display = typeof window === 'undefined' ? null : imagePage().display;
  useSyncExternalStore(display ? display.subscribe : noop, display ? display.version : () => 0);
  if (!value) return '';
  if (typeof value === 'string') return value;
  if (!display) return '';
  const r = display.resolve(value);
  if (r === '') display.ensure(value);
  return typeof r === 'string' ? r : '';
}

export interface InheritInfo {
  hasUpstream: boolean;
  own: boolean;
  sourceTitle: string;
  more: number;
}

/** Where the text comes from: followed from upstream, or fixed on this node (with the way back). */
export function InheritBar({ info, onFollow }: { info: InheritInfo; onFollow: () => void }) {
  if (!info.hasUpstream) return null;
  if (info.own)
    return (
      <div className="qvu-inherit qvu-inherit-own">
        <span
          className="qvu-tag qvu-tag-own"
          title="这段文案是你在本节点上改定的，不再跟随上游；点右侧「恢复跟随」可清空"
        >
          已固定
        </span>
        <span className="qvu-inherit-text">当前用你改的文案</span>
        <button
          type="button"
          className="qvu-mini-btn qvu-inherit-follow"
          title="清空本节点文案，回到跟随上游"
          onClick={onFollow}
        >
          恢复跟随
        </button>
      </div>
    );
  return (
    <div className="qvu-inherit">
      <span
        className="qvu-tag"
        title={'来自 ' + (info.sourceTitle || '上一级节点') + '。直接改字就会固定成本节点自己的文案'}
      >
        继承
      </span>
      <span className="qvu-inherit-text">{'来自 ' + (info.sourceTitle || '上一级')}</span>
      {info.more > 0 ? (
        <span
          className="qvu-inherit-more"
          title="多路上游只取画布上最靠上的那一路；要把几路合并成一段，请用「组合」节点"
        >
          {'另有 ' + info.more + ' 路未用'}
        </span>
      ) : null}
    </div>
  );
}

function RefThumb({ node, index }: { node: CanvasNode; index: number }) {
  const src = useImageSrc(pictureOf(node));
  const label = ownTitle(node) || (typeof node.data.name === 'string' ? node.data.name : '');
  return (
    <button
      type="button"
      className="qvu-ref-thumb"
      title={(label ? label + ' · ' : '') + '单击预览'}
      onClick={() => canvasActions().openImagePreview(node.id)}
    >
      {src ? <img src={src} alt="" draggable={false} loading="lazy" decoding="async" /> : null}
      <span className="qvu-ref-num">{index + 1}</span>
    </button>
  );
}

/** The reference images a node passes on, numbered from 1; an empty image node shows a warning marker. */
export function RefThumbs({ refs }: { refs: readonly CanvasNode[] }) {
  if (!refs.length) return null;
  return (
    <div className="qvu-ref-thumbs">
      {refs.map((r, i) =>
        pictureOf(r) ? (
          <RefThumb key={r.id} node={r} index={i} />
        ) : (
          <span key={r.id} className="qvu-ref-thumb qvu-ref-empty" title="参考图为空：请在图片节点上传图片">
            ⚠<span className="qvu-ref-num">{i + 1}</span>
          </span>
        ),
      )}
    </div>
  );
}

export const SEP_CHOICES: readonly (readonly [string, string])[] = [
  ['\n', '换行'],
  [' ', '空格'],
  [', ', '逗号'],
  ['、', '顿号'],
  [' - ', '连字符'],
];

export function Choice({
  value,
  choices,
  title,
  onPick,
  className,
}: {
  value: string;
  choices: readonly (readonly [string, string])[];
  title?: string;
  onPick: (v: string) => void;
  className?: string;
}) {
  return (
    <select
      className={'qvu-field qvu-select' + (className ? ' ' + className : '')}
      value={value}
      title={title}
      onChange={(e) => onPick(e.target.value)}
    >
      {choices.map(([v, label]) => (
        <option key={label} value={v}>
          {label}
        </option>
      ))}
    </select>
  );
}
