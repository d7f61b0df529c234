/**
 * The settings row of a configuration or layer node (model button and image
 * summary) and its two panels: "模型设置" and "图像设置". The panels float
 * over the page beside their button; every pick is one patch for the node.
 */
import { useEffect, useLayoutEffect, useRef, useState, type ReactElement, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import type { ConfigRecord } from '../../../generation/config';
import { customSizeFlag, QUALITY_LEVELS, RES_KEYS, standardSizeOf } from '../../../generation/sizePolicy';
import type { NodeData } from '../../../document/model';
import {
  customSizePatch,
  pickAlignPatch,
  pickAutoPatch,
  pickGroupPatch,
  pickModelPatch,
  pickQualityPatch,
  pickRatioPatch,
  pickServicePatch,
  pickTierPatch,
  placePanel,
  qualityTip,
  ratioChipName,
  rowView,
  sidesOf,
  type ModelOpt,
  type RowView,
} from './model';

type Anchor = { left: number; top: number; bottom: number };
type Place = (anchor: Anchor, size?: { w?: number; h?: number }) => { left: number; top: number };

/** What a panel is placed beside: a ref (the row's buttons), an element, or a rectangle (plugins). */
export type PanelAnchor = RefObject<HTMLElement> | Element | Anchor;

function rectOf(a: PanelAnchor): Anchor | null {
  const el = a instanceof Element ? a : 'current' in a ? a.current : null;
  if (el) {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, bottom: r.bottom };
  }
  return 'top' in a ? { left: a.left, top: a.top, bottom: a.bottom } : null;
}

/**
 * A panel over the page: placed beside its anchor (again on window resize),
 * closed by Escape or a press outside it and outside the `keep` elements.
 */
