/** The reference picture body: the picture (or the box to import one), the upload button and the address field. */
import { useEffect, useRef, useState } from 'react';
import { notice } from '../actions';
import type { NodeBodyProps } from './types';
import { chooseRefPicture, fitRefNode, PICTURE_MSG, refPictureOf, setRefAddress, useDisplaySrc } from './pictures';

export const REF_TEXT = Object.freeze({
  picTip: '双击放大 · 单击可拖动',
  failed: '图片源已失效',
  reimport: '双击重新导入',
  urlTag: 'URL 图片',
  empty: '点击上传参考图',
  emptyTip: '单击选中 · 双击上传图片',
  upload: '上传图库',
  uploading: '正在上传…',
  uploadTip: '上传到图库：把这张图传到图库并填入链接',
  address: '输入图片 URL（回车使用）',
});

/** The picture each node was last fitted to (a short mark, not the picture: data URLs are large). */
const FITTED = new Map<string, string>();
const pictureMark = (v: unknown): string =>
  typeof v === 'string' ? v.length + ':' + v.slice(0, 80) + v.slice(-80) : (JSON.stringify(v) ?? '');

/** The picture: the display address first, then once the raw source, then the failure box. */
function RefPicture({ nodeId, value, fromUrl }: { nodeId: string; value: unknown; fromUrl: boolean }) {
  const shown = useDisplaySrc(value);
  const raw = typeof value === 'string' ? value.trim() : '';
  const [attempt, setAttempt] = useState(0);
  const fitted = useRef('');
  useEffect(() => setAttempt(0), [shown.src, raw]);
  const candidates = [shown.src, raw].filter((s, i, a) => s && a.indexOf(s) === i);
  const src = candidates[attempt] ?? '';
  const failed = shown.failed || (attempt >= candidates.length && candidates.length > 0);
  if (failed)
    return (
      <div
        className="qvu-ref-box qvu-ref-failed"
        title={REF_TEXT.reimport}
        onDoubleClick={(e) => {
          e.stopPropagation();
          chooseRefPicture(nodeId);
        }}
      >
        <span className="qvu-ref-box-main">{REF_TEXT.failed}</span>
        <span className="qvu-ref-box-sub">{REF_TEXT.reimport}</span>
      </div>
    );
  return (
    <div className="qvu-ref-pic">
      {src ? (
        <img
          key={src}
          src={src}
          alt=""
          title={REF_TEXT.picTip}
          draggable={false}
          decoding="async"
          onLoad={(e) => {
            const img = e.currentTarget;
            if (fitted.current === src) return;
            fitted.current = src;
            // Once per node and picture: a card mounted again (or an undone fit) is left as it is.
            const mark = pictureMark(value);
            if (FITTED.get(nodeId) === mark) return;
            FITTED.set(nodeId, mark);
            fitRefNode(nodeId, img.naturalWidth, img.naturalHeight);
          }}
          onError={() => setAttempt((a) => a + 1)}
        />
      ) : (
        <div className="qvu-ref-loading" />
      )}
      {fromUrl ? <span className="qvu-ref-tag">{REF_TEXT.urlTag}</span> : null}
    </div>
  );
}

function AddressField({ nodeId }: { nodeId: string }) {
  const [text, setText] = useState('');
  return (
    <input
      className="qvu-img-url"
      type="url"
      spellCheck={false}
      placeholder={REF_TEXT.address}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key !== 'Enter' || e.nativeEvent.isComposing) return;
        e.preventDefault();
        if (!text.trim()) return;
        const refusal = setRefAddress(nodeId, text);
        if (refusal) notice('err', refusal);
        else setText('');
      }}
    />
  );
}

export function RefBody({ node }: NodeBodyProps) {
  const pic = refPictureOf(node);
  const [uploading, setUploading] = useState(false);
  const upload = async () => {
    setUploading(true);
    try {
      // The image host transfer is not part of this build yet: say so rather than pretend.
      await Promise.resolve();
      notice('err', PICTURE_MSG.uploadFailed + PICTURE_MSG.uploadMissing);
    } finally {
      setUploading(false);
    }
  };
  return (
    <div className="qvu-node-body qvu-ref-body">
      {pic ? (
        <RefPicture nodeId={node.id} value={pic.value} fromUrl={pic.fromUrl} />
      ) : (
        <div
          className="qvu-ref-box qvu-ref-empty"
          title={REF_TEXT.emptyTip}
          onDoubleClick={(e) => {
            e.stopPropagation();
            chooseRefPicture(node.id);
          }}
        >
          <span className="qvu-ref-plus" aria-hidden="true">
            +
          </span>
          <span className="qvu-ref-box-main">{REF_TEXT.empty}</span>
        </div>
      )}
      <div className="qvu-ref-bar">
        <button
          type="button"
          className="qvu-ref-upload"
          title={REF_TEXT.uploadTip}
          disabled={!pic || uploading}
          onClick={() => void upload()}
        >
          {uploading ? REF_TEXT.uploading : REF_TEXT.upload}
        </button>
        <AddressField nodeId={node.id} />
      </div>
    </div>
  );
}

// The picture body reads nothing but its own node: other nodes' edits never redraw it.
const NOTHING: readonly unknown[] = Object.freeze([]);
RefBody.derive = () => NOTHING;
