/** The desktop implementation record the app installs into QVUDesktop. */
import { hasHostBridge, invoke } from './bridge';
import type { DesktopImpl } from './desktop';

const SHELL_UNAVAILABLE = '桌面外壳桥接不可用';

function requireShell(): void {
  if (!hasHostBridge()) throw new Error(SHELL_UNAVAILABLE);
}

export function createDesktopImpl(): Partial<DesktopImpl> {
  return {
    isDesktopShell: () => hasHostBridge(),
    async openDataDir() {
      requireShell();
      return String(await invoke<string>('open_app_data_dir'));
    },
    async openDataSubpath(rel: string) {
      requireShell();
      return String(await invoke<string>('open_data_subpath', { rel }));
    },
  };
}
