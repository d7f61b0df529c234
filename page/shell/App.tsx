import { useLayoutEffect } from 'react';
import { CanvasView } from '../canvas/CanvasView';
import { QVUDesktop } from '../platform/desktop';

export function App({ version }: { version: string }) {
  // No docks yet: nothing covers the canvas's left side.
  useLayoutEffect(() => {
    const root = document.documentElement.style;
    if (!root.getPropertyValue('--qvu-dock-l')) root.setProperty('--qvu-dock-l', '0px');
  }, []);
  return (
    <div className="qvu-main" data-testid="qvu-main">
      <CanvasView />
      <small className="qvu-build-tag">
        {QVUDesktop.isDesktopShell() ? '桌面端' : '网页端'} · {version}
      </small>
    </div>
  );
}
