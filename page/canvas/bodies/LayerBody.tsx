/**
 * The layer node's body: service and model, the layer list with names and
 * optional regions, templates, the tier with its estimate, the instruction
 * sent, the connected picture, the run button and the layers returned.
 */
import { useState, type ReactElement } from 'react';
import type { ConfigRecord } from '../../generation/config';
import { BUILTIN_LAYER_MODEL, isObj, str } from '../../generation/configShape';
import {
  BOX_FORMAT_ERROR,
  buildLayerPrompt,
  isBuiltinLayerModel,
  LAYER_PREFIX,
  LAYER_PREFIX_TIP,
  LAYER_PRICES,
  LAYER_TEMPLATES,
  LAYER_TIER_HINTS,
  layerEstimate,
  layerFileName,
  layerRowsOf,
  layerSizeParam,
  parseLayerBox,
  type LayerRow,
} from '../../generation/layers';
import { cachedGenerationTasks, nodePreviewRefsV2 } from '../../generation/tasks';
import { refArgsOf } from '../../generation/taskGraph';
import { upstreamOf } from '../../document/graphIndex';
import type { CanvasEdge, CanvasNode, NodeData } from '../../document/model';
import { uid } from '../../document/uid';
import { canvasActions, notice } from '../actions';
import { IDLE_RUN, type RunSnapshot } from '../runState';
import { SettingsRow } from './genConfig';
import type { NodeBodyProps } from './types';
import { updateNodeData } from './update';

export const LAYER_MODEL_WARNING =
  '当前分层模型不是内置的 ' + BUILTIN_LAYER_MODEL + '：分层参数与计费方式未经实测，请自行验证';

/** The pictures the layer node would send: connected images, and those feeding its other sources. */
export function layerImageCount(node: CanvasNode, nodes: readonly CanvasNode[], edges: readonly CanvasEdge[]): number {
  const byId = new Map(nodes.map((n) => [n.id, n] as const));
  const seen = new Set<string>();
  for (const e of edges) {
    if (e.to !== node.id) continue;
    const src = byId.get(e.from);
    if (!src || src.data?.enabled === false) continue;
    // Only pictures a request can carry count (a value, or a stored local file).
    const pics = src.type === 'ref' ? [src] : previewRefs(src, nodes, edges);
    for (const r of pics) if (refArgsOf(r)) seen.add(r.id);
  }
  return seen.size;
}

function previewRefs(src: CanvasNode, nodes: readonly CanvasNode[], edges: readonly CanvasEdge[]): CanvasNode[] {
  try {
    return nodePreviewRefsV2(src, nodes, edges);
  } catch {
    return [];
  }
}

function connectedText(node: CanvasNode, nodes: readonly CanvasNode[], edges: readonly CanvasEdge[]): string {
  try {
    return str(cachedGenerationTasks(node, nodes, edges)[0]?.text).trim();
  } catch {
    return '';
  }
}

/** A text field that stores on blur or Enter; the region field may refuse its text. */
function CommitField({
  value,
  placeholder,
  title,
  className,
  onCommit,
}: {
  value: string;
  placeholder: string;
  title?: string;
  className: string;
  /** False keeps the typed text (it was refused). */
  onCommit(text: string): boolean;
}): ReactElement {
  const [draft, setDraft] = useState<string | null>(null);
  const commit = () => {
    if (draft === null) return;
    if (draft === value || onCommit(draft)) setDraft(null);
  };
  return (
    <input
      className={className}
      value={draft ?? value}
      placeholder={placeholder}
      title={title}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') commit();
        else if (e.key === 'Escape') setDraft(null);
      }}
    />
  );
}

const boxText = (b: LayerRow['bbox']): string => (b ? b.join(' ') : '');

interface LayerItem {
  url: string;
  zIndex: number;
  name: string;
  size: string;
  box: number[] | null;
}

