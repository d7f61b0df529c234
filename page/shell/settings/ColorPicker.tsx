/**
 * A colour field: a swatch that opens a picker with a saturation/value square,
 * a hue slider, R/G/B and hex fields and, where the engine has one, the
 * system eyedropper.
 */
import { useEffect, useRef, useState, type PointerEvent as RPointerEvent } from 'react';
import { badgeInk, hexOfHsv, hsvOf, type Hsv } from '../colorModel';
import { hex, normHex, rgb } from '../themeTokens';
import { usePopover } from '../usePopover';

interface EyeDropperLike {
  open(): Promise<{ sRGBHex: string }>;
}
const eyeDropper = (): (new () => EyeDropperLike) | null =>
  (globalThis as { EyeDropper?: new () => EyeDropperLike }).EyeDropper ?? null;

const HEX_INPUT = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i;

export function ColorPicker({
  value,
  label,
  onChange,
}: {
  value: string;
  label: string;
  onChange(colour: string): void;
}) {
  const pop = usePopover();
  const colour = normHex(value);
  return (
    <span className="qvu-cp">
      <button
        ref={pop.anchor}
        type="button"
        className="qvu-cp-swatch"
        aria-label={label}
        aria-expanded={pop.open}
        style={{ background: colour, color: badgeInk(colour) }}
        onClick={pop.toggle}
      >
        {colour}
      </button>
      {pop.open ? (
        <div ref={pop.menu} className="qvu-cp-pop" role="dialog" aria-label={label}>
          <PickerBody colour={colour} onChange={onChange} />
        </div>
      ) : null}
    </span>
  );
}

function PickerBody({ colour, onChange }: { colour: string; onChange(c: string): void }) {
  // Hue and saturation are kept across greys and black, where the colour alone loses them.
  const [hsv, setHsv] = useState<Hsv>(() => hsvOf(colour));
  useEffect(() => {
    setHsv((cur) => (hexOfHsv(cur) === colour ? cur : hsvOf(colour)));
  }, [colour]);
  const [typed, setTyped] = useState(colour);
  useEffect(() => setTyped(colour), [colour]);
  const put = (next: Hsv) => {
    setHsv(next);
    onChange(hexOfHsv(next));
  };
  const square = useRef<HTMLDivElement>(null);
  const fromPointer = (e: RPointerEvent) => {
    const r = square.current!.getBoundingClientRect();
    const s = Math.max(0, Math.min(1, (e.clientX - r.left) / r.width));
    const v = 1 - Math.max(0, Math.min(1, (e.clientY - r.top) / r.height));
    put({ ...hsv, s, v });
  };
  const channels = rgb(colour);
  const Dropper = eyeDropper();
  return (
    <>
      <div
        ref={square}
        className="qvu-cp-sv"
        style={{ backgroundColor: hexOfHsv({ h: hsv.h, s: 1, v: 1 }) }}
        onPointerDown={(e) => {
          e.currentTarget.setPointerCapture(e.pointerId);
          fromPointer(e);
        }}
        onPointerMove={(e) => {
          if (e.currentTarget.hasPointerCapture(e.pointerId)) fromPointer(e);
        }}
      >
        <span className="qvu-cp-dot" style={{ left: `${hsv.s * 100}%`, top: `${(1 - hsv.v) * 100}%` }} />
      </div>
      <input
        className="qvu-cp-hue"
        type="range"
        min={0}
        max={359}
        aria-label="色相"
        value={Math.round(hsv.h)}
        onChange={(e) => put({ ...hsv, h: Number(e.target.value) })}
      />
      <div className="qvu-cp-rgb">
        {(['R', 'G', 'B'] as const).map((name, i) => (
          <label key={name}>
            {name}
            <input
              type="number"
              min={0}
              max={255}
              aria-label={name}
              value={channels[i]}
              onChange={(e) => {
                const n = Number(e.target.value);
                if (!Number.isFinite(n)) return;
                const next = [...channels];
                next[i] = n;
                onChange(hex(next));
              }}
            />
          </label>
        ))}
      </div>
      <input
        className="qvu-set-input qvu-cp-hex"
        aria-label="十六进制颜色"
        placeholder="支持 #rgb / #rrggbb"
        value={typed}
        onChange={(e) => {
          const t = e.target.value.trim();
          setTyped(t);
          if (HEX_INPUT.test(t)) onChange(normHex(t.startsWith('#') ? t : '#' + t));
        }}
      />
      <span className="qvu-set-hint">支持 #rgb / #rrggbb</span>
      {Dropper ? (
        <button
          type="button"
          className="qvu-set-btn"
          onClick={() => {
            new Dropper()
              .open()
              .then((r) => onChange(normHex(r.sRGBHex)))
              .catch(() => {
                /* the user cancelled the pick */
              });
          }}
        >
          从屏幕取色
        </button>
      ) : null}
    </>
  );
}
