/**
 * Bodies of the text kinds: prompt, text output, combine, polish (llm) and
 * fan-out (batch). Each works out what it shows from the board in `derive`,
 * so a card is redrawn only when that changes.
 */
import { useSyncExternalStore } from 'react';
import { incomingOf, nodeMapOf } from '../../document/graphIndex';
import { isPluginTypeId } from '../../document/kinds';
import type { CanvasEdge, CanvasNode } from '../../document/model';
import { batchEdgeText, batchSrcText, compareCanvasTextOrder, isBatchSrc } from '../../document/text';
import { wRawCfg } from '../../generation/page';
import { nodeInheritOf, nodePreviewRefsV2 } from '../../generation/tasks';
import { canvasActions } from '../actions';
import { busy, subscribeRuns } from '../runs';
import { combineSourcePairs, outgoingOf } from '../workbench/textFlow';
import { BodyTextArea } from './BodyTextArea';
import { Choice, clip, InheritBar, ownTitle, pictureOf, RefThumbs, SEP_CHOICES, type InheritInfo } from './bodyParts';
import type { BodyComponent, DeriveFn, NodeBodyProps } from './types';

const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const enabled = (n: CanvasNode | undefined): n is CanvasNode => !!n && n.data?.enabled !== false;

const follow = (p: NodeBodyProps) => p.entry?.textInput?.(p.node, 'text', '');
const store = (p: NodeBodyProps, patch: Record<string, string>) => {
  for (const [k, v] of Object.entries(patch)) p.entry?.textInput?.(p.node, k, v);
};

/** The picture identities of reference nodes: a node moved or renamed elsewhere does not redraw the card. */
const refKeys = (refs: readonly CanvasNode[]) => refs.flatMap((r) => [r.id, pictureOf(r)]);

function refsOf(p: NodeBodyProps, at: number): CanvasNode[] {
  const ids = p.derived?.[at] as readonly string[] | undefined;
  if (!ids?.length) return [];
  const byId = nodeMapOf(p.nodes);
  return ids.map((id) => byId.get(id)).filter((n): n is CanvasNode => !!n);
}

// ---- inheritance: prompt and text output ----

function inheritOf(node: CanvasNode, nodes: readonly CanvasNode[], edges: readonly CanvasEdge[]) {
  const inh = nodeInheritOf(node, nodes, edges);
  const src = inh.sourceNodeId ? nodeMapOf(nodes).get(inh.sourceNodeId) : undefined;
  return [inh.hasUpstream, inh.own, inh.text, ownTitle(src), inh.more] as const;
}

const infoOf = (d: readonly unknown[] | undefined): InheritInfo & { text: string } => ({
  hasUpstream: !!d?.[0],
  own: !!d?.[1],
  text: str(d?.[2]),
  sourceTitle: str(d?.[3]),
  more: typeof d?.[4] === 'number' ? d[4] : 0,
});

const deriveInherit: DeriveFn = (node, nodes, edges) => {
  const refs = nodePreviewRefsV2(node, nodes, edges);
  return [...inheritOf(node, nodes, edges), refs.map((r) => r.id), refKeys(refs)];
};

export const PromptBody: BodyComponent = (p) => {
  const info = infoOf(p.derived);
  return (
    <div className="qvu-node-body qvu-body-prompt">
      <InheritBar info={info} onFollow={() => follow(p)} />
      <BodyTextArea
        node={p.node}
        field="text"
        editing={p.editing}
        entry={p.entry}
        placeholder="输入画面描述（提示词）…"
        fallback={info.own ? '' : info.text}
      />
      <RefThumbs refs={refsOf(p, 5)} />
    </div>
  );
};
PromptBody.derive = deriveInherit;

export const TextOutBody: BodyComponent = (p) => {
  const info = infoOf(p.derived);
  const fanText = str(p.derived?.[7]);
  const fed = p.derived?.[8] === true;
  const placeholder =
    fed && !str(p.node.data.text) ? '（来源文案）' + fanText.slice(0, 60) : '润色后的文案（可手动编辑）';
  return (
    <div className="qvu-node-body qvu-body-textout">
      <InheritBar info={info} onFollow={() => follow(p)} />
      <BodyTextArea
        node={p.node}
        field="text"
        editing={p.editing}
        entry={p.entry}
        placeholder={placeholder}
        fallback={info.own || fed ? '' : info.text}
        delay={0}
      />
      <RefThumbs refs={refsOf(p, 5)} />
    </div>
  );
};
TextOutBody.derive = (node, nodes, edges) => {
  const byId = nodeMapOf(nodes);
  const fan = (incomingOf(edges).get(node.id) ?? []).find((e) => byId.get(e.from)?.type === 'batch');
  return [...deriveInherit(node, nodes, edges), fan ? (batchEdgeText(fan, edges, byId) ?? '') : '', !!fan];
};

