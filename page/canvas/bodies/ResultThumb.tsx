/**
 * The pictures of a configuration card: a result thumbnail with its hover
 * buttons (onto the canvas as an image node, the address as text), and a bar
 * that puts copy and download buttons over any picture. Presses on them stay
 * off the canvas, so they never start a drag or a marquee.
 */
import { CopyPlus } from 'lucide';
import { createElement, type PointerEvent as RPointerEvent, type ReactNode } from 'react';
import { copyText } from '../../clipboard/system';
import { downloadSrc } from '../../gallery/page';
import { notice } from '../actions';
import { Icon } from '../Icon';
import { workbench } from '../workbench/page';

const stop = (e: RPointerEvent | { stopPropagation(): void }) => e.stopPropagation();

/** Puts a picture onto the shown board as an image node. */
export async function insertAsImageNode(url: string): Promise<void> {
  try {
    await workbench().addRefFromUrl(url);
  } catch (e) {
    notice('err', '插入失败：' + (e instanceof Error ? e.message : String(e)));
  }
}

async function copyLink(url: string): Promise<void> {
  if (await copyText(url)) notice('ok', '已复制图片链接');
  else notice('err', '复制失败');
}

/** Where a double click goes when the card gives no viewer of its own. */
function previewEvent(url: string): void {
  window.dispatchEvent(new CustomEvent('qvu:preview', { detail: { url } }));
}

export interface ResultImgProps {
  /** The picture's address (http(s), data: or blob:). */
  url: string;
  alt?: string;
  /** Double click; a `qvu:preview` window event by default. */
  onPreview?: (url: string) => void;
  /** The copy button's icon; drawn from the icon set when absent (no installed font has a glyph for it). */
  copyIcon?: string;
  /** Replaces the insertion as an image node. */
  onInsert?: (url: string) => void;
}

export function ResultImg({ url, alt = '', onPreview, copyIcon, onInsert }: ResultImgProps) {
  return (
    <div className="qvu-result-img" onPointerDown={stop}>
      <img
        src={url}
        alt={alt}
        loading="lazy"
        decoding="async"
        draggable={false}
        title="双击放大"
        onDoubleClick={(e) => {
          e.stopPropagation();
          (onPreview ?? previewEvent)(url);
        }}
      />
      <div className="qvu-result-img-actions">
        <button
          type="button"
          className="qvu-result-btn"
          title="复制为参考图节点"
          onClick={(e) => {
            e.stopPropagation();
            if (onInsert) onInsert(url);
            else void insertAsImageNode(url);
          }}
        >
          {copyIcon ?? <Icon node={CopyPlus} size={12} />} 复制到画布
        </button>
        <button
          type="button"
          className="qvu-result-btn"
          title="复制图片链接"
          onClick={(e) => {
            e.stopPropagation();
            void copyLink(url);
          }}
        >
          🔗 链接
        </button>
      </div>
    </div>
  );
}

export interface ResultDownloadOverlayProps {
  /** The picture to download (any source `fetch` reads). */
  src: string;
  /** The file name; its extension follows the bytes. */
  name?: string;
  children?: ReactNode;
  /** Shows the copy button; called on press. */
  onCopy?: () => void;
  copyLabel?: string;
  downloadLabel?: string;
  /** Replaces the download of `src`. */
  onDownload?: () => void;
}

export function ResultDownloadOverlay({
  src,
  name = 'image.png',
  children,
  onCopy,
  copyLabel = '复制',
  downloadLabel = '下载',
  onDownload,
}: ResultDownloadOverlayProps) {
  const download = () => {
    if (onDownload) return onDownload();
    downloadSrc(src, name).catch((e) => notice('err', '下载失败：' + (e instanceof Error ? e.message : String(e))));
  };
  return (
    <div className="qvu-result-dl">
      {children}
      <div className="qvu-result-dl-bar" onPointerDown={stop} onMouseDown={stop}>
        {onCopy ? (
          <button
            type="button"
            className="qvu-result-btn"
            title="插入为参考图节点"
            onClick={(e) => {
              e.stopPropagation();
              onCopy();
            }}
          >
            {copyLabel}
          </button>
        ) : null}
        <button
          type="button"
          className="qvu-result-btn"
          title="下载原图"
          onClick={(e) => {
            e.stopPropagation();
            download();
          }}
        >
          {downloadLabel}
        </button>
      </div>
    </div>
  );
}

export const QVUResultImg = Object.freeze({
  Component: ResultImg,
  insertAsImageNode,
  h: (p: ResultImgProps) => createElement(ResultImg, p),
});
export const QVUResultDownloadOverlay = Object.freeze({
  Component: ResultDownloadOverlay,
  h: (p: ResultDownloadOverlayProps) => createElement(ResultDownloadOverlay, p),
});
