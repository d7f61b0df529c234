/** The LLM page: channels with addresses, keys, models, the channel test, and the default instruction. */
import { useState } from 'react';
import { uid } from '../../document/uid';
import { freshChannelId } from '../../generation/configShape';
import { QVUServiceConfig } from '../../generation/page';
import { llmTestText, llmUnsaved, UNSAVED_LLM, type DraftLlmChannel } from './draft';
import { AddField, Group, Hint, type PageProps } from './parts';
import { moveToFront } from './services';

type Msg = { state: 'testing' | 'ok' | 'err'; msg: string } | null;
const HTTP = /^https?:\/\//i;

export function LlmPage({ draft, update, warning }: PageProps & { warning: string }) {
  const llm = draft.llm;
  const setLlm = (fn: (l: typeof llm) => typeof llm) => update((d) => ({ ...d, llm: fn(d.llm) }));
  const setCh = (i: number, fn: (c: DraftLlmChannel) => DraftLlmChannel) =>
    setLlm((l) => ({ ...l, providers: l.providers.map((c, j) => (j === i ? fn(c) : c)) }));
  const addChannel = () =>
    setLlm((l) => {
      // Ids stay unique also after a deletion: never one this list or the stored one has.
      const id = freshChannelId([
        ...l.providers.map((c) => c.id),
        ...QVUServiceConfig.wRawCfg().llm.providers.map((c) => c.id),
      ]);
      const ch: DraftLlmChannel = {
        id,
        name: '渠道 ' + (l.providers.length + 1),
        baseUrl: '',
        fallbacks: [],
        keys: [],
        models: [],
        defaultModel: '',
      };
      return {
        ...l,
        providers: [...l.providers, ch],
        defaultProviderId: l.defaultProviderId || l.providers[0]?.id || id,
      };
    });
  return (
    <div className="qvu-set-page" data-page="llm">
      {llm.providers.length ? null : <Hint>暂无渠道 · 点击下方「＋ 添加渠道」创建</Hint>}
      {llm.providers.map((ch, i) => (
        <ChannelCard
          key={ch.id || i}
          ch={ch}
          isDefault={ch.id === (llm.defaultProviderId || llm.providers[0]?.id)}
          unsaved={llmUnsaved(draft)}
          set={(fn) => setCh(i, fn)}
          onDefault={() => setLlm((l) => ({ ...l, defaultProviderId: ch.id }))}
          onDelete={() =>
            setLlm((l) => {
              const rest = l.providers.filter((_, j) => j !== i);
              const def = l.defaultProviderId === ch.id ? (rest[0]?.id ?? '') : l.defaultProviderId;
              return { ...l, providers: rest, defaultProviderId: def };
            })
          }
        />
      ))}
      <button type="button" className="qvu-set-btn" onClick={addChannel}>
        ＋ 添加渠道
      </button>
      <Group title="默认润色指令">
        <textarea
          className="qvu-set-text"
          aria-label="默认润色指令"
          rows={4}
          value={llm.defaultInstruction}
          onChange={(e) => setLlm((l) => ({ ...l, defaultInstruction: e.target.value }))}
        />
        {warning ? (
          <p className="qvu-set-err" role="alert">
            {warning}
          </p>
        ) : null}
        <Hint>流程可不经过 LLM（直接连生图）；节点未填指令时用此模板。</Hint>
      </Group>
    </div>
  );
}

interface CardProps {
  ch: DraftLlmChannel;
  isDefault: boolean;
  unsaved: boolean;
  set(fn: (c: DraftLlmChannel) => DraftLlmChannel): void;
  onDefault(): void;
  onDelete(): void;
}

