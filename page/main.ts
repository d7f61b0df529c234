/** The one place where page modules are wired together and started. */
import { createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { publishGlobals } from './registry';
import { App } from './shell/App';
import { QVUDesktop } from './shell/desktop';
import { createDesktopImpl } from './shell/desktopImpl';
import { hasHostBridge } from './shell/bridge';

declare const __QVU_VERSION__: string;

function registerOfflineCache(): void {
  if (hasHostBridge() || !('serviceWorker' in navigator) || location.protocol !== 'http:' && location.protocol !== 'https:') return;
  navigator.serviceWorker.register('/sw.js').catch((e) => console.warn('[qvu][sw] 注册失败', e));
}

function start(): void {
  publishGlobals();
  QVUDesktop.configure(createDesktopImpl());
  registerOfflineCache();
  const el = document.getElementById('root');
  if (el) createRoot(el).render(createElement(App, { version: __QVU_VERSION__ }));
}

start();
