/**
 * The page's notices: every `qvu:toast` event shows for a few seconds at the
 * top of the window (errors longer); at most three at once, the newest last.
 */
import { useEffect, useState } from 'react';

type ToastType = 'ok' | 'err' | 'info';
interface Toast {
  id: number;
  type: ToastType;
  text: string;
}

const SHOW_MS: Record<ToastType, number> = { ok: 2600, info: 3200, err: 6000 };
const MAX_SHOWN = 3;

export function Toasts() {
  const [list, setList] = useState<Toast[]>([]);
  useEffect(() => {
    let next = 1;
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const onToast = (e: Event) => {
      const d = (e as CustomEvent<{ type?: unknown; text?: unknown }>).detail;
      const text = typeof d?.text === 'string' ? d.text.trim() : '';
      if (!text) return;
      const type: ToastType = d?.type === 'err' || d?.type === 'ok' ? d.type : 'info';
      const id = next++;
      // The same text again only refreshes its time on screen.
      setList((l) => [...l.filter((t) => t.text !== text), { id, type, text }].slice(-MAX_SHOWN));
      const t = setTimeout(() => {
        timers.delete(t);
        setList((l) => l.filter((x) => x.id !== id));
      }, SHOW_MS[type]);
      timers.add(t);
    };
    window.addEventListener('qvu:toast', onToast);
    return () => {
      window.removeEventListener('qvu:toast', onToast);
      for (const t of timers) clearTimeout(t);
    };
  }, []);
  if (!list.length) return null;
  return (
    <div className="qvu-toasts" role="status" aria-live="polite">
      {list.map((t) => (
        <div key={t.id} className={'qvu-toast qvu-toast-' + t.type} data-testid="qvu-toast">
          {t.text}
        </div>
      ))}
    </div>
  );
}