function layerItemsOf(result: unknown): { items: LayerItem[]; label: string } | null {
  const entry = Array.isArray(result) ? result.find(isObj) : null;
  if (!entry) return null;
  const items = (Array.isArray(entry.items) ? entry.items : [])
    .filter((it): it is Record<string, unknown> => isObj(it) && it.ok !== false && typeof it.url === 'string')
    .map((it) => {
      const abs =
        isObj(it.bbox) && Array.isArray(it.bbox.absolute) ? (it.bbox.absolute as unknown[]).map(Number) : null;
      return {
        url: it.url as string,
        zIndex: Number(it.zIndex) || 0,
        name: str(it.name) || str(it.label),
        size: str(it.size),
        box: abs && abs.length === 4 ? abs : null,
      };
    })
    .sort((a, b) => a.zIndex - b.zIndex);
  return { items, label: str(entry.label) };
}

async function download(url: string, name: string): Promise<void> {
  try {
    const r = await fetch(url);
    if (!r.ok) throw new Error('HTTP ' + r.status);
    const href = URL.createObjectURL(await r.blob());
    const a = document.createElement('a');
    a.href = href;
    a.download = layerFileName(name);
    a.click();
    setTimeout(() => URL.revokeObjectURL(href), 10_000);
  } catch (e) {
    notice('err', '下载失败：' + (e instanceof Error ? e.message : String(e)));
  }
}

