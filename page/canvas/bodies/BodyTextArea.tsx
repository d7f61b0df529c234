/**
 * The text field every node body uses. Keystrokes stay in the field and are
 * committed 350 ms after the last one and when the field loses focus (only
 * when the text changed), so typing redraws this body alone and each commit is
 * one history step. Outside edit mode the field takes no presses: the card is
 * dragged instead; entering edit mode focuses it, leaving it ends edit mode.
 */
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { CanvasNode } from '../../document/model';
import type { CardEntryPoints } from './types';

export const TEXT_COMMIT_MS = 350;

export interface BodyTextAreaProps {
  node: CanvasNode;
  /** The data field the text is stored in. */
  field: string;
  editing?: boolean;
  entry?: CardEntryPoints;
  placeholder?: string;
  /** Shown dimmed while the field is empty (an inherited text); typing over it makes it the node's own. */
  fallback?: string;
  /** Milliseconds from the last keystroke to the commit; 0 commits every keystroke. */
  delay?: number;
  className?: string;
}

const stored = (node: CanvasNode, field: string): string => {
  const v = node.data[field];
  return typeof v === 'string' ? v : '';
};

export function BodyTextArea({
  node,
  field,
  editing,
  entry,
  placeholder,
  fallback,
  delay = TEXT_COMMIT_MS,
  className,
}: BodyTextAreaProps) {
  const value = stored(node, field);
  const shown = value || fallback || '';
  // The text being typed, until it is committed and the field let go; null shows the stored text.
  const [draft, setDraft] = useState<string | null>(null);
  const ref = useRef<HTMLTextAreaElement | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef({ node, field, entry, shown, draft });
  latest.current = { node, field, entry, shown, draft };

  const commit = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    const { node: n, field: f, entry: en, draft: d } = latest.current;
    if (d === null || d === stored(n, f)) return;
    // Unchanged over an inherited text: nothing of the node's own to store.
    if (!stored(n, f) && d === latest.current.shown) return;
    en?.textInput?.(n, f, d);
  }, []);

  // A card that goes away (culled, deleted, another kind) keeps what was typed.
  useEffect(() => () => commit(), [commit]);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!editing || !el) return;
    el.focus({ preventScroll: true });
    const end = el.value.length;
    el.setSelectionRange(end, end);
  }, [editing]);

  const text = draft ?? shown;
  const dim = !value && draft === null && !!fallback;
  return (
    <div className={'qvu-grow' + (className ? ' ' + className : '')} data-value={text}>
      <textarea
        ref={ref}
        className={'qvu-field qvu-body-field' + (editing ? '' : ' qvu-field-idle') + (dim ? ' qvu-field-dim' : '')}
        data-field={field}
        value={text}
        placeholder={placeholder}
        readOnly={!editing}
        tabIndex={editing ? 0 : -1}
        spellCheck={false}
        onChange={(e) => {
          const v = e.target.value;
          setDraft(v);
          latest.current.draft = v;
          if (timer.current) clearTimeout(timer.current);
          if (delay <= 0) commit();
          else timer.current = setTimeout(commit, delay);
        }}
        onKeyDown={(e) => {
          if (e.key === 'Escape') e.currentTarget.blur();
        }}
        onBlur={() => {
          commit();
          setDraft(null);
          latest.current.draft = null;
          entry?.textDone?.(latest.current.node);
        }}
      />
    </div>
  );
}
