import { afterEach, describe, expect, it, vi } from 'vitest';
import { setHostBridge, type HostBridge } from './bridge';
import { QVUDesktop, resetDesktopForTests } from './desktop';
import { QVUDesktopHelpers } from './desktopHelpers';
import { createDesktopImpl } from './desktopImpl';

afterEach(() => {
  resetDesktopForTests();
  setHostBridge(undefined);
});

describe('QVUDesktop configuration', () => {
  it('is taken once: a later call cannot swap the implementation', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    QVUDesktop.configure({ getDownloadDir: () => '/mine' });
    QVUDesktop.configure({ getDownloadDir: () => '/theirs' });
    QVUDesktop.configure(null);
    expect(QVUDesktop.getDownloadDir()).toBe('/mine');
    expect(warn).toHaveBeenCalledTimes(2);
    warn.mockRestore();
  });
});

describe('QVUDesktop without an implementation', () => {
  it('answers every fallback without throwing', async () => {
    expect(QVUDesktop.ready()).toBe(false);
    expect(QVUDesktop.isDesktopShell()).toBe(false);
    expect(QVUDesktop.saveBlob(new Blob(['x']), 'a.png')).toBeUndefined();
    expect(QVUDesktop.getDownloadDir()).toBe('');
    expect(() => QVUDesktop.setDownloadDir('/tmp')).not.toThrow();
    expect(await QVUDesktop.pickDownloadDir()).toBe('');
    expect(QVUDesktop.getSilentSave()).toBe(false);
    expect(() => QVUDesktop.setSilentSave(true)).not.toThrow();
    expect(QVUDesktop.getAutoDownload()).toBe(false);
    expect(() => QVUDesktop.setAutoDownload(true)).not.toThrow();
    await expect(QVUDesktop.openDataDir()).rejects.toThrow('仅桌面端可用');
    await expect(QVUDesktop.openDataSubpath('images')).rejects.toThrow('仅桌面端可用');
    expect(await QVUDesktop.clipboardReadText()).toBe('');
    expect(await QVUDesktop.clipboardReadImage()).toBeNull();
    expect(await QVUDesktop.clipboardWriteImage(new Blob())).toBe(false);
    expect(await QVUDesktop.market.list()).toEqual([]);
    expect(await QVUDesktop.market.installed()).toEqual([]);
    expect(await QVUDesktop.market.install({})).toEqual({ ok: false, error: '仅桌面端可用' });
    expect(await QVUDesktop.market.uninstall({})).toEqual({ ok: false, error: '仅桌面端可用' });
  });

  it('falls back per member when the record lacks one', async () => {
    QVUDesktop.configure({ getDownloadDir: () => '/d' });
    expect(QVUDesktop.ready()).toBe(true);
    expect(QVUDesktop.getDownloadDir()).toBe('/d');
    expect(await QVUDesktop.clipboardReadImage()).toBeNull();
    expect(await QVUDesktop.market.list()).toEqual([]);
  });

  it('turns a throwing async member into a rejection', async () => {
    QVUDesktop.configure({
      pickDownloadDir: () => {
        throw new Error('boom');
      },
    });
    await expect(QVUDesktop.pickDownloadDir()).rejects.toThrow('boom');
  });
});

function fakeBridge(
  answers: Record<string, (args: Record<string, unknown>) => unknown>,
): HostBridge & { calls: string[] } {
  const calls: string[] = [];
  return {
    calls,
    async invoke(cmd, args = {}) {
      calls.push(cmd);
      const a = answers[cmd];
      if (!a) throw new Error(`command ${cmd} not found`);
      return a(args) as never;
    },
    listen: () => () => {},
  };
}

describe('desktop implementation record', () => {
  it('reports the shell and forwards to host commands', async () => {
    const b = fakeBridge({ open_app_data_dir: () => '/data', open_data_subpath: (a) => `/data/${a.rel}` });
    setHostBridge(b);
    QVUDesktop.configure(createDesktopImpl());
    expect(QVUDesktop.isDesktopShell()).toBe(true);
    expect(await QVUDesktop.openDataDir()).toBe('/data');
    expect(await QVUDesktop.openDataSubpath('images')).toBe('/data/images');
  });

  it('hands out a clipboard picture the host kept behind a route inline, as its callers read it', async () => {
    const route = 'qvu://app/__fetched/00ff';
    const served: string[] = [];
    vi.stubGlobal('fetch', async (u: string) => {
      served.push(u);
      return new Response(served.length === 1 ? new Uint8Array([1, 2, 3]) : null, {
        status: served.length === 1 ? 200 : 404,
      });
    });
    try {
      setHostBridge(
        fakeBridge({
          clipboard_read_image: () =>
            served.length
              ? { name: 'a.png', mime: 'image/png', size: 3, route }
              : { width: 2, height: 1, mime: 'image/png', size: 3, route },
        }),
      );
      QVUDesktop.configure(createDesktopImpl());
      expect(await QVUDesktop.clipboardReadImage()).toEqual({ width: 2, height: 1, pngBase64: 'AQID' });
      await expect(QVUDesktop.clipboardReadImage()).rejects.toThrow('HTTP 404');
      expect(served).toEqual([route, route]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('openDataDir names the unavailable shell when there is no bridge', async () => {
    setHostBridge(null);
    QVUDesktop.configure(createDesktopImpl());
    expect(QVUDesktop.isDesktopShell()).toBe(false);
    await expect(QVUDesktop.openDataDir()).rejects.toThrow(/桌面外壳.*不可用/);
  });
});

describe('QVUDesktopHelpers', () => {
  it('openGalleryDir without the shell', async () => {
    setHostBridge(null);
    expect(await QVUDesktopHelpers.openGalleryDir()).toEqual({ ok: false, error: '仅桌面端可打开本地目录' });
  });

  it('openGalleryDir opens images/gallery and reports failures', async () => {
    setHostBridge(fakeBridge({ open_data_subpath: (a) => `/data/${a.rel}` }));
    expect(await QVUDesktopHelpers.openGalleryDir()).toEqual({ ok: true, path: '/data/images/gallery' });
    setHostBridge(
      fakeBridge({
        open_data_subpath: () => {
          throw new Error('open: 无权限');
        },
      }),
    );
    expect(await QVUDesktopHelpers.openGalleryDir()).toEqual({ ok: false, error: 'open: 无权限' });
  });

  it('clipboardReadText prefers non-empty host text', async () => {
    setHostBridge(fakeBridge({ clipboard_read_text: () => '你好' }));
    expect(await QVUDesktopHelpers.clipboardReadText()).toEqual({ ok: true, text: '你好' });
  });

  it('clipboardReadText with neither host nor page clipboard', async () => {
    setHostBridge(null);
    // Node has no navigator.clipboard.
    expect(await QVUDesktopHelpers.clipboardReadText()).toEqual({ ok: false, error: '剪贴板不可用' });
  });
});
