/** The image-services page: one card for the selected service, the draft edited in place. */
import { useState } from 'react';
import { uid } from '../../document/uid';
import { QVUServiceConfig } from '../../generation/page';
import type { PingResult } from '../../generation/ping';
import { CLEAR } from '../../generation/secrets';
import type { DraftService } from './draft';
import { Group, Hint, Row, type Status, errText, type PageProps, type Setter } from './parts';
import { KindGroup, LayerModelsGroup, ModelsGroup } from './ServiceModels';
import {
  addressesOf,
  keyStoreText,
  makeMain,
  moveToFront,
  newService,
  pingRowText,
  pingRowTip,
  pingSummary,
  removeAddress,
  setAddress,
  sortPing,
} from './services';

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
      <FormatGroup p={p} setP={setP} />
      <KindGroup p={p} setP={setP} draft={draft} update={update} />
      <ModelsGroup p={p} draft={draft} update={update} setStatus={setStatus} setP={setP} />
      {privateTools ? <LayerModelsGroup p={p} setP={setP} setStatus={setStatus} /> : null}
    </div>
  );
}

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

export const FORMAT_TEXTS = Object.freeze({
  title: '返回格式',
  url: '图片链接（默认）',
  b64: '图片数据（Base64，保存到本地）',
  hint:
    '图片数据：请求带 response_format=b64_json（gpt-image 系列模型不带此参数，它们总是返回 Base64；「自定义」请求格式按模板原样发送），' +
    '返回的图片解码后只在本机图片库存一份（单张上限 50 MB、1 亿像素），结果不再依赖服务商的链接。',
});

function FormatGroup({ p, setP }: Setter) {
  const b64 = p.responseFormat === 'b64_json';
  const set = (next: string) =>
    setP((s) => {
      const { responseFormat: _old, ...rest } = s;
      return next === 'b64_json' ? { ...rest, responseFormat: 'b64_json' } : (rest as DraftService);
    });
  return (
    <Group title={FORMAT_TEXTS.title} desc="服务返回图片的方式；多数中转站返回链接，官方接口常只返回数据">
      <Row label="格式">
        <select
          className="qvu-set-input"
          aria-label={FORMAT_TEXTS.title}
          value={b64 ? 'b64_json' : 'url'}
          onChange={(e) => set(e.target.value)}
        >
          <option value="url">{FORMAT_TEXTS.url}</option>
          <option value="b64_json">{FORMAT_TEXTS.b64}</option>
        </select>
      </Row>
      {b64 ? <Hint>{FORMAT_TEXTS.hint}</Hint> : null}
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