export function LayerBody({ node, nodes, edges, busy, config }: NodeBodyProps): ReactElement {
  const cfg = (config as ConfigRecord | undefined) ?? null;
  const run = (busy as RunSnapshot | undefined) ?? IDLE_RUN;
  const data = node.data;
  const rows = layerRowsOf(data);
  const model = str(data.model);
  const builtin = isBuiltinLayerModel(model);
  const tier = layerSizeParam(data.sizeParam);
  const patch = (p: NodeData) => updateNodeData(node.id, p);
  const setRows = (next: LayerRow[]) => patch({ layers: next });
  const named = rows.filter((r) => r.name.trim()).length;
  const images = layerImageCount(node, nodes, edges);
  const text = connectedText(node, nodes, edges);
  const prompt = buildLayerPrompt(rows);
  const res = layerItemsOf(data.result);
  const [boxErr, setBoxErr] = useState<Record<string, boolean>>({});
  return (
    <div className="qvu-node-body qvu-layer-body" data-run={run.busy ? 'busy' : undefined}>
      <SettingsRow cfg={cfg} data={data} layer onPatch={patch} />
      {model && !builtin ? <div className="qvu-layer-warn">{LAYER_MODEL_WARNING}</div> : null}
      <div className="qvu-layer-prefix" title={LAYER_PREFIX_TIP}>
        <span className="qvu-layer-tag">固定前缀</span>
        {LAYER_PREFIX}
      </div>
      <div className="qvu-layer-rows">
        {rows.length ? (
          rows.map((r, i) => (
            <div key={r.id} className="qvu-layer-row" data-layer-id={r.id}>
              <span className="qvu-layer-no">{i + 1}</span>
              <CommitField
                className="qvu-layer-name"
                value={r.name}
                placeholder="图层名称（如 文字标题层）"
                title="图层名会原样出现在返回结果的 name 字段里"
                onCommit={(name) => {
                  setRows(rows.map((x) => (x.id === r.id ? { ...x, name } : x)));
                  return true;
                }}
              />
              <CommitField
                className={'qvu-layer-box' + (boxErr[r.id] ? ' qvu-bad' : '')}
                value={boxText(r.bbox)}
                placeholder="区域(可选) x1 y1 x2 y2"
                onCommit={(t) => {
                  const box = parseLayerBox(t);
                  if (box === undefined) {
                    setBoxErr({ ...boxErr, [r.id]: true });
                    notice('err', BOX_FORMAT_ERROR);
                    return false;
                  }
                  setBoxErr({ ...boxErr, [r.id]: false });
                  setRows(rows.map((x) => (x.id === r.id ? { ...x, bbox: box } : x)));
                  return true;
                }}
              />
              <button
                type="button"
                className="qvu-layer-del"
                title="删除该层"
                onClick={() => setRows(rows.filter((x) => x.id !== r.id))}
              >
                ×
              </button>
              {boxErr[r.id] ? <div className="qvu-layer-err">{BOX_FORMAT_ERROR}</div> : null}
            </div>
          ))
        ) : (
          <div className="qvu-layer-empty">请至少填写一层</div>
        )}
      </div>
      <div className="qvu-layer-tools">
        <button
          type="button"
          className="qvu-chip"
          onClick={() => setRows([...rows, { id: uid('L'), name: '', bbox: null }])}
        >
          + 加一层
        </button>
        <span className="qvu-layer-sep" />
        {LAYER_TEMPLATES.map((t) => (
          <button
            key={t.label}
            type="button"
            className="qvu-chip"
            title={t.tip}
            onClick={() => setRows(t.names.map((name) => ({ id: uid('L'), name, bbox: null })))}
          >
            {t.label}
          </button>
        ))}
      </div>
      <div className="qvu-layer-tiers">
        {(['1K', '2K'] as const).map((k) => (
          <button
            key={k}
            type="button"
            className={'qvu-chip' + (tier === k ? ' qvu-on' : '')}
            title={LAYER_TIER_HINTS[k] + (builtin ? '' : '（该档位单价未经实测）')}
            onClick={() => patch({ sizeParam: k })}
          >
            {k}
            {builtin ? <span className="qvu-chip-price">{' ¥' + LAYER_PRICES[k].toFixed(2)}</span> : null}
          </button>
        ))}
        <span className="qvu-layer-estimate">{layerEstimate(rows, tier, model)}</span>
      </div>
      <div className="qvu-layer-prompt" title={text || prompt}>
        {text ? '提示词来自已连接的文本节点，已覆盖清单：' + text : prompt || '（无分层说明）'}
      </div>
      <div className={'qvu-layer-conn' + (images === 1 ? '' : ' qvu-layer-warn')}>
        {images === 0
          ? '请连接「图片」节点：分层需要 1 张图'
          : images > 1
            ? '已连接 ' + images + ' 张图，分层只使用第 1 张（多传会额外计费且对分层无意义）'
            : '已连接 1 张图'}
      </div>
      <div className="qvu-layer-run">
        <button
          type="button"
          className="qvu-btn-primary"
          title="运行分层（按返回张数计费）"
          disabled={run.busy || !named || !images}
          onClick={() => void canvasActions().runNode(node.id)}
        >
          {run.busy ? '分层中…' : '运行分层'}
        </button>
        {run.busy ? <span className="qvu-layer-wait">正在等待图层（不会重复提交）…</span> : null}
      </div>
      {res ? (
        <div className="qvu-layer-results">
          <div className="qvu-layer-results-h">
            {res.items.length ? '结果 ' + res.items.length + ' 张（自底层向上）' : res.label || '图层（失败）'}
          </div>
          {res.items.map((it) => (
            <div key={it.url + it.zIndex} className="qvu-layer-item">
              <img src={it.url} alt="" loading="lazy" decoding="async" draggable={false} />
              <div className="qvu-layer-item-text">
                <div className="qvu-layer-item-name">{it.name || 'layer'}</div>
                <div className="qvu-layer-item-meta">
                  {'z=' + it.zIndex + (it.size ? ' · ' + it.size : '') + (it.box ? ' · 区域 ' + it.box.join(',') : '')}
                </div>
              </div>
              <button
                type="button"
                className="qvu-layer-dl"
                title="下载"
                onClick={() => void download(it.url, it.name || 'layer')}
              >
                ↓
              </button>
            </div>
          ))}
        </div>
      ) : null}
    </div>
  );
}

// Its picture count and prompt come from the nodes upstream: an edit elsewhere on the board leaves the card be.
LayerBody.derive = (node: CanvasNode, nodes: readonly CanvasNode[], edges: readonly CanvasEdge[]) => {
  const up = upstreamOf(node.id, nodes, edges);
  return [up.nodes, up.edges];
};