// ---- combine ----

const PROMPT_LIKE_TAG = (n: CanvasNode): string =>
  isPluginTypeId(n.type) && n.data?.outKind === 'prompt'
    ? str(n.data.name).trim() || str(n.data.styleId).trim() || '样式'
    : '';

export const CombineBody: BodyComponent = (p) => {
  const d = p.derived ?? [];
  const count = typeof d[0] === 'number' ? d[0] : 0;
  const lines = (d[1] as readonly string[] | undefined) ?? [];
  const sep = str(p.node.data.sep) || ', ';
  const refs = refsOf(p, 2);
  const rows: { text: string; tag: string }[] = [];
  for (let i = 0; i + 1 < lines.length; i += 2) rows.push({ text: lines[i], tag: lines[i + 1] });
  return (
    <div className="qvu-node-body qvu-body-combine">
      <div className="qvu-body-head">
        <span className="qvu-body-label">{'组合（' + count + '）'}</span>
        <Choice
          value={SEP_CHOICES.some(([v]) => v === sep) ? sep : ', '}
          choices={SEP_CHOICES}
          title="来源之间的分隔符"
          onPick={(v) => store(p, { sep: v })}
        />
      </div>
      {rows.length ? (
        <ul className="qvu-src-list">
          {rows.map((r, i) => (
            <li key={i} title={r.text}>
              {'▸ ' + clip(r.text, 24)}
              {r.tag ? <span className="qvu-tag qvu-tag-src">{r.tag}</span> : null}
            </li>
          ))}
        </ul>
      ) : null}
      <RefThumbs refs={refs} />
      {!count ? <div className="qvu-body-hint">请连接有文本的节点或参考图片作为来源</div> : null}
    </div>
  );
};
CombineBody.derive = (node, nodes, edges) => {
  const byId = nodeMapOf(nodes);
  const incoming = incomingOf(edges).get(node.id) ?? [];
  const pairs: { n: CanvasNode; text: string }[] = [];
  for (const e of incoming) {
    const s = byId.get(e.from);
    if (enabled(s)) pairs.push(...combineSourcePairs(s, e, edges, byId));
  }
  pairs.sort((a, b) => compareCanvasTextOrder(a.n, b.n));
  const refs = nodePreviewRefsV2(node, nodes, edges);
  const sources = new Set(incoming.map((e) => e.from).filter((id) => byId.has(id)));
  return [sources.size, pairs.flatMap((x) => [x.text, PROMPT_LIKE_TAG(x.n)]), refs.map((r) => r.id), refKeys(refs)];
};

// ---- polish (llm) ----

interface LlmView {
  name: string;
  models: { name: string; default: boolean }[];
  defaultModel: string;
  instruction: string;
}

function llmChannel(): LlmView | null {
  let llm;
  try {
    llm = wRawCfg().llm;
  } catch {
    return null;
  }
  const ch = llm?.providers?.find((c) => c.id === llm.defaultProviderId) ?? llm?.providers?.[0];
  const instruction = str(llm?.defaultInstruction).trim();
  if (!ch) return { name: '', models: [], defaultModel: '', instruction };
  const defaultModel = ch.defaultModel || ch.models.find((m) => m.default)?.name || ch.models[0]?.name || '';
  return { name: ch.name || '未命名', models: ch.models ?? [], defaultModel, instruction };
}

const hasChannel = (v: LlmView | null): v is LlmView => !!v && (!!v.name || v.models.length > 0);

function useLlmBusy(id: string): boolean {
  return useSyncExternalStore(subscribeRuns, () => busy.has(id + '::llm'));
}

