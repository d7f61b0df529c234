/**
 * A small modal that asks for one line of text: the field is selected on open,
 * Enter submits and Escape cancels. Answers the trimmed text, or null when
 * cancelled; an empty answer cannot be submitted.
 */
import { useEffect, useRef, useState } from 'react';
import { createRoot } from 'react-dom/client';

export interface AskTextOptions {
  title: string;
  value?: string;
  placeholder?: string;
  ok?: string;
}

function AskText({ opts, done }: { opts: AskTextOptions; done: (v: string | null) => void }) {
  const [value, setValue] = useState(opts.value ?? '');
  const input = useRef<HTMLInputElement>(null);
  const empty = value.trim() === '';
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  return (
    <div className="qvu-ask-mask" onPointerDown={(e) => e.target === e.currentTarget && done(null)}>
      <form
        className="qvu-ask"
        role="dialog"
        aria-modal="true"
        aria-label={opts.title}
        onSubmit={(e) => {
          e.preventDefault();
          if (!empty) done(value.trim());
        }}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === 'Escape') done(null);
        }}
      >
        <div className="qvu-ask-title">{opts.title}</div>
        <input
          ref={input}
          value={value}
          placeholder={opts.placeholder}
          maxLength={200}
          onChange={(e) => setValue(e.target.value)}
        />
        <div className="qvu-ask-buttons">
          <button type="button" onClick={() => done(null)}>
            取消
          </button>
          <button type="submit" className="qvu-ask-ok" disabled={empty}>
            {opts.ok ?? '确定'}
          </button>
        </div>
      </form>
    </div>
  );
}

export function askText(opts: AskTextOptions): Promise<string | null> {
  if (typeof document === 'undefined') return Promise.resolve(null);
  return new Promise((resolve) => {
    const host = document.createElement('div');
    document.body.appendChild(host);
    const root = createRoot(host);
    let settled = false;
    const done = (v: string | null) => {
      if (settled) return;
      settled = true;
      resolve(v);
      // Unmounted after the event that answered, not inside its handler.
      setTimeout(() => {
        root.unmount();
        host.remove();
      }, 0);
    };
    root.render(<AskText opts={opts} done={done} />);
  });
}
