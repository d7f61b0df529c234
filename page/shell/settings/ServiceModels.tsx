/** The request family and the model lists of one service on the image-services page. */
import { useState } from 'react';
import { canvasFacade } from '../../canvas/active';
import { wResolveDefaultGen } from '../../generation/defaultGen';
import { DEFAULT_RULES, DEFAULT_TEMPLATE, KINDS, parseBodyTemplate } from '../../generation/requestShape';
import { modelSupportsQuality } from '../../generation/resolve';
import { askOrNative } from '../confirm';
import type { DraftModel, DraftService } from './draft';
import { fetchServiceModels } from './fetchModels';
import {
  AddField,
  errText,
  Group,
  Hint,
  Row,
  Switch,
  TwoStepDelete,
  type PageProps,
  type Setter,
  type Status,
} from './parts';
import { addModel, deleteModelQuestion, mergeFetched, modelUsage } from './services';

const KIND_LABELS: Record<string, string> = {
  openai: 'OpenAI 兼容（像素 size，默认）',
  gemini: 'Google Gemini / Nano Banana（比例 + K 档）',
  doubao: '豆包 / Seedream（K 档或像素）',
  custom: '自定义（请求体模板）',
};
const templateText = (p: DraftService): string => {
  const body = p.requestShape && typeof p.requestShape === 'object' ? p.requestShape.body : null;
  return JSON.stringify(body && typeof body === 'object' ? body : DEFAULT_TEMPLATE, null, 1);
};

export function KindGroup({ p, setP, draft, update }: Setter & Pick<PageProps, 'draft' | 'update'>) {
  const kind = (KINDS as readonly string[]).includes(p.kind ?? '') ? (p.kind as string) : 'openai';
  const tplState = draft.templates[p.id];
  const tpl = tplState?.text ?? templateText(p);
  const tplErr = tplState?.error ?? '';
  const [rules, setRules] = useState(() =>
    JSON.stringify(Array.isArray(p.modelRules) ? p.modelRules : DEFAULT_RULES, null, 1),
  );
  const editTpl = (text: string) => {
    const r = parseBodyTemplate(text);
    update((d) => ({
      ...d,
      templates: { ...d.templates, [p.id]: { text, error: r.ok ? '' : r.error } },
      providers: r.ok
        ? d.providers.map((s) => (s.id === p.id ? { ...s, requestShape: { body: r.body } } : s))
        : d.providers,
    }));
  };
  const editRules = (text: string) => {
    setRules(text);
    try {
      const v: unknown = JSON.parse(text);
      if (Array.isArray(v)) setP((s) => ({ ...s, modelRules: v }));
    } catch {
      // Half-typed rules are ignored until they parse.
    }
  };
  return (
    <Group title="请求分类" desc="决定请求体怎么发尺寸">
      <Row label="厂商">
        <select
          className="qvu-set-input wide"
          aria-label="厂商"
          value={kind}
          onChange={(e) => setP((s) => ({ ...s, kind: e.target.value }))}
        >
          {KINDS.map((k) => (
            <option key={k} value={k}>
              {KIND_LABELS[k]}
            </option>
          ))}
        </select>
      </Row>
      <details className="qvu-set-details" open={kind === 'custom' || !!tplErr}>
        <summary>模型名规则（JSON，高级）</summary>
        {kind === 'custom' ? (
          <>
            <Hint>请求体模板（JSON）。占位符：$model $prompt $n $size $ratio $ratio_x $res $res_k $width $height</Hint>
            <textarea
              className="qvu-set-text"
              aria-label="请求体模板"
              rows={7}
              value={tpl}
              onChange={(e) => editTpl(e.target.value)}
            />
            {tplErr ? (
              <p className="qvu-set-err" role="alert">
                {tplErr}
              </p>
            ) : null}
          </>
        ) : null}
        <Hint>{'模型名规则（JSON 数组，如 [{"match":"^gemini.*image","kind":"gemini"}]；命中即按该分类发送）'}</Hint>
        <textarea
          className="qvu-set-text"
          aria-label="模型名规则"
          rows={4}
          value={rules}
          onChange={(e) => editRules(e.target.value)}
        />
      </details>
    </Group>
  );
}

