/** The views that hold little yet: the landing page and the plugin page. */
import { Puzzle } from 'lucide';
import type { ReactNode } from 'react';
import { Icon } from '../canvas/Icon';

export function PluginsView() {
  return (
    <div className="qvu-plugins-view">
      <div className="qvu-place">
        <Icon node={Puzzle} size={32} />
        <h2>插件</h2>
        <p>这里将列出已安装的插件和插件市场。</p>
      </div>
    </div>
  );
}

export function LandingView({ nav, onLibrary, onNew }: { nav: ReactNode; onLibrary(): void; onNew(): void }) {
  return (
    <div className="qvu-home qvu-landing">
      {nav}
      <div className="qvu-place">
        <h1>Miravel</h1>
        <p>在无限画布上编排 AI 图像生成。</p>
        <div className="qvu-place-actions">
          <button type="button" className="qvu-btn qvu-btn-primary" onClick={onNew}>
            新建画布
          </button>
          <button type="button" className="qvu-btn" onClick={onLibrary}>
            我的画布
          </button>
        </div>
      </div>
    </div>
  );
}
