/** Small building blocks shared by the settings pages. */
import { useEffect, useRef, useState, type ReactNode } from 'react';

import type { Draft, DraftService } from './draft';

export type Status = { type: 'ok' | 'err' | 'warn'; text: string } | null;

/** What every page gets: the draft, its update, and the dialog's status line. */
export interface PageProps {
  draft: Draft;
  update(fn: (d: Draft) => Draft): void;
  setStatus(s: Status): void;
}

/** One service of the draft and its update. */
export type Setter = { p: DraftService; setP(fn: (p: DraftService) => DraftService): void };

export const errText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function Group({ title, desc, children }: { title: string; desc?: string; children: ReactNode }) {
  return (
    <section className="qvu-set-group">
      <div className="qvu-set-group-head">
        <h3>{title}</h3>
        {desc ? <span className="qvu-set-desc">{desc}</span> : null}
      </div>
      {children}
    </section>
  );
}

export function Row({ label, children, title }: { label: string; children: ReactNode; title?: string }) {
  return (
    <div className="qvu-set-row" title={title}>
      <span className="qvu-set-label">{label}</span>
      <div className="qvu-set-ctl">{children}</div>
    </div>
  );
}

export const Hint = ({ children }: { children: ReactNode }) => <p className="qvu-set-hint">{children}</p>;

/** First click arms it for 3 seconds; a second click within that time confirms. */
export function TwoStepDelete({
  onConfirm,
  disabled,
  title,
}: {
  onConfirm(armed: boolean): void;
  disabled?: boolean;
  title: string;
}) {
  const [armed, setArmed] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return (
    <button
      type="button"
      className={armed ? 'qvu-set-btn danger armed' : 'qvu-set-btn danger'}
      disabled={disabled}
      title={disabled ? '内置模型不可删除' : armed ? '再点一次确认删除' : title}
      aria-label={title}
      onClick={() => {
        if (timer.current) clearTimeout(timer.current);
        if (armed) {
          setArmed(false);
          onConfirm(true);
          return;
        }
        setArmed(true);
        timer.current = setTimeout(() => setArmed(false), 3000);
      }}
    >
      {armed ? '确认删除' : '删除'}
    </button>
  );
}

export function Switch({
  on,
  onChange,
  title,
  disabled,
}: {
  on: boolean;
  onChange(v: boolean): void;
  title: string;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={title}
      title={title}
      disabled={disabled}
      className={on ? 'qvu-set-switch on' : 'qvu-set-switch'}
      onClick={() => onChange(!on)}
    />
  );
}

/** A text field that adds what is typed, on Enter or with its button, then empties; `children` follow the button. */
export function AddField({
  placeholder,
  label,
  button,
  onAdd,
  children,
}: {
  placeholder: string;
  label?: string;
  button: string;
  onAdd(text: string): void;
  children?: ReactNode;
}) {
  const [text, setText] = useState('');
  const add = () => {
    const v = text.trim();
    setText('');
    if (v) onAdd(v);
  };
  return (
    <div className="qvu-set-inline">
      <input
        className="qvu-set-input wide"
        aria-label={label}
        placeholder={placeholder}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => e.key === 'Enter' && add()}
      />
      <button type="button" className="qvu-set-btn" onClick={add}>
        {button}
      </button>
      {children}
    </div>
  );
}