export function ModelsGroup({ p, draft, update, setStatus, setP }: Setter & PageProps) {
  const [fetching, setFetching] = useState(false);
  const def = wResolveDefaultGen({ providers: draft.providers, defaultGen: draft.defaultGen });
  const setModel = (i: number, patch: Partial<DraftModel>) =>
    setP((s) => ({ ...s, models: s.models.map((m, j) => (j === i ? { ...m, ...patch } : m)) }));
  const del = async (m: DraftModel, armed: boolean) => {
    if (m.source === 'builtin') return setStatus({ type: 'err', text: '内置模型不能删除，只能隐藏' });
    const used = modelUsage(canvasFacade().snapshot().nodes, m.name, 'gen');
    const ask = used > 0 || !armed;
    if (ask && !(await askOrNative(deleteModelQuestion(m.name, used), { title: '删除模型', okText: '删除' }))) return;
    if (p.defaultModel === m.name)
      return setStatus({ type: 'err', text: '该模型是当前默认模型，请先切换默认模型后再删除' });
    setP((s) => ({ ...s, models: s.models.filter((x) => x.name !== m.name) }));
    setStatus({ type: 'ok', text: `已删除模型「${m.name}」` });
  };
  const fetchList = async () => {
    setFetching(true);
    try {
      const names = await fetchServiceModels(p, p.keys[0]?.id ?? '');
      setP((s) => ({ ...s, models: mergeFetched(s.models, names) }));
      setStatus({ type: 'ok', text: `已获取 ${names.length} 个模型` });
    } catch (e) {
      setStatus({ type: 'err', text: errText(e) });
    } finally {
      setFetching(false);
    }
  };
  const addTyped = (name: string) => {
    const next = addModel(p.models, name);
    if (next) setP((s) => ({ ...s, models: next }));
  };
  return (
    <Group title="模型" desc="生图节点下拉只显示可见项">
      {p.models.length ? (
        <ul className="qvu-set-models" aria-label="模型列表">
          {p.models.map((m, i) => {
            const isDef = def?.providerId === p.id && def.model === m.name;
            return (
              <li key={m.name} data-model={m.name}>
                <Switch
                  on={m.visible}
                  title={`${m.name}（开启=在生图节点下拉里可见）`}
                  onChange={(v) => setModel(i, { visible: v })}
                />
                <span className="qvu-set-model-name">{m.name}</span>
                {isDef ? (
                  <span className="qvu-set-badge">默认</span>
                ) : m.visible ? (
                  <button
                    type="button"
                    className="qvu-set-btn"
                    title={`把「${m.name}」设为新建配置节点的默认模型`}
                    onClick={() =>
                      update((d) => ({
                        ...d,
                        defaultGen: { providerId: p.id, model: m.name, keyGroup: p.keys[0]?.id ?? '' },
                      }))
                    }
                  >
                    设为默认
                  </button>
                ) : (
                  <span className="qvu-set-slot" />
                )}
                <button
                  type="button"
                  className={modelSupportsQuality(p, m.name) ? 'qvu-set-btn lit' : 'qvu-set-btn'}
                  aria-pressed={modelSupportsQuality(p, m.name)}
                  title="该模型是否支持质量档位：点亮=节点里可选（快速/标准/高清/极高/最高）；熄灭=一律按「自动」发送，不发 quality"
                  onClick={() => setModel(i, { supportsQuality: !modelSupportsQuality(p, m.name) })}
                >
                  质量
                </button>
                <select
                  className="qvu-set-input"
                  aria-label={`${m.name} 的厂商分类`}
                  title="该模型的厂商分类（决定请求体怎么发尺寸）；默认「跟随」服务商分类或用模型名规则自动判定"
                  value={m.kind ?? ''}
                  onChange={(e) =>
                    setP((s) => ({
                      ...s,
                      models: s.models.map((x, j) => {
                        if (j !== i) return x;
                        const { kind: _k, ...rest } = x;
                        return e.target.value ? { ...rest, kind: e.target.value } : rest;
                      }),
                    }))
                  }
                >
                  <option value="">跟随</option>
                  {KINDS.map((k) => (
                    <option key={k} value={k}>
                      {k}
                    </option>
                  ))}
                </select>
                <TwoStepDelete
                  title="删除模型"
                  disabled={m.source === 'builtin'}
                  onConfirm={(armed) => void del(m, armed)}
                />
              </li>
            );
          })}
        </ul>
      ) : (
        <Hint>暂无模型 · 手动添加</Hint>
      )}
      <AddField placeholder="手动添加模型名" label="手动添加模型名" button="＋ 添加" onAdd={addTyped}>
        <button
          type="button"
          className="qvu-set-btn"
          title="从服务的 /models 读取模型名并加入清单"
          disabled={fetching}
          onClick={() => void fetchList()}
        >
          {fetching ? '获取中…' : '获取模型列表'}
        </button>
      </AddField>
    </Group>
  );
}