export const LlmBody: BodyComponent = (p) => {
  const d = p.derived ?? [];
  const promptText = str(d[0]);
  const downstream = typeof d[1] === 'number' ? d[1] : 0;
  const running = useLlmBusy(p.node.id);
  const ch = llmChannel();
  const configured = hasChannel(ch);
  const model = str(p.node.data.model).trim();
  const result = p.node.data.result as { text?: unknown } | null | undefined;
  const polished = str(result?.text);
  const names = configured ? ch.models.map((m) => m.name) : [];
  const current = model || ch?.defaultModel || '';
  if (current && !names.includes(current)) names.unshift(current);
  return (
    <div className="qvu-node-body qvu-body-llm">
      <div className="qvu-body-line">
        <span title={promptText}>{'来自：' + (promptText ? clip(promptText, 16) : '未连接 提示词')}</span>
        <span className="qvu-body-dim">{'下游 ' + downstream + ' 个'}</span>
      </div>
      <div className={'qvu-body-line qvu-body-dim' + (configured ? '' : ' qvu-body-warn')}>
        {configured
          ? '渠道：' + (ch.name || '未命名') + ' · ' + (ch.defaultModel || '（未配置模型）')
          : '未配置 LLM 渠道（设置 → LLM 服务）'}
      </div>
      <div className="qvu-body-label">指令 / 系统提示词（留空用全局默认）</div>
      <BodyTextArea
        node={p.node}
        field="instruction"
        editing={p.editing}
        entry={p.entry}
        placeholder={ch?.instruction || '默认润色指令在「设置 → LLM 服务」配置'}
      />
      <div className="qvu-body-row">
        <button
          type="button"
          className="qvu-btn qvu-btn-primary"
          disabled={running}
          onClick={() => canvasActions().polish(p.node.id)}
        >
          {running ? '⏳ 润色中…' : '润色'}
        </button>
        <select
          className="qvu-field qvu-select qvu-grow-1"
          title="本次润色使用模型（默认跟随设置中「默认模型」，节点内可覆盖）"
          value={names.length ? current : ''}
          disabled={!names.length}
          onChange={(e) => store(p, { model: e.target.value === ch?.defaultModel ? '' : e.target.value })}
        >
          {names.length ? (
            names.map((m) => (
              <option key={m} value={m}>
                {m + (m === ch?.defaultModel ? '（默认）' : '')}
              </option>
            ))
          ) : (
            <option value="">（未配置模型）</option>
          )}
        </select>
      </div>
      {polished ? <div className="qvu-body-ok">{'✓ 已润色 ' + polished.length + ' 字 → 写入文本节点'}</div> : null}
    </div>
  );
};
LlmBody.derive = (node, nodes, edges) => {
  const byId = nodeMapOf(nodes);
  const prompt = (incomingOf(edges).get(node.id) ?? []).map((e) => byId.get(e.from)).find((n) => n?.type === 'prompt');
  return [str(prompt?.data?.text).trim(), outgoingOf(edges).get(node.id)?.length ?? 0];
};

// ---- fan-out (batch) ----

const POS_CHOICES: readonly (readonly [string, string])[] = [
  ['after', '添加到来源后'],
  ['before', '添加到来源前'],
];

export const BatchBody: BodyComponent = (p) => {
  const rows = (p.derived?.[0] as readonly string[] | undefined) ?? [];
  const list: { title: string; off: boolean; text: string }[] = [];
  for (let i = 0; i + 2 < rows.length; i += 3)
    list.push({ title: rows[i], off: rows[i + 1] === '1', text: rows[i + 2] });
  const sep = typeof p.node.data.sep === 'string' && p.node.data.sep !== '' ? p.node.data.sep : '\n';
  const pos = p.node.data.extraPos === 'before' ? 'before' : 'after';
  return (
    <div className="qvu-node-body qvu-body-batch">
      <div className="qvu-body-label">{'连接（' + list.length + ' 个来源）'}</div>
      {list.length ? (
        <ul className="qvu-src-list">
          {list.map((s, i) => (
            <li key={i} title={s.text} className={s.off ? 'qvu-src-off' : undefined}>
              {'▸ ' + (s.title || '来源 ' + (i + 1)) + (s.off ? '（停用）' : '')}
            </li>
          ))}
        </ul>
      ) : (
        <div className="qvu-body-hint">连接 提示词节点（可连多个，每个分别输出）</div>
      )}
      <div className="qvu-body-row">
        <span className="qvu-body-dim">分隔符</span>
        <Choice
          value={SEP_CHOICES.some(([v]) => v === sep) ? sep : '\n'}
          choices={SEP_CHOICES}
          title="来源文本与统一文案之间的分隔符"
          onPick={(v) => store(p, { sep: v })}
        />
        <span className="qvu-body-dim">追加位置</span>
        <Choice
          value={pos}
          choices={POS_CHOICES}
          title="统一文案添加到来源前面还是后面"
          onPick={(v) => store(p, { extraPos: v })}
        />
      </div>
      <BodyTextArea
        node={p.node}
        field="extra"
        editing={p.editing}
        entry={p.entry}
        placeholder="统一追加的文案（如：，赛博朋克风格，高细节）"
      />
    </div>
  );
};
BatchBody.derive = (node, nodes, edges) => {
  const byId = nodeMapOf(nodes);
  const seen = new Set<string>();
  const srcs: CanvasNode[] = [];
  for (const e of incomingOf(edges).get(node.id) ?? []) {
    const s = byId.get(e.from);
    if (!s || seen.has(s.id)) continue;
    seen.add(s.id);
    // A switched-off source still shows (marked), so the user sees why its port went.
    if (enabled(s) ? isBatchSrc(s, edges, byId) : true) srcs.push(s);
  }
  srcs.sort(compareCanvasTextOrder);
  return [srcs.flatMap((s) => [ownTitle(s), enabled(s) ? '0' : '1', batchSrcText(s, edges, byId)])];
};

// ---- relay ----

export const RelayBody: BodyComponent = () => <div className="qvu-relay-ring" />;
RelayBody.derive = () => [];
