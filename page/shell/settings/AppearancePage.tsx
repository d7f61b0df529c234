/** The appearance tab: theme, seed colours, canvas sizes and presets, previewed live while it shows. */
import { useState } from 'react';
import { DASH, DEFAULTS, PRESETS, normalize, type Appearance, type Preset, type Sizes } from '../appearance';
import type { ThemeControl } from '../themeMode';
import { Group, Hint, Row, type PageProps } from './parts';

export const appearanceOf = (a: unknown): Appearance => normalize({ canvas: { appearance: a } });

const RANGES: [keyof Sizes, string, number, number, number][] = [
  ['gridSize', '网格大小', 0.8, 2.6, 0.1],
  ['gridGap', '网格间距', 16, 40, 1],
  ['edgeWidth', '粗细', 1, 4, 0.1],
  ['nodeRadius', '圆角', 6, 20, 1],
  ['nodeSelWidth', '选中描边', 1, 4, 0.5],
];

export function AppearancePage({ draft, update, theme }: PageProps & { theme: ThemeControl }) {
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
          <input
            type="color"
            aria-label="中性基调"
            value={a.seeds.neutral}
            onChange={(e) => seeds({ neutral: e.target.value })}
          />
          <code>{a.seeds.neutral}</code>
        </Row>
        <Row label="强调色">
          <input
            type="color"
            aria-label="强调色"
            value={a.seeds.accent}
            onChange={(e) => seeds({ accent: e.target.value })}
          />
          <code>{a.seeds.accent}</code>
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
          <button type="button" className="qvu-set-btn" onClick={() => put({ ...DEFAULTS, presets: a.presets })}>
            全部恢复默认
          </button>
        </div>
        <Hint>预设存的是「种子 + 覆盖 + 尺寸」整份快照</Hint>
      </Group>
    </div>
  );
}
