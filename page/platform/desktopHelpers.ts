/** Desktop helpers that work with or without an implementation record. */
import { errorText, hasHostBridge, invoke } from './bridge';

export type HelperResult<T> = ({ ok: true } & T) | { ok: false; error: string };

export const QVUDesktopHelpers = {
  async openGalleryDir(): Promise<HelperResult<{ path: string }>> {
    if (!hasHostBridge()) return { ok: false, error: '仅桌面端可打开本地目录' };
    try {
      const path = await invoke<string>('open_data_subpath', { rel: 'images/gallery' });
      return { ok: true, path: String(path ?? '') };
    } catch (e) {
      return { ok: false, error: errorText(e) };
    }
  },

  async clipboardReadText(): Promise<HelperResult<{ text: string }>> {
    const bridge = hasHostBridge();
    if (bridge) {
      try {
        const text = await invoke<string>('clipboard_read_text');
        if (typeof text === 'string' && text) return { ok: true, text };
      } catch {
        // fall through to the page's own clipboard
      }
    }
    const clip = typeof navigator !== 'undefined' ? navigator.clipboard : undefined;
    if (clip && typeof clip.readText === 'function') {
      try {
        return { ok: true, text: (await clip.readText()) ?? '' };
      } catch {
        return { ok: false, error: '浏览器拒绝了剪贴板读取' };
      }
    }
    if (bridge) return { ok: true, text: '' };
    return { ok: false, error: '剪贴板不可用' };
  },
};
