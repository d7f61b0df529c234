/** The image-services page: one card for the selected service, the draft edited in place. */
import { useState } from 'react';
import { uid } from '../../document/uid';
import { KINDS, DEFAULT_RULES, DEFAULT_TEMPLATE, parseBodyTemplate } from '../../generation/requestShape';
import { wResolveDefaultGen } from '../../generation/defaultGen';
import { modelSupportsQuality } from '../../generation/resolve';
import { QVUServiceConfig } from '../../generation/page';
import type { PingResult } from '../../generation/ping';
import { CLEAR } from '../../generation/secrets';
import { canvasFacade } from '../../canvas/active';
import { askOrNative } from '../confirm';
import type { Draft, DraftModel, DraftService } from './draft';
import { fetchServiceModels } from './fetchModels';
import { Group, Hint, Row, Switch, TwoStepDelete, type Status } from './parts';
import {
  addModel,
  addressesOf,
  deleteModelQuestion,
  keyStoreText,
  makeMain,
  modelUsage,
  mergeFetched,
  moveToFront,
  newService,
  pingRowText,
  pingRowTip,
  pingSummary,
  removeAddress,
  setAddress,
  sortPing,
} from './services';

export interface PageProps {
  draft: Draft;
  update(fn: (d: Draft) => Draft): void;
  setStatus(s: Status): void;
}

const KIND_LABELS: Record<string, string> = {
  openai: 'OpenAI 兼容（像素 size，默认）',
  gemini: 'Google Gemini / Nano Banana（比例 + K 档）',
  doubao: '豆包 / Seedream（K 档或像素）',
  custom: '自定义（请求体模板）',
};
const errText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function ServicesPage({
  draft,
  update,
  setStatus,
  selected,
  onSelect,
  privateTools,
}: PageProps & { selected: string; onSelect(id: string): void; privateTools: boolean }) {
  const list = draft.providers;
  const idx = Math.max(
    0,
    list.findIndex((p) => p.id === selected),
  );
  const p = list[idx];
  const setProviders = (fn: (l: DraftService[]) => DraftService[]) =>
    update((d) => ({ ...d, providers: fn(d.providers) }));
  const add = () => {
    const s = newService(uid);
    setProviders((l) => [...l, s]);
    onSelect(s.id);
  };
  return (
    <div className="qvu-set-page" data-page="gen">
      <Hint>
        支持任意 OpenAI 兼容接口（/v1/images/generations 与 /v1/images/edits）。Key 保存在
        {keyStoreText(QVUServiceConfig.secretStore())}。
      </Hint>
      <div className="qvu-set-chips" role="tablist" aria-label="服务商">
        {list.map((s, i) => (
          <button
            key={s.id}
            type="button"
            role="tab"
            aria-selected={i === idx}
            className={i === idx ? 'qvu-set-chip on' : 'qvu-set-chip'}
            title={`${s.name || '未命名服务'}：${addressesOf(s).filter((a) => a.trim()).length} 个地址 · ${s.models.length} 个模型`}
            onClick={() => onSelect(s.id)}
          >
            {s.name || '未命名服务'}
            {i === 0 ? <span className="qvu-set-badge">主</span> : null}
          </button>
        ))}
        <button type="button" className="qvu-set-chip add" title="添加一个生图服务商" onClick={add}>
          ＋ 添加服务商
        </button>
      </div>
      {p ? (
        <ServiceCard
          key={p.id}
          p={p}
          index={idx}
          draft={draft}
          update={update}
          setStatus={setStatus}
          privateTools={privateTools}
          setP={(fn) => setProviders((l) => l.map((s, i) => (i === idx ? fn(s) : s)))}
          onFront={() => setProviders((l) => moveToFront(l, idx))}
          onDelete={() => setProviders((l) => l.filter((_, i) => i !== idx))}
        />
      ) : null}
    </div>
  );
}

interface CardProps extends PageProps {
  p: DraftService;
  index: number;
  privateTools: boolean;
  setP(fn: (p: DraftService) => DraftService): void;
  onFront(): void;
  onDelete(): void;
}