const BUILTIN_HIDE = '内置分层模型不能隐藏：它目前是唯一经过实测可用的图层分离模型';

export function LayerModelsGroup({ p, setP, setStatus }: Setter & { setStatus(s: Status): void }) {
  const [name, setName] = useState('');
  const add = () => {
    const n = name.trim();
    if (!n) return;
    if (p.layerModels.some((m) => m.name.toLowerCase() === n.toLowerCase()))
      return setStatus({ type: 'err', text: `分层模型「${n}」已存在` });
    setP((s) => ({ ...s, layerModels: [...s.layerModels, { name: n, visible: true, source: 'custom' }] }));
    setName('');
  };
  const del = async (m: DraftModel, armed: boolean) => {
    if (m.source === 'builtin')
      return setStatus({ type: 'err', text: '内置分层模型不能删除（隐藏它会让分层节点没有模型可选）' });
    const used = modelUsage(canvasFacade().snapshot().nodes, m.name, 'layer');
    const ask = used > 0 || !armed;
    if (ask && !(await askOrNative(deleteModelQuestion(m.name, used, true), { title: '删除分层模型', okText: '删除' })))
      return;
    setP((s) => ({ ...s, layerModels: s.layerModels.filter((x) => x.name !== m.name) }));
  };
  return (
    <Group title="分层模型" desc="分层节点下拉只显示可见项，与生图模型清单互不影响">
      {p.layerModels.length ? (
        <ul className="qvu-set-models">
          {p.layerModels.map((m) => (
            <li key={m.name}>
              <Switch
                on={m.visible}
                disabled={m.source === 'builtin'}
                title={m.source === 'builtin' ? '内置分层模型，始终可用' : '开启=在分层节点里可见'}
                onChange={(v) =>
                  m.source === 'builtin'
                    ? setStatus({ type: 'err', text: BUILTIN_HIDE })
                    : setP((s) => ({
                        ...s,
                        layerModels: s.layerModels.map((x) => (x.name === m.name ? { ...x, visible: v } : x)),
                      }))
                }
              />
              <span className="qvu-set-model-name">{m.name}</span>
              <TwoStepDelete
                title="删除分层模型"
                disabled={m.source === 'builtin'}
                onConfirm={(armed) => void del(m, armed)}
              />
            </li>
          ))}
        </ul>
      ) : (
        <Hint>暂无分层模型</Hint>
      )}
      <div className="qvu-set-inline">
        <input
          className="qvu-set-input wide"
          placeholder="手动添加分层模型名（如 doubao-seedream-5-0-pro-260628）"
          value={name}
          onChange={(e) => setName(e.target.value)}
        />
        <button type="button" className="qvu-set-btn" onClick={add}>
          ＋ 添加
        </button>
      </div>
    </Group>
  );
}
