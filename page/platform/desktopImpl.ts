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
    // Without the shell the clipboard members answer the harmless fallbacks, as with no record at all.
    async clipboardReadText() {
      if (!hasHostBridge()) return '';
      const t = await invoke<unknown>('clipboard_read_text');
      return typeof t === 'string' ? t : '';
    },
    async clipboardReadImage() {
      if (!hasHostBridge()) return null;
      return (await invoke<unknown>('clipboard_read_image')) ?? null;
    },
    async clipboardWriteImage(blob: Blob) {
      if (!hasHostBridge()) return false;
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let bin = '';
      for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      try {
        await invoke('clipboard_write_image', { pngBase64: btoa(bin) });
        return true;
      } catch {
        return false;
      }
    },
  };
}