function FloatPanel({
  anchor,
  place = placePanel,
  keep,
  onClose,
  className,
  label,
  children,
}: {
  anchor: PanelAnchor;
  place?: Place;
  keep: readonly RefObject<HTMLElement>[];
  onClose: () => void;
  className: string;
  label: string;
  children: ReactNode;
}): ReactElement {
  const el = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useLayoutEffect(() => {
    const put = () => {
      const a = rectOf(anchor);
      const box = el.current?.getBoundingClientRect();
      if (a) setPos(place(a, box ? { w: box.width, h: box.height } : undefined));
    };
    put();
    window.addEventListener('resize', put);
    return () => window.removeEventListener('resize', put);
  }, [anchor, place]);
  useEffect(() => {
    const down = (e: PointerEvent) => {
      const t = e.target as Node;
      if (el.current?.contains(t) || keep.some((k) => k.current?.contains(t))) return;
      closeRef.current();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      closeRef.current();
    };
    window.addEventListener('pointerdown', down, true);
    window.addEventListener('keydown', key, true);
    return () => {
      window.removeEventListener('pointerdown', down, true);
      window.removeEventListener('keydown', key, true);
    };
  }, [keep]);
  return createPortal(
    <div
      ref={el}
      className={'qvu-gc-panel ' + className}
      role="dialog"
      aria-label={label}
      style={pos ? { left: pos.left, top: pos.top } : { left: -9999, top: -9999 }}
      // The panel sits outside the card: its presses and wheel must not move the canvas or the card.
      onPointerDown={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onWheel={(e) => e.stopPropagation()}
      onContextMenu={(e) => e.stopPropagation()}
    >
      <div className="qvu-gc-title">{label}</div>
      {children}
    </div>,
    document.body,
  );
}

export interface GenConfigPanelProps {
  anchor: PanelAnchor;
  placePanel?: Place;
  providers: readonly { id: string; name?: string }[];
  keyGroups: readonly { id: string; name?: string }[];
  modelOpts: readonly ModelOpt[];
  curProviderId: string;
  curKeyGroup: string;
  curModel: string;
  modelAvailable: boolean;
  onClose(): void;
  onPickProvider(id: string): void;
  onPickGroup(id: string): void;
  onPickModel(model: string): void;
  /** Elements whose presses do not close the panel (the row's buttons). */
  keep?: readonly RefObject<HTMLElement>[];
}

const NO_KEEP: readonly RefObject<HTMLElement>[] = [];

/** "模型设置": service, key group, model grid. */
export function GenConfigPanel(p: GenConfigPanelProps): ReactElement {
  const noServices = !p.providers.length;
  const noGroups = !p.keyGroups.length;
  return (
    <FloatPanel
      anchor={p.anchor}
      place={p.placePanel}
      keep={p.keep ?? NO_KEEP}
      onClose={p.onClose}
      className="qvu-gc-model"
      label="模型设置"
    >
      <div className="qvu-gc-fields">
        <label className="qvu-gc-field" title="服务商（生图服务）">
          <span>服务商</span>
          <select
            value={noServices ? '' : p.curProviderId}
            disabled={noServices}
            onChange={(e) => p.onPickProvider(e.target.value)}
          >
            {noServices ? (
              <option value="">无服务商</option>
            ) : (
              p.providers.map((s) => (
                <option key={s.id} value={s.id}>
                  {s.name || s.id}
                </option>
              ))
            )}
          </select>
        </label>
        <label className="qvu-gc-field" title={noGroups ? '该服务商没有 Key 分组' : 'Key 分组'}>
          <span>分组</span>
          <select
            value={noGroups ? '' : p.curKeyGroup}
            disabled={noGroups}
            onChange={(e) => p.onPickGroup(e.target.value)}
          >
            {noGroups ? (
              <option value="">无分组</option>
            ) : (
              <>
                {p.keyGroups.some((k) => k.id === p.curKeyGroup) ? null : <option value={p.curKeyGroup}>—</option>}
                {p.keyGroups.map((k) => (
                  <option key={k.id} value={k.id}>
                    {k.name || k.id}
                  </option>
                ))}
              </>
            )}
          </select>
        </label>
      </div>
      {p.modelOpts.length ? (
        <div className="qvu-gc-grid">
          {p.modelOpts.map((m) => {
            const cur = m.value === p.curModel;
            return (
              <button
                key={m.value}
                type="button"
                className={
                  'qvu-gc-model-btn' + (cur ? ' qvu-on' : '') + (cur && !p.modelAvailable ? ' qvu-gc-err' : '')
                }
                title={m.value}
                onClick={() => p.onPickModel(m.value)}
              >
                <span className="qvu-gc-model-name">{m.label}</span>
                {cur ? <span className="qvu-gc-check">✓</span> : null}
              </button>
            );
          })}
        </div>
      ) : (
        <div className="qvu-gc-empty">该服务商还没有模型，请先在「设置 → 生图服务」添加</div>
      )}
    </FloatPanel>
  );
}

/** "图像设置": quality, size, resolution, ratio. */
export function ImageSettingsPanel({
  anchor,
  keep,
  data,
  view,
  onClose,
  onPatch,
}: {
  anchor: RefObject<HTMLElement>;
  keep: readonly RefObject<HTMLElement>[];
  data: NodeData;
  view: RowView;
  onClose(): void;
  onPatch(patch: NodeData): void;
}): ReactElement {
  const [sides, setSides] = useState(() => sidesOf(data));
  // A stored size (a pick, an undo) replaces what the inputs show.
  const std = standardSizeOf(data);
  const [shownStd, setShownStd] = useState(std);
  if (shownStd !== std) {
    setShownStd(std);
    setSides(sidesOf(data));
  }
  const commit = () => {
    const patch = customSizePatch(data, sides[0], sides[1]);
    if (patch) onPatch(patch);
    else setSides(sidesOf(data));
  };
  const ratio = data.ratio === undefined ? '1:1' : String(data.ratio);
  const auto = ratio === 'auto';
  const tier = auto ? '' : String(data.res ?? '1K');
  const custom = data.custom === true && typeof data.customSize === 'string' && data.customSize.trim() !== '';
  const flag = custom ? customSizeFlag(String(data.customSize).trim()) : null;
  const quality = view.supportsQuality ? String(data.quality ?? 'auto') : 'auto';
  const side = (i: 0 | 1, tip: string) => (
    <input
      className="qvu-gc-side"
      inputMode="numeric"
      aria-label={i ? '高' : '宽'}
      title={tip}
      value={sides[i]}
      onChange={(e) => {
        const v = e.target.value.replace(/[^\d]/g, '');
        setSides(i ? [sides[0], v] : [v, sides[1]]);
      }}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') commit();
      }}
    />
  );
  return (
    <FloatPanel anchor={anchor} keep={keep} onClose={onClose} className="qvu-gc-image" label="图像设置">
      <div className="qvu-gc-sec" data-sec="quality">
        <div className="qvu-gc-sec-h">质量</div>
        <div className="qvu-gc-chips">
          {QUALITY_LEVELS.map((l) => (
            <button
              key={l.value}
              type="button"
              className={'qvu-chip' + (quality === l.value ? ' qvu-on' : '')}
              disabled={!view.supportsQuality && l.value !== 'auto'}
              title={qualityTip(l.value, view.supportsQuality)}
              onClick={() => onPatch(pickQualityPatch(l.value))}
            >
              {l.label}
            </button>
          ))}
        </div>
        {!view.supportsQuality ? (
          <div className="qvu-gc-hint">
            当前模型不支持质量档位（已按「自动」发送）· 可在「设置 → 生图服务」里勾选启用
          </div>
        ) : view.qualityRejected ? (
          <div className="qvu-gc-hint qvu-gc-warn">
            该渠道拒绝了 quality 参数，已按「自动」发送；可在设置里取消勾选以免每次白试
          </div>
        ) : null}
      </div>
      <div className="qvu-gc-sec" data-sec="size">
        <div className="qvu-gc-sec-h">
          尺寸
          <label
            className="qvu-gc-align"
            title="开启后自定义尺寸会在失焦/回车时就近取整到 16 的倍数；内置预设尺寸本身都已是 16 的倍数，不受影响"
          >
            <input
              type="checkbox"
              checked={data.align16 === true}
              onChange={(e) => onPatch(pickAlignPatch(e.target.checked))}
            />
            16 倍数对齐
          </label>
        </div>
        <div className="qvu-gc-size">
          {side(0, '宽（手动修改即切换为自定义尺寸）')}
          <span className="qvu-gc-x">×</span>
          {side(1, '高（手动修改即切换为自定义尺寸）')}
          {flag ? (
            <span className={'qvu-gc-flag' + (flag.flag === '尺寸无效' ? ' qvu-gc-bad' : '')} title={flag.tip}>
              {flag.flag}
            </span>
          ) : custom ? (
            <span className="qvu-gc-flag">自定义</span>
          ) : null}
        </div>
      </div>
      <div className="qvu-gc-sec" data-sec="res">
        <div className="qvu-gc-sec-h">分辨率</div>
        <div className="qvu-gc-chips">
          {RES_KEYS.map((k) => (
            <button
              key={k}
              type="button"
              className={'qvu-chip' + (!custom && tier === k ? ' qvu-on' : '')}
              disabled={auto}
              title="按比例预设查表得到像素尺寸"
              onClick={() => onPatch(pickTierPatch(data, k, view.presets))}
            >
              {k}
            </button>
          ))}
          <button
            type="button"
            className={'qvu-chip' + (auto ? ' qvu-on' : '')}
            title="不指定比例与档位，交由渠道决定"
            onClick={() => onPatch(pickAutoPatch(data, view.presets))}
          >
            自动
          </button>
        </div>
      </div>
      <div className="qvu-gc-sec" data-sec="ratio">
        <div className="qvu-gc-sec-h">宽高比</div>
        <div className="qvu-gc-chips qvu-gc-ratios">
          {view.presets.map((p) => (
            <button
              key={p.value}
              type="button"
              className={'qvu-chip' + (!custom && ratio === p.value ? ' qvu-on' : '')}
              title={p.label}
              onClick={() => onPatch(pickRatioPatch(data, p.value, view.presets))}
            >
              {ratioChipName(p)}
            </button>
          ))}
        </div>
      </div>
    </FloatPanel>
  );
}

