/** The general, ratio-preset and shortcut pages: all edit the draft's canvas section and default model. */
import { HOTKEY_DEFAULTS, type HotkeyAction } from '../../canvas/hotkeys';
import { isObj, type Obj } from '../../generation/configShape';
import { wDefaultGenOptions, wResolveDefaultGen } from '../../generation/defaultGen';
import {
  addSizePreset,
  RES_KEYS,
  RATIOS,
  removeSizePreset,
  sizePresetsOf,
  type SizePreset,
} from '../../generation/sizePolicy';
import { QVUDesktop } from '../../platform/desktop';
import { Group, Hint, Row, type PageProps } from './parts';
import { comboOf, HOTKEY_LABELS, hotkeyConflicts, stallMinutes, stallMs } from './prefs';

const useCanvas = ({ draft, update }: PageProps) => {
  const cv = draft.canvas;
  const set = (patch: Obj) => update((d) => ({ ...d, canvas: { ...d.canvas, ...patch } }));
  return [cv, set] as const;
};

export function GeneralPage(props: PageProps & { version: string }) {
  const { draft, update, version } = props;
  const [cv, set] = useCanvas(props);
  const cfg = { providers: draft.providers, defaultGen: draft.defaultGen };
  const options = wDefaultGenOptions(cfg);
  const cur = wResolveDefaultGen(cfg);
  const value =
    cur && options.some((o) => o.providerId === cur.providerId && o.model === cur.model)
      ? cur.providerId + '::' + cur.model
      : '';
  return (
    <div className="qvu-set-page" data-page="general">
      <Group title="版本与更新">
        <Row label="版本">{version || '未知'}</Row>
      </Group>
      <Group title="新建配置节点">
        <Row label="默认模型">
          <select
            className="qvu-set-input wide"
            aria-label="新建配置节点默认模型"
            value={value}
            onChange={(e) => {
              const o = options.find((x) => x.providerId + '::' + x.model === e.target.value);
              update((d) => ({
                ...d,
                defaultGen: o ? { providerId: o.providerId, model: o.model, keyGroup: o.keyGroup } : null,
              }));
            }}
          >
            <option value="">未设置（用系统默认）</option>
            {options.map((o) => (
              <option key={o.providerId + '::' + o.model} value={o.providerId + '::' + o.model}>
                {o.label}
              </option>
            ))}
          </select>
        </Row>
        <Hint>
          新建「配置」节点时预选这里选的模型；删除或关闭该模型后自动回退到主服务第一个启用的模型。已有节点不受影响。
        </Hint>
      </Group>
      {QVUDesktop.isDesktopShell() ? null : (
        <Group title="数据与目录">
          <Hint>数据保存：本浏览器（localStorage/IndexedDB）</Hint>
        </Group>
      )}
      <Group title="生成">
        <Row label="提前结束等待">
          <input
            className="qvu-set-input narrow"
            type="number"
            min={1}
            max={60}
            step={1}
            aria-label="提前结束等待（分钟）"
            value={stallMinutes(cv.taskStallEndMs)}
            onChange={(e) => set({ taskStallEndMs: stallMs(e.target.value) })}
          />
          <span>分钟</span>
        </Row>
        <Hint>任务条：生成 → 等待 → 超过该时长仍无进展才出现「结束」。</Hint>
        <details className="qvu-set-details">
          <summary>更多说明</summary>
          <Hint>可在不误触的前提下提前结束该任务，不影响同批其他任务。</Hint>
        </details>
        <Row label="低缩放简化">
          <label>
            <input
              type="checkbox"
              checked={cv.lodLowZoom !== false}
              onChange={(e) => set({ lodLowZoom: e.target.checked })}
            />{' '}
            缩放到 15% 以下时简化节点（不显示图片）
          </label>
        </Row>
        <Hint>关闭后任何缩放都渲染完整节点，节点多的大画布会更吃资源。</Hint>
        <Row label="提示音">
          <label>
            <input
              type="checkbox"
              checked={cv.soundEnabled === true}
              onChange={(e) => set({ soundEnabled: e.target.checked })}
            />{' '}
            生成完成时提示音
          </label>
        </Row>
      </Group>
    </div>
  );
}

