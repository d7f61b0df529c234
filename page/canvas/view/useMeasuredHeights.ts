/**
 * Card heights as the browser lays them out, measured by one ResizeObserver
 * and kept in the board's session so a board opened again starts with them.
 */
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { activeBoardId, sessionOf } from '../active';

export function useMeasuredHeights() {
  const measuredRef = useRef<Record<string, number>>({});
  const [measured, setMeasured] = useState<Readonly<Record<string, number>>>({});
  const observed = useRef(new Map<string, HTMLElement>());
  const reported = useRef(new Map<string, number>());
  const ro = useMemo(() => {
    if (typeof ResizeObserver !== 'function') return null;
    let pending: Map<string, number> | null = null;
    return new ResizeObserver((entries) => {
      for (const en of entries) {
        const el = en.target as HTMLElement;
        const id = el.dataset.nodeId;
        if (!id) continue;
        const h = Math.round(en.borderBoxSize?.[0]?.blockSize ?? el.offsetHeight);
        const last = reported.current.get(id);
        if (last !== undefined && Math.abs(last - h) < 2) continue;
        reported.current.set(id, h);
        (pending ??= new Map()).set(id, h);
      }
      if (!pending) return;
      const batch = pending;
      pending = null;
      let next: Record<string, number> | null = null;
      for (const [id, h] of batch) {
        const stored = measuredRef.current[id];
        if (stored !== undefined && Math.abs(stored - h) < 2) continue;
        (next ??= { ...measuredRef.current })[id] = h;
      }
      if (next) {
        measuredRef.current = next;
        sessionOf(activeBoardId()).measuredH = next;
        setMeasured(next);
      }
    });
  }, []);
  useEffect(() => () => ro?.disconnect(), [ro]);
  const observe = useCallback(
    (id: string, el: HTMLElement | null) => {
      const old = observed.current.get(id);
      if (old === el) return;
      if (old) {
        ro?.unobserve(old);
        observed.current.delete(id);
      }
      if (el) {
        observed.current.set(id, el);
        ro?.observe(el);
      }
    },
    [ro],
  );

  return { measured, measuredRef, setMeasured, observe };
}
