/** The one place where page modules are wired together and started. */
import { createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { publishGlobals } from './registry';
import { App } from './shell/App';
import { QVUDesktop } from './shell/desktop';
import { createDesktopImpl } from './shell/desktopImpl';
import { hasHostBridge } from './shell/bridge';
// >>> storage and runtime start-up
import { startStorageRuntime } from './runtime/startup';
// <<< storage and runtime start-up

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

// >>> storage and runtime start-up: the backend is chosen before anything reads a key
void startStorageRuntime({ version: __QVU_VERSION__ }).then(start);
// <<< storage and runtime start-up
