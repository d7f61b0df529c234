/** The bar over the landing and library views: the brand, the two views, settings, help and the theme button. */
import { Keyboard, Moon, Settings, Sun } from 'lucide';
import { Icon } from '../canvas/Icon';
import type { MainView } from './tabs';

export function ProductNav(p: {
  view: MainView;
  dark: boolean;
  onView(v: MainView): void;
  onHotkeys(): void;
  onTheme(): void;
  onSettings(): void;
}) {
  return (
    <header className="qvu-product-nav">
      <span className="qvu-brand">
        <span className="qvu-tabs-logo" aria-hidden="true" />
        Miravel
      </span>
      <button
        type="button"
        className={p.view === 'landing' ? 'qvu-pn-link on' : 'qvu-pn-link'}
        onClick={() => p.onView('landing')}
      >
        首页
      </button>
      <button
        type="button"
        className={p.view === 'home' ? 'qvu-pn-link on' : 'qvu-pn-link'}
        onClick={() => p.onView('home')}
      >
        我的画布
      </button>
      <span className="qvu-tabs-fill" />
      <button type="button" className="qvu-icon-btn" title="设置" aria-label="设置" onClick={p.onSettings}>
        <Icon node={Settings} />
      </button>
      <button type="button" className="qvu-icon-btn" title="快捷键帮助" onClick={p.onHotkeys}>
        <Icon node={Keyboard} />
      </button>
      <button
        type="button"
        className="qvu-icon-btn"
        title={p.dark ? '切换到亮色主题' : '切换到暗色主题'}
        onClick={p.onTheme}
      >
        <Icon node={p.dark ? Sun : Moon} />
      </button>
    </header>
  );
}