function ServiceCard({ p, index, draft, update, setStatus, privateTools, setP, onFront, onDelete }: CardProps) {
  const addrs = addressesOf(p);
  const filled = addrs.filter((a) => a.trim()).length;
  return (
    <div className="qvu-set-card">
      <Group title="服务">
        <div className="qvu-set-inline">
          <input
            className="qvu-set-input"
            aria-label="服务名称"
            placeholder="服务名称"
            value={p.name}
            onChange={(e) => setP((s) => ({ ...s, name: e.target.value }))}
          />
          <span className="qvu-set-badge">{index === 0 ? '主服务' : '备用服务'}</span>
          <span className="qvu-set-desc">
            {filled} 地址 · {p.models.length} 模型
          </span>
          {index > 0 ? (
            <button type="button" className="qvu-set-btn" title="移到第一位，作为默认服务" onClick={onFront}>
              设为默认
            </button>
          ) : null}
          <button type="button" className="qvu-set-btn danger" onClick={onDelete}>
            删除服务
          </button>
        </div>
      </Group>
      <AddressGroup p={p} setP={setP} setStatus={setStatus} />
      <Group title="接口路径">
        <Row label="生图 / 编辑">
          <input
            className="qvu-set-input"
            aria-label="生图路径"
            placeholder="生图路径，默认 /images/generations"
            value={p.genPath}
            onChange={(e) => setP((s) => ({ ...s, genPath: e.target.value }))}
          />
          <input
            className="qvu-set-input"
            aria-label="编辑路径"
            placeholder="编辑路径，默认 /images/edits"
            value={p.editPath}
            onChange={(e) => setP((s) => ({ ...s, editPath: e.target.value }))}
          />
        </Row>
      </Group>
      <KeyGroups p={p} setP={setP} />
      <AuthGroup p={p} setP={setP} />
      <KindGroup p={p} setP={setP} draft={draft} update={update} />
      <ModelsGroup p={p} draft={draft} update={update} setStatus={setStatus} setP={setP} />
      {privateTools ? <LayerModelsGroup p={p} setP={setP} setStatus={setStatus} /> : null}
    </div>
  );
}

type Setter = { p: DraftService; setP(fn: (p: DraftService) => DraftService): void };

