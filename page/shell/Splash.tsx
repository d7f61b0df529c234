/**
 * The splash view: takes over from the static splash of the HTML page, shows
 * the start progress and fades out once the boards are shown.
 */
import { useEffect, useState, useSyncExternalStore } from 'react';
import { QVUBootProgress, type BootProgress } from '../runtime/bootProgress';

export const SPLASH_LEAVE_MS = 750;

let fading = false;
let fadeListeners: (() => void)[] = [];

/** Tells the splash the page has loaded. */
export function fade(): void {
  if (fading) return;
  fading = true;
  for (const fn of fadeListeners) {
    try {
      fn();
    } catch {
      /* other listeners still hear it */
    }
  }
}

function subscribeFade(fn: () => void): () => void {
  fadeListeners = [...fadeListeners, fn];
  return () => {
    fadeListeners = fadeListeners.filter((f) => f !== fn);
  };
}

export function SplashIcon() {
  return (
    <div className="qvu-splash-logo" aria-hidden="true">
      <i></i>
      <i></i>
      <i></i>
      <i className="qvu-splash-dot"></i>
    </div>
  );
}

function useProgress(progress: BootProgress) {
  const [state, setState] = useState(progress.snapshot());
  useEffect(() => progress.subscribe(setState), [progress]);
  return state;
}

export function Splash({ progress = QVUBootProgress, onGone }: { progress?: BootProgress; onGone?: () => void }) {
  const fadeNow = useSyncExternalStore(subscribeFade, () => fading);
  const state = useProgress(progress);
  const [gone, setGone] = useState(false);

  useEffect(() => {
    document.getElementById('qvu-boot-static')?.remove();
  }, []);

  useEffect(() => {
    if (!fadeNow) return;
    progress.finish();
    const t = setTimeout(() => {
      setGone(true);
      onGone?.();
    }, SPLASH_LEAVE_MS);
    return () => clearTimeout(t);
  }, [fadeNow, progress, onGone]);

  if (gone) return null;
  const line = state.label + (state.detail ? ' · ' + state.detail : '');
  return (
    <div
      className={'qvu-splash' + (fadeNow ? ' qvu-splash-fading' : '')}
      role="status"
      aria-live="polite"
      data-testid="qvu-splash"
    >
      <SplashIcon />
      <div className="qvu-splash-title">Tavun</div>
      <div className={'qvu-splash-bar' + (state.indeterminate ? '' : ' qvu-splash-bar-determinate')}>
        <div className="qvu-splash-bar-fill" style={state.indeterminate ? undefined : { width: state.pct + '%' }}></div>
      </div>
      <div className="qvu-splash-text">{line}</div>
      {state.indeterminate ? null : <div className="qvu-splash-pct">{state.pct}%</div>}
    </div>
  );
}

export const QVUUISplash = Object.freeze({ Splash, fade, icon: SplashIcon });
