/** The appearance tab: theme, seed colours, canvas sizes and presets, previewed live while it shows. */
import { useRef, useState } from 'react';
import {
  DASH,
  DEFAULTS,
  PRESETS,
  clampTexts,
  followTokens,
  normalize,
  presetFileText,
  presetFromFile,
  textContrasts,
  type Appearance,
  type OvToken,
  type Preset,
  type Sizes,
} from '../appearance';
import { browserDownload } from '../../runtime/diagnosticsActions';
import { hasHostBridge } from '../../platform/bridge';
import { QVUDesktop } from '../../platform/desktop';
import type { ThemeControl } from '../themeMode';
import { ColorPicker } from './ColorPicker';
import { Group, Hint, Row, errText, type PageProps } from './parts';

export const appearanceOf = (a: unknown): Appearance => normalize({ canvas: { appearance: a } });

const RANGES: [keyof Sizes, string, number, number, number][] = [
  ['gridSize', '网格大小', 0.8, 2.6, 0.1],
  ['gridGap', '网格间距', 16, 40, 1],
  ['edgeWidth', '粗细', 1, 4, 0.1],
  ['nodeRadius', '圆角', 6, 20, 1],
  ['nodeSelWidth', '选中描边', 1, 4, 0.5],
];

const TUNE: readonly (readonly [string, readonly (readonly [OvToken, string])[]])[] = [
  [
    '面板 / 卡片',
    [
      ['bg', '底色'],
      ['panel', '面板'],
      ['layer', '层'],
      ['border', '边框'],
      ['border2', '强边框'],
      ['nodeBg', '卡片底色'],
    ],
  ],
  [
    '文字',
    [
      ['text', '正文'],
      ['text2', '次要文字'],
      ['nodeText', '卡片文字'],
      ['nodeText2', '卡片次要文字'],
    ],
  ],
  [
    '画布',
    [
      ['canvasBg', '画布底色'],
      ['gridDot', '网格'],
      ['edge', '连线'],
      ['edgeHot', '连线高亮'],
    ],
  ],
  ['强调', [['brand', '品牌色']]],
];

const uniqueName = (want: string, taken: ReadonlySet<string>): string => {
  if (!taken.has(want)) return want;
  let n = 2;
  while (taken.has(`${want} ${n}`)) n++;
  return `${want} ${n}`;
};