function AddressGroup({ p, setP, setStatus }: Setter & { setStatus(s: Status): void }) {
  const [test, setTest] = useState<{ testing: boolean; results: PingResult[] }>({ testing: false, results: [] });
  const run = async () => {
    const urls = addressesOf(p)
      .map((a) => a.trim())
      .filter(Boolean);
    if (!urls.length) return setStatus({ type: 'err', text: '请先填写至少一个服务器地址' });
    setTest({ testing: true, results: [] });
    try {
      const r = (await QVUServiceConfig.api('ping', { urls })) as { results?: PingResult[] };
      setTest({ testing: false, results: sortPing(r.results ?? []) });
    } catch (e) {
      setTest({ testing: false, results: [] });
      setStatus({ type: 'err', text: '测速失败：' + errText(e) });
    }
  };
  const summary = pingSummary(test.results);
  return (
    <Group title="服务器地址" desc="多条自动切换">
      {addressesOf(p).map((a, i) => (
        <div className="qvu-set-inline" key={i}>
          <span className="qvu-set-tag">{i === 0 ? '主' : '备' + i}</span>
          <input
            className="qvu-set-input wide"
            aria-label={i === 0 ? '主地址' : '备用地址 ' + i}
            placeholder={i === 0 ? '服务器地址，如 https://api.example.com/v1' : '备用地址（可选）'}
            value={a}
            onChange={(e) => setP((s) => setAddress(s, i, e.target.value))}
          />
          <button
            type="button"
            className="qvu-set-btn"
            title="删除该地址"
            aria-label="删除该地址"
            onClick={() => setP((s) => removeAddress(s, i))}
          >
            ×
          </button>
        </div>
      ))}
      <div className="qvu-set-inline">
        <button
          type="button"
          className="qvu-set-btn"
          onClick={() => setP((s) => ({ ...s, fallbacks: [...s.fallbacks, ''] }))}
        >
          ＋ 添加地址
        </button>
        <button
          type="button"
          className="qvu-set-btn"
          title="并发测速所有地址并排序"
          disabled={test.testing}
          onClick={() => void run()}
        >
          {test.testing ? '⏳ 测速中…' : '测速'}
        </button>
      </div>
      {test.results.length ? (
        <ul className="qvu-set-ping" aria-label="测速结果">
          {test.results.map((r, i) => (
            <li key={r.url} className={r.ok ? 'ok' : 'err'}>
              <span title={pingRowTip(r)}>{pingRowText(r, i === 0)}</span>
              <code>{r.url}</code>
              <button type="button" className="qvu-set-btn" onClick={() => setP((s) => makeMain(s, r.url))}>
                设默认
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      {summary ? <Hint>{summary}</Hint> : null}
    </Group>
  );
}

function KeyGroups({ p, setP }: Setter) {
  const setKey = (i: number, patch: Partial<DraftService['keys'][number]>) =>
    setP((s) => ({ ...s, keys: s.keys.map((k, j) => (j === i ? { ...k, ...patch } : k)) }));
  return (
    <Group title="API Key">
      {p.keys.map((k, i) => {
        const cleared = k.value === CLEAR;
        return (
          <div className="qvu-set-inline" key={k.id || i}>
            <input
              className="qvu-set-input"
              aria-label="分组名"
              placeholder="分组名（如 日常 key）"
              value={k.name}
              onChange={(e) => setKey(i, { name: e.target.value })}
            />
            <input
              className="qvu-set-input wide"
              type="password"
              autoComplete="off"
              aria-label="API Key"
              placeholder={
                cleared ? '已清除（保存后生效）' : k.masked ? `当前: ${k.masked}（留空保持不变）` : '粘贴 API Key'
              }
              value={cleared ? '' : k.value}
              onChange={(e) => setKey(i, { value: e.target.value })}
            />
            {k.masked ? (
              <button
                type="button"
                className="qvu-set-btn"
                title="清除已保存的 Key（保存后生效）"
                disabled={cleared}
                onClick={() => setKey(i, { value: CLEAR })}
              >
                清除 Key
              </button>
            ) : null}
            <button
              type="button"
              className="qvu-set-btn danger"
              onClick={() => setP((s) => ({ ...s, keys: s.keys.filter((_, j) => j !== i) }))}
            >
              删除分组
            </button>
          </div>
        );
      })}
      <button
        type="button"
        className="qvu-set-btn"
        onClick={() =>
          setP((s) => ({
            ...s,
            keys: [...s.keys, { id: uid('k'), name: 'Key 分组', source: 'literal', value: '', masked: '' }],
          }))
        }
      >
        ＋ 添加 Key 分组
      </button>
    </Group>
  );
}

function AuthGroup({ p, setP }: Setter) {
  const auth = p.auth ?? { type: 'bearer' };
  const type = ['bearer', 'header', 'query', 'none'].includes(auth.type) ? auth.type : 'bearer';
  const set = (patch: Partial<NonNullable<DraftService['auth']>>) =>
    setP((s) => ({ ...s, auth: { ...(s.auth ?? { type: 'bearer' }), ...patch } }));
  return (
    <Group title="认证" desc="缺省 Bearer；部分中转站要自定义 Header 或 URL 参数">
      <Row label="方式">
        <select
          className="qvu-set-input"
          aria-label="认证方式"
          value={type}
          onChange={(e) => set({ type: e.target.value })}
        >
          <option value="bearer">Bearer（默认）</option>
          <option value="header">自定义 Header</option>
          <option value="query">URL 参数</option>
          <option value="none">无鉴权</option>
        </select>
        {type === 'header' ? (
          <input
            className="qvu-set-input"
            placeholder="Header 名，如 x-api-key（默认）"
            value={auth.headerName ?? ''}
            onChange={(e) => set({ headerName: e.target.value })}
          />
        ) : null}
        {type === 'query' ? (
          <input
            className="qvu-set-input"
            placeholder="参数名，如 key（默认）"
            value={auth.queryName ?? ''}
            onChange={(e) => set({ queryName: e.target.value })}
          />
        ) : null}
      </Row>
    </Group>
  );
}

const templateText = (p: DraftService): string => {
  const body = p.requestShape && typeof p.requestShape === 'object' ? p.requestShape.body : null;
  return JSON.stringify(body && typeof body === 'object' ? body : DEFAULT_TEMPLATE, null, 1);
};

function KindGroup({ p, setP, draft, update }: Setter & Pick<PageProps, 'draft' | 'update'>) {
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

function ModelsGroup({ p, draft, update, setStatus, setP }: Setter & PageProps) {
  const [name, setName] = useState('');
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
  const addTyped = () => {
    const next = addModel(p.models, name);
    if (next) setP((s) => ({ ...s, models: next }));
    setName('');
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
      <div className="qvu-set-inline">
        <input
          className="qvu-set-input wide"
          aria-label="手动添加模型名"
          placeholder="手动添加模型名"
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && addTyped()}
        />
        <button type="button" className="qvu-set-btn" onClick={addTyped}>
          ＋ 添加
        </button>
        <button
          type="button"
          className="qvu-set-btn"
          title="从服务的 /models 读取模型名并加入清单"
          disabled={fetching}
          onClick={() => void fetchList()}
        >
          {fetching ? '获取中…' : '获取模型列表'}
        </button>
      </div>
    </Group>
  );
}

const BUILTIN_HIDE = '内置分层模型不能隐藏：它目前是唯一经过实测可用的图层分离模型';

function LayerModelsGroup({ p, setP, setStatus }: Setter & { setStatus(s: Status): void }) {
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
