import { QVUDesktop } from './desktop';

export function App({ version }: { version: string }) {
  return (
    <div className="qvu-placeholder" data-testid="qvu-main">
      <div>Miravel</div>
      <small>{QVUDesktop.isDesktopShell() ? '桌面端' : '网页端'} · {version}</small>
    </div>
  );
}