export function AppearancePage({ draft, update, setStatus, theme }: PageProps & { theme: ThemeControl }) {
  const a = appearanceOf(draft.canvas.appearance);
  const put = (next: Appearance) => update((d) => ({ ...d, canvas: { ...d.canvas, appearance: next } }));
  const seeds = (patch: Partial<Appearance['seeds']>) => put({ ...a, seeds: { ...a.seeds, ...patch } });
  const sizes = (patch: Partial<Sizes>) => put({ ...a, sizes: { ...a.sizes, ...patch } });
  const mode = theme.mode();
  const [picked, setPicked] = useState('');
  const use = (p: Preset) => {
    setPicked(p.name);
    put({
      ...a,
      seeds: { ...p.seeds },
      overrides: { ...p.overrides },
      overridesDark: { ...p.overridesDark },
      sizes: { ...p.sizes },
    });
  };
  const saveAsPreset = () => {
    const taken = new Set([...PRESETS, ...a.presets].map((p) => p.name));
    let n = a.presets.length + 1;
    while (taken.has('我的预设 ' + n)) n++;
    const p: Preset = {
      name: '我的预设 ' + n,
      seeds: a.seeds,
      overrides: a.overrides,
      overridesDark: a.overridesDark,
      sizes: a.sizes,
    };
    setPicked(p.name);
    put({ ...a, presets: [...a.presets, p].slice(-12) });
  };
  const mine = a.presets.some((p) => p.name === picked);
  const dark = theme.dark();
  const palette = followTokens(a, dark);
  const ov = dark ? a.overridesDark : a.overrides;
  const setOv = (next: Partial<Record<OvToken, string>>) =>
    put(dark ? { ...a, overridesDark: next } : { ...a, overrides: next });
  const follow = (t: OvToken) => {
    const next = { ...ov };
    delete next[t];
    setOv(next);
  };
  const followed = followTokens({ ...a, overrides: {}, overridesDark: {} }, dark);
  const fileInput = useRef<HTMLInputElement>(null);
  const exportPreset = () => {
    const name = picked || '我的外观';
    const { seeds: sd, overrides, overridesDark, sizes: sz } = a;
    const text = presetFileText({ name, seeds: sd, overrides, overridesDark, sizes: sz });
    const blob = new Blob([text], { type: 'application/json' });
    const file = name + '.json';
    Promise.resolve(hasHostBridge() ? QVUDesktop.saveBlob(blob, file) : browserDownload(blob, file)).catch((e) =>
      setStatus({ type: 'err', text: '导出失败：' + errText(e) }),
    );
  };
  const importPreset = async (file: File) => {
    const p = file.size > 1_000_000 ? null : presetFromFile(await file.text());
    if (!p) {
      setStatus({ type: 'err', text: '不是外观预设文件：' + file.name });
      return;
    }
    const name = uniqueName(p.name, new Set([...PRESETS, ...a.presets].map((x) => x.name)));
    const added = { ...p, name };
    setPicked(name);
    put({
      ...a,
      seeds: added.seeds,
      overrides: added.overrides,
      overridesDark: added.overridesDark,
      sizes: added.sizes,
      presets: [...a.presets, added].slice(-12),
    });
    setStatus({ type: 'ok', text: '已导入预设「' + name + '」（保存配置后生效）' });
  };
  return (
    <div className="qvu-set-page" data-page="appearance">
      <Group title="主题">
        <div className="qvu-set-inline">
          {(
            [
              ['light', '亮色'],
              ['dark', '暗色'],
              ['system', '跟随系统'],
            ] as const
          ).map(([m, label]) => (
            <button
              key={m}
              type="button"
              className={mode === m ? 'qvu-set-chip on' : 'qvu-set-chip'}
              aria-pressed={mode === m}
              onClick={() => theme.set(m)}
            >
              {label}
            </button>
          ))}
        </div>
      </Group>
      <Group title="配色">
        <Row label="中性基调">
          <ColorPicker label="中性基调" value={a.seeds.neutral} onChange={(c) => seeds({ neutral: c })} />
        </Row>
        <Row label="强调色">
          <ColorPicker label="强调色" value={a.seeds.accent} onChange={(c) => seeds({ accent: c })} />
        </Row>
        <Row label="画布深浅">
          <input
            type="range"
            min={0}
            max={60}
            aria-label="画布深浅"
            value={a.seeds.depth}
            onChange={(e) => seeds({ depth: Number(e.target.value) })}
          />
          <span>{a.seeds.depth}</span>
        </Row>
      </Group>
      <Group title={'界面微调（' + (dark ? '暗色' : '亮色') + '）'} desc="只改当前主题；未改的颜色跟随种子自动配色">
        {TUNE.map(([head, tokens]) => (
          <div key={head} className="qvu-set-tune">
            <div className="qvu-set-tune-head">{head}</div>
            {tokens.map(([t, label]) => (
              <Row key={t} label={label}>
                <ColorPicker label={label} value={palette[t]} onChange={(c) => setOv({ ...ov, [t]: c })} />
                {ov[t] ? (
                  <button type="button" className="qvu-set-btn" title="回到自动配色" onClick={() => follow(t)}>
                    {'跟随 ' + followed[t]}
                  </button>
                ) : (
                  <span className="qvu-set-desc">{'跟随 ' + followed[t]}</span>
                )}
              </Row>
            ))}
          </div>
        ))}
        <div className="qvu-set-inline">
          <button type="button" className="qvu-set-btn" disabled={!Object.keys(ov).length} onClick={() => setOv({})}>
            恢复跟随自动配色
          </button>
        </div>
      </Group>
      <Group title="字体与对比度" desc="与底色的对比度（正文 AA 4.5:1）">
        {textContrasts(a, dark).map((r) => (
          <Row key={r.token} label={r.label}>
            <span className={r.ratio >= 4.5 ? 'qvu-set-ratio ok' : 'qvu-set-ratio low'} data-token={r.token}>
              {r.ratio.toFixed(2) + ':1'}
            </span>
            {r.ratio >= 4.5 ? null : <span className="qvu-set-desc">低于 4.5:1，不易阅读</span>}
          </Row>
        ))}
        <div className="qvu-set-inline">
          <button type="button" className="qvu-set-btn" onClick={() => put(clampTexts(a, dark))}>
            把 4 项文字夹到 4.5:1
          </button>
        </div>
      </Group>
      <Group title="画布">
        <Row label="网格样式">
          <select
            className="qvu-set-input"
            aria-label="网格样式"
            value={a.sizes.gridStyle}
            onChange={(e) => sizes({ gridStyle: e.target.value as Sizes['gridStyle'] })}
          >
            <option value="dots">点</option>
            <option value="lines">线</option>
            <option value="blank">空白</option>
          </select>
        </Row>
        <Row label="线型">
          <select
            className="qvu-set-input"
            aria-label="线型"
            value={a.sizes.edgeDash}
            onChange={(e) => sizes({ edgeDash: e.target.value as keyof typeof DASH })}
          >
            <option value="solid">实线</option>
            <option value="dashed">虚线</option>
            <option value="dotted">点线</option>
          </select>
        </Row>
        {RANGES.map(([k, label, lo, hi, step]) => (
          <Row key={k} label={label}>
            <input
              type="range"
              min={lo}
              max={hi}
              step={step}
              aria-label={label}
              value={a.sizes[k] as number}
              onChange={(e) => sizes({ [k]: Number(e.target.value) })}
            />
            <span>{String(a.sizes[k])}</span>
          </Row>
        ))}
      </Group>
      <Group title="预设">
        <div className="qvu-set-inline wrap">
          {[...PRESETS, ...a.presets].map((p) => (
            <button
              key={p.name}
              type="button"
              className={picked === p.name ? 'qvu-set-chip on' : 'qvu-set-chip'}
              onClick={() => use(p)}
            >
              {p.name}
            </button>
          ))}
          <button type="button" className="qvu-set-btn" onClick={saveAsPreset}>
            保存当前为预设
          </button>
          {mine ? (
            <button
              type="button"
              className="qvu-set-btn danger"
              onClick={() => {
                put({ ...a, presets: a.presets.filter((p) => p.name !== picked) });
                setPicked('');
              }}
            >
              删除这个预设
            </button>
          ) : null}
          <button type="button" className="qvu-set-btn" onClick={() => fileInput.current?.click()}>
            导入
          </button>
          <input
            ref={fileInput}
            type="file"
            accept=".json,application/json"
            hidden
            onChange={(e) => {
              const f = e.target.files?.[0];
              e.target.value = '';
              if (f) void importPreset(f);
            }}
          />
          <button type="button" className="qvu-set-btn" onClick={exportPreset}>
            导出
          </button>
          <button type="button" className="qvu-set-btn" onClick={() => put({ ...DEFAULTS, presets: a.presets })}>
            全部恢复默认
          </button>
        </div>
        <Hint>预设存的是「种子 + 覆盖 + 尺寸」整份快照</Hint>
      </Group>
    </div>
  );
}
