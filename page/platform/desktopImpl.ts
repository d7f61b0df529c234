/** The desktop implementation record the app installs into QVUDesktop. */
import { hasHostBridge, invoke } from './bridge';
import type { DesktopImpl } from './desktop';
import { isHostRoute, readHostRoute } from './hostRoute';

const SHELL_UNAVAILABLE = '桌面外壳桥接不可用';

function requireShell(): void {
  if (!hasHostBridge()) throw new Error(SHELL_UNAVAILABLE);
}

async function blobBase64(blob: Blob): Promise<string> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

/** The host keeps the bytes behind a one-time route; callers of this record get them inline as before. */
async function inlineClipPayload(v: unknown): Promise<unknown> {
  if (!v || typeof v !== 'object') return v ?? null;
  const { route, ...rest } = v as Record<string, unknown>;
  if (!isHostRoute(route)) return v;
  const b64 = await blobBase64(await readHostRoute(route));
  return typeof rest.name === 'string'
    ? { name: rest.name, mime: rest.mime, size: rest.size, bytesBase64: b64 }
    : { width: rest.width, height: rest.height, pngBase64: b64 };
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
      return inlineClipPayload(await invoke<unknown>('clipboard_read_image'));
    },
    async clipboardWriteImage(blob: Blob) {
      if (!hasHostBridge()) return false;
      const pngBase64 = await blobBase64(blob);
      try {
        await invoke('clipboard_write_image', { pngBase64 });
        return true;
      } catch {
        return false;
      }
    },
  };
}