export function SizesPage(props: PageProps) {
  const [cv, set] = useCanvas(props);
  const list = sizePresetsOf(cv);
  const put = (l: SizePreset[]) => set({ sizePresets: l });
  const edit = (value: string, patch: Partial<SizePreset>) =>
    put(list.map((r) => (r.value === value ? { ...r, ...patch } : r)));
  return (
    <div className="qvu-set-page" data-page="sizes">
      <Group title="比例与尺寸预设">
        <Hint>
          可新增、重命名或删除自定义比例。每个比例设置 1K / 2K / 4K 三档实际尺寸；已有生图节点保留当前选定尺寸。
        </Hint>
        <table className="qvu-set-table">
          <thead>
            <tr>
              <th>比例</th>
              {RES_KEYS.map((t) => (
                <th key={t}>{t}</th>
              ))}
              <th>操作</th>
            </tr>
          </thead>
          <tbody>
            {list
              .filter((r) => isObj(r.sizes))
              .map((r) => (
                <tr key={r.value}>
                  <td>
                    <input
                      className="qvu-set-input"
                      placeholder="比例名称，例如 3:2 横版"
                      title="比例名称（只改显示名，不影响已选该比例的节点）"
                      value={r.label || r.value}
                      onChange={(e) => edit(r.value, { label: e.target.value })}
                    />
                  </td>
                  {RES_KEYS.map((t) => (
                    <td key={t}>
                      <input
                        className="qvu-set-input"
                        placeholder="1024x1024"
                        aria-label={`${r.label || r.value} ${t}`}
                        value={r.sizes?.[t] ?? ''}
                        onChange={(e) =>
                          edit(r.value, {
                            sizes: { ...(r.sizes ?? { '1K': '', '2K': '', '4K': '' }), [t]: e.target.value.trim() },
                          })
                        }
                      />
                    </td>
                  ))}
                  <td>
                    <button
                      type="button"
                      className="qvu-set-btn danger"
                      title="删除此比例"
                      onClick={() => put(removeSizePreset(list, r.value))}
                    >
                      删除
                    </button>
                  </td>
                </tr>
              ))}
          </tbody>
        </table>
        <div className="qvu-set-inline">
          <button type="button" className="qvu-set-btn" onClick={() => put(addSizePreset(list))}>
            ＋ 添加比例
          </button>
          <button
            type="button"
            className="qvu-set-btn"
            onClick={() =>
              put(RATIOS.map((r) => ({ value: r.value, label: r.label, sizes: r.sizes ? { ...r.sizes } : null })))
            }
          >
            恢复默认尺寸预设
          </button>
        </div>
      </Group>
    </div>
  );
}

export function HotkeysPage(props: PageProps) {
  const [cv, set] = useCanvas(props);
  const bindings: Record<string, string> = {
    ...HOTKEY_DEFAULTS,
    ...(isObj(cv.hotkeys) ? (cv.hotkeys as Record<string, string>) : {}),
  };
  const conflicts = hotkeyConflicts(bindings, HOTKEY_LABELS);
  const put = (a: HotkeyAction, v: string) => set({ hotkeys: { ...bindings, [a]: v } });
  return (
    <div className="qvu-set-page" data-page="hotkeys">
      <Group title="画布快捷键">
        <Hint>
          覆盖所有画布级快捷键。点击输入框后按下组合键，例如 Tab、Shift+F 或 Ctrl+Alt+M；清空输入框即可禁用该操作。
          {QVUDesktop.isDesktopShell() ? '系统保留快捷键不会被覆盖。' : '浏览器保留快捷键不会被覆盖。'}
        </Hint>
        {(Object.keys(HOTKEY_DEFAULTS) as HotkeyAction[]).map((a) => (
          <Row key={a} label={HOTKEY_LABELS[a]}>
            <input
              className={conflicts[a] ? 'qvu-set-input conflict' : 'qvu-set-input'}
              aria-label={HOTKEY_LABELS[a]}
              data-hotkey={a}
              placeholder="留空禁用"
              value={bindings[a]}
              onKeyDown={(e) => {
                e.preventDefault();
                e.stopPropagation();
                const c = comboOf(e);
                if (c) put(a, c);
              }}
              onChange={(e) => put(a, e.target.value)}
            />
            <button type="button" className="qvu-set-btn" title="清空即禁用该操作" onClick={() => put(a, '')}>
              清空
            </button>
            {conflicts[a] ? <span className="qvu-set-err">与「{conflicts[a].join('」「')}」冲突</span> : null}
          </Row>
        ))}
      </Group>
    </div>
  );
}