function ChannelCard({ ch, isDefault, unsaved, set, onDefault, onDelete }: CardProps) {
  const [keyName, setKeyName] = useState('');
  const [keyValue, setKeyValue] = useState('');
  const [testKey, setTestKey] = useState('');
  const [testModel, setTestModel] = useState('');
  const [msg, setMsg] = useState<Msg>(null);
  const [allRes, setAllRes] = useState<{ ok: boolean; text: string }[]>([]);
  const [allBusy, setAllBusy] = useState(false);
  const addrs = [ch.baseUrl, ...ch.fallbacks];
  const keyId = testKey || ch.keys[0]?.id || '';
  const mdl = testModel || ch.defaultModel || ch.models[0]?.name || '';
  const addAddr = (v: string) => set((c) => ({ ...c, fallbacks: [...c.fallbacks, v] }));
  const setDefaultModel = (name: string) =>
    set((c) => ({ ...c, defaultModel: name, models: c.models.map((m) => ({ ...m, default: m.name === name })) }));
  const addModelName = (n: string) => {
    if (ch.models.some((m) => m.name === n)) return;
    set((c) => ({
      ...c,
      models: [...c.models, { name: n, default: c.models.length === 0 }],
      defaultModel: c.defaultModel || n,
    }));
  };
  const test = async () => {
    if (unsaved) return setMsg({ state: 'err', msg: UNSAVED_LLM });
    const base = ch.baseUrl.trim().replace(/\/+$/, '');
    if (!base) return setMsg({ state: 'err', msg: '请先填写该渠道的主地址（Base URL）' });
    if (!HTTP.test(base)) return setMsg({ state: 'err', msg: '地址需以 http:// 或 https:// 开头' });
    if (!ch.keys.length)
      return setMsg({ state: 'err', msg: '该渠道还没有 Key，请先添加 Key（已保存的 Key 可直接选择测试）' });
    setMsg({ state: 'testing', msg: '测试中…（连接 + Key + 模型）' });
    try {
      const r = (await QVUServiceConfig.api('llmTest', {
        providerId: ch.id,
        keyId,
        model: mdl,
        mode: 'single',
      })) as Parameters<typeof llmTestText>[0];
      const t = llmTestText(r);
      setMsg({ state: t.ok ? 'ok' : 'err', msg: t.text });
    } catch (e) {
      setMsg({ state: 'err', msg: '✗ 测试失败：' + (e instanceof Error ? e.message : String(e)) });
    }
  };
  const testAll = async () => {
    if (unsaved) return setAllRes([{ ok: false, text: UNSAVED_LLM }]);
    if (!ch.keys.length) return setAllRes([{ ok: false, text: '该渠道还没有 Key，请先添加' }]);
    setAllBusy(true);
    try {
      const r = (await QVUServiceConfig.api('llmTest', { providerId: ch.id, keyId, mode: 'all' })) as {
        results?: { ok: boolean; url: string; ms: number; models?: number; error?: string }[];
      };
      setAllRes(
        (r.results ?? []).map((x) => ({
          ok: x.ok,
          text:
            (x.ok ? '✓ ' : '✗ ') + x.url + ' · ' + x.ms + 'ms' + (x.ok ? ` · ${x.models ?? 0} 模型` : ' · ' + x.error),
        })),
      );
    } catch (e) {
      setAllRes([{ ok: false, text: '✗ ' + (e instanceof Error ? e.message : String(e)) }]);
    } finally {
      setAllBusy(false);
    }
  };
  return (
    <div className={isDefault ? 'qvu-set-card default' : 'qvu-set-card'} data-channel={ch.id}>
      <div className="qvu-set-inline">
        <input
          className="qvu-set-input"
          aria-label="渠道名称"
          placeholder="渠道名称"
          value={ch.name}
          onChange={(e) => set((c) => ({ ...c, name: e.target.value }))}
        />
        {isDefault ? (
          <span className="qvu-set-badge" title="当前默认渠道（润色用）">
            ✓ 默认
          </span>
        ) : (
          <button type="button" className="qvu-set-btn" onClick={onDefault}>
            设为默认
          </button>
        )}
        <button type="button" className="qvu-set-btn danger" onClick={onDelete}>
          删除
        </button>
      </div>
      <Group title="地址">
        <Hint>可填多个；第一行是主地址。地址填到 /v1 为止，不要带 /chat/completions —— 应用会自动拼接口路径</Hint>
        {addrs.map((a, i) => (
          <div className="qvu-set-inline" key={i}>
            {i === 0 ? <span className="qvu-set-tag">主</span> : null}
            <input
              aria-label={i === 0 ? 'LLM 主地址' : 'LLM 备用地址 ' + i}
              className="qvu-set-input wide"
              placeholder={
                i === 0 ? '主地址，如 https://api.example.com/v1' : '备用地址，如 https://backup.example.com/v1'
              }
              value={a}
              onChange={(e) => {
                const all = addrs.map((x, j) => (j === i ? e.target.value : x));
                set((c) => ({ ...c, baseUrl: all[0], fallbacks: all.slice(1) }));
              }}
            />
            {i > 0 ? (
              <button
                type="button"
                className="qvu-set-btn"
                onClick={() => {
                  const all = moveToFront(addrs, i);
                  set((c) => ({ ...c, baseUrl: all[0], fallbacks: all.slice(1) }));
                }}
              >
                设为主
              </button>
            ) : null}
            <button
              type="button"
              className="qvu-set-btn"
              aria-label="删除地址"
              onClick={() => {
                const all = addrs.filter((_, j) => j !== i);
                set((c) => ({ ...c, baseUrl: all[0] ?? '', fallbacks: all.slice(1) }));
              }}
            >
              ×
            </button>
          </div>
        ))}
        <AddField placeholder="备用地址（可选），回车添加" button="＋ 地址" onAdd={addAddr}>
          <button type="button" className="qvu-set-btn" disabled={allBusy} onClick={() => void testAll()}>
            {allBusy ? '测试中…' : '测全部地址'}
          </button>
        </AddField>
        {allRes.map((r, i) => (
          <p key={i} className={r.ok ? 'qvu-set-ok' : 'qvu-set-err'}>
            {r.text}
          </p>
        ))}
      </Group>
      <Group title="Key" desc="可填多个 Key；测试时可选择用哪个">
        {ch.keys.map((k, i) => (
          <div className="qvu-set-inline" key={k.id || i}>
            <input
              className="qvu-set-input"
              placeholder="名称"
              value={k.name}
              onChange={(e) =>
                set((c) => ({ ...c, keys: c.keys.map((x, j) => (j === i ? { ...x, name: e.target.value } : x)) }))
              }
            />
            <input
              className="qvu-set-input wide"
              type="password"
              autoComplete="off"
              placeholder={k.masked ? `已保存 ${k.masked}（留空保持不变，重新输入覆盖）` : 'API Key'}
              value={k.value}
              onChange={(e) =>
                set((c) => ({ ...c, keys: c.keys.map((x, j) => (j === i ? { ...x, value: e.target.value } : x)) }))
              }
            />
            <button
              type="button"
              className="qvu-set-btn"
              aria-label="删除 Key"
              onClick={() => set((c) => ({ ...c, keys: c.keys.filter((_, j) => j !== i) }))}
            >
              ×
            </button>
          </div>
        ))}
        <div className="qvu-set-inline">
          <input
            className="qvu-set-input"
            placeholder="名称"
            value={keyName}
            onChange={(e) => setKeyName(e.target.value)}
          />
          <input
            className="qvu-set-input wide"
            type="password"
            autoComplete="off"
            placeholder="新 API Key"
            value={keyValue}
            onChange={(e) => setKeyValue(e.target.value)}
          />
          <button
            type="button"
            className="qvu-set-btn"
            onClick={() => {
              const v = keyValue.trim();
              if (!v) return;
              set((c) => ({
                ...c,
                keys: [
                  ...c.keys,
                  { id: uid('lk'), name: keyName.trim() || 'Key ' + (c.keys.length + 1), value: v, masked: '' },
                ],
              }));
              setKeyName('');
              setKeyValue('');
            }}
          >
            ＋ Key
          </button>
        </div>
      </Group>
      <Group title="模型" desc="点模型名切换默认（✓）；润色用默认模型">
        {ch.models.length ? (
          <div className="qvu-set-inline wrap">
            {ch.models.map((m) => (
              <span key={m.name} className="qvu-set-pill">
                <button type="button" className="qvu-set-link" onClick={() => setDefaultModel(m.name)}>
                  {(m.name === ch.defaultModel ? '✓ ' : '') + m.name}
                </button>
                <button
                  type="button"
                  className="qvu-set-link"
                  aria-label={'删除模型 ' + m.name}
                  onClick={() =>
                    set((c) => {
                      const rest = c.models.filter((x) => x.name !== m.name);
                      const def = c.defaultModel === m.name ? (rest[0]?.name ?? '') : c.defaultModel;
                      return { ...c, models: rest.map((x) => ({ ...x, default: x.name === def })), defaultModel: def };
                    })
                  }
                >
                  ×
                </button>
              </span>
            ))}
          </div>
        ) : (
          <Hint>暂无模型 · 在下方添加</Hint>
        )}
        <AddField placeholder="模型名（如 qwen-max），回车添加" button="＋ 模型" onAdd={addModelName} />
      </Group>
      <div className="qvu-set-inline">
        <select
          className="qvu-set-input"
          aria-label="测试用 Key"
          value={keyId}
          onChange={(e) => setTestKey(e.target.value)}
        >
          {ch.keys.length ? (
            ch.keys.map((k) => (
              <option key={k.id} value={k.id}>
                {(k.name || 'Key') + (k.masked ? '' : '（新）')}
              </option>
            ))
          ) : (
            <option value="">（无 Key，先添加）</option>
          )}
        </select>
        <select
          className="qvu-set-input"
          aria-label="测试用模型"
          value={mdl}
          onChange={(e) => setTestModel(e.target.value)}
        >
          {ch.models.length ? (
            ch.models.map((m) => (
              <option key={m.name} value={m.name}>
                {m.name}
              </option>
            ))
          ) : (
            <option value="">（无模型，先添加）</option>
          )}
        </select>
        <button type="button" className="qvu-set-btn" disabled={msg?.state === 'testing'} onClick={() => void test()}>
          {msg?.state === 'testing' ? '测试中…' : '测试'}
        </button>
      </div>
      {msg ? (
        <p className={msg.state === 'ok' ? 'qvu-set-ok' : msg.state === 'err' ? 'qvu-set-err' : 'qvu-set-hint'}>
          {msg.msg}
        </p>
      ) : null}
    </div>
  );
}