/** The compact row on the card: model button (and, for configuration nodes, the image summary). */
export function SettingsRow({
  cfg,
  data,
  layer = false,
  onPatch,
}: {
  cfg: ConfigRecord | null;
  data: NodeData;
  layer?: boolean;
  onPatch(patch: NodeData): void;
}): ReactElement {
  const view = rowView(cfg, data, layer);
  const [open, setOpen] = useState<'model' | 'image' | null>(null);
  const modelBtn = useRef<HTMLButtonElement>(null);
  const sumBtn = useRef<HTMLButtonElement>(null);
  const [keep] = useState(() => [modelBtn, sumBtn] as const);
  const [sumKeep] = useState(() => [sumBtn] as const);
  const close = () => setOpen(null);
  return (
    <div className="qvu-gc-row">
      <button
        ref={modelBtn}
        type="button"
        className={'qvu-gc-modelbtn' + (view.available ? '' : ' qvu-gc-err') + (open === 'model' ? ' qvu-on' : '')}
        title={view.modelTip}
        onClick={() => setOpen(open === 'model' ? null : 'model')}
      >
        <span className="qvu-gc-dot" />
        <span className="qvu-gc-modelname">{view.model || '选择模型'}</span>
        <span className="qvu-gc-caret">▾</span>
      </button>
      {layer ? null : (
        <button
          ref={sumBtn}
          type="button"
          className={'qvu-gc-summary' + (open === 'image' ? ' qvu-on' : '')}
          title={view.summaryTip}
          onClick={() => setOpen(open === 'image' ? null : 'image')}
        >
          {view.summary}
        </button>
      )}
      {open === 'model' ? (
        <GenConfigPanel
          anchor={modelBtn}
          keep={keep}
          providers={view.services}
          keyGroups={view.keyGroups}
          modelOpts={view.modelOpts}
          curProviderId={view.service?.id ?? ''}
          curKeyGroup={view.keyGroup}
          curModel={view.model}
          modelAvailable={view.available}
          onClose={close}
          onPickProvider={(id) => onPatch(pickServicePatch(cfg, data, id))}
          onPickGroup={(id) => onPatch(pickGroupPatch(data, id))}
          onPickModel={(m) => {
            onPatch(pickModelPatch(m));
            close();
          }}
        />
      ) : null}
      {open === 'image' ? (
        <ImageSettingsPanel anchor={sumBtn} keep={sumKeep} data={data} view={view} onClose={close} onPatch={onPatch} />
      ) : null}
    </div>
  );
}
