/**
 * Bodies of plugin kinds: the generic one (title, text, run) and the host for
 * kinds that draw their own body into an element the card hands them.
 */
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { NODE_TYPES, pluginTypeId, type NodeTypeEntry } from '../../document/kinds';
import type { CanvasNode } from '../../document/model';
import { notice } from '../actions';
import { BodyTextArea } from './BodyTextArea';
import { BodyError, errorText } from './guard';
import type { BodyComponent } from './types';

type RenderFn = NonNullable<NodeTypeEntry['render']> & { dispose?: (el: unknown) => unknown };

/** The registry entry a plugin node belongs to: its own kind, or the variant a generic node names. */
export function pluginEntryOf(node: CanvasNode): NodeTypeEntry | null {
  if (node.type !== 'plugin') return NODE_TYPES[node.type] ?? null;
  const variant = typeof node.data.variant === 'string' ? node.data.variant : '';
  if (!variant) return null;
  const byId = NODE_TYPES[pluginTypeId(node.data.pluginId, variant)];
  if (byId) return byId;
  for (const k of Object.keys(NODE_TYPES)) if (NODE_TYPES[k].variant === variant) return NODE_TYPES[k];
  return null;
}

export const PluginBody: BodyComponent = (p) => {
  const entry = pluginEntryOf(p.node);
  const [failure, setFailure] = useState<unknown>(null);
  const [running, setRunning] = useState(false);
  const run = entry?.run as ((...a: unknown[]) => unknown) | undefined;
  const title = entry && (p.node.type !== 'plugin' || entry.id !== 'plugin') ? entry.title : '插件节点（变体未注册）';
  return (
    <div className="qvu-node-body qvu-body-plugin">
      <div className="qvu-body-label">{title}</div>
      <BodyTextArea node={p.node} field="text" editing={p.editing} entry={p.entry} placeholder="内容…" />
      {typeof run === 'function' ? (
        <div className="qvu-body-row">
          <button
            type="button"
            className="qvu-btn qvu-btn-primary"
            disabled={running}
            onClick={async () => {
              setFailure(null);
              setRunning(true);
              try {
                await run({ id: p.node.id, type: p.node.type, data: { ...p.node.data } });
              } catch (e) {
                setFailure(e ?? new Error('未知错误'));
                notice('err', '插件运行失败：' + errorText(e));
              } finally {
                setRunning(false);
              }
            }}
          >
            运行
          </button>
        </div>
      ) : null}
      {failure !== null ? <BodyError prefix="插件运行失败：" error={failure} /> : null}
    </div>
  );
};

/** An element the plugin fills on every render of the card, and lets go of when the card goes away. */
export const PluginRenderBody: BodyComponent = (p) => {
  const ref = useRef<HTMLDivElement | null>(null);
  const used = useRef<RenderFn | null>(null);
  const render = NODE_TYPES[p.node.type]?.render as RenderFn | undefined;

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    if (used.current && used.current !== render) dispose(used.current, el);
    used.current = typeof render === 'function' ? render : null;
    if (!used.current) return;
    try {
      used.current(el, p.node, { nodes: p.nodes, edges: p.edges, selected: p.selected });
    } catch (e) {
      const box = document.createElement('div');
      box.className = 'qvu-body-error';
      box.textContent = '插件节点渲染失败：' + errorText(e);
      el.replaceChildren(box);
    }
  });

  useEffect(() => {
    const el = ref.current;
    return () => {
      if (used.current && el) dispose(used.current, el);
      used.current = null;
    };
  }, []);

  return <div className="qvu-node-body qvu-body-plugin-host" ref={ref} />;
};

function dispose(fn: RenderFn, el: HTMLElement): void {
  try {
    fn.dispose?.(el);
  } catch (e) {
    console.warn('[qvu][plugin-node] dispose 失败', errorText(e));
  }
}

export const UnknownBody: BodyComponent = () => (
  <div className="qvu-node-body">
    <div className="qvu-body-hint">未知节点类型</div>
  </div>
);
