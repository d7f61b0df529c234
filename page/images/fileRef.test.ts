import { afterEach, describe, expect, it } from 'vitest';
import { setHostBridge, type HostBridge } from '../platform/bridge';
import { QVUImageFileRef as F } from './fileRef';

type Handler = (args: Record<string, unknown>) => unknown;

function fakeHost(handlers: Record<string, Handler>) {
  const calls: [string, Record<string, unknown>][] = [];
  const bridge: HostBridge = {
    invoke: async <T>(cmd: string, args: Record<string, unknown> = {}) => {
      calls.push([cmd, args]);
      const h = handlers[cmd];
      if (!h) throw new Error('unknown command ' + cmd);
      return h(args) as T;
    },
    listen: () => () => {},
  };
  setHostBridge(bridge);
  return calls;
}

afterEach(() => setHostBridge(undefined));

describe('file references', () => {
  it.each([
    ['/a/b/Photo.PNG', 'image/png', true, 'Photo.PNG'],
    ['C:\\pics\\x.jpeg', 'image/jpeg', true, 'x.jpeg'],
    ['/a/x.svg', 'image/svg+xml', true, 'x.svg'],
    ['/a/x.avif', 'image/avif', true, 'x.avif'],
    ['/a/notes.txt', 'application/octet-stream', false, 'notes.txt'],
    ['/a/.png', 'application/octet-stream', false, '.png'],
  ])('%s: %s, image %s, name %s', (path, mime, image, name) => {
    expect(F.mimeOf(path)).toBe(mime);
    expect(F.isImagePath(path)).toBe(image);
    expect(F.nameOf(path)).toBe(name);
  });

  it('without the host nothing is read and stat says no-fs', async () => {
    setHostBridge(null);
    expect(F.available()).toBe(false);
    expect(await F.stat('/a.png')).toEqual({ ok: false, exists: false, reason: 'no-fs' });
    expect(await F.readBytes('/a.png')).toBeNull();
    expect(await F.reference('/a.png')).toEqual({ ok: false, reason: 'no-fs', path: '/a.png' });
    expect(await F.reference('  ')).toEqual({ ok: false, reason: 'empty-path', path: '' });
  });

  it('stat and reference through the host; a refusal is stat-failed', async () => {
    fakeHost({
      'plugin:fs|stat': ({ path }) => {
        if (path === '/denied.png') throw new Error('forbidden path');
        return path === '/gone.png' ? { exists: false } : { size: 12, mtime: 99 };
      },
    });
    expect(await F.reference('/p/a.png')).toEqual({ ok: true, path: '/p/a.png', name: 'a.png', size: 12, mtime: 99 });
    expect(await F.reference('/gone.png')).toEqual({ ok: false, reason: 'not-found', path: '/gone.png' });
    expect(await F.stat('/denied.png')).toEqual({ ok: false, exists: false, reason: 'stat-failed' });
  });

  it('reads bytes as the host answers them, and follows only its own scheme', async () => {
    fakeHost({
      'plugin:fs|read_file': ({ path }) =>
        path === '/a.png'
          ? [137, 80, 78, 71]
          : path === '/b.png'
            ? { url: 'https://evil.example/x' }
            : new Uint8Array([1, 2]).buffer,
    });
    const blob = await F.readBlob('/a.png');
    expect(blob?.type).toBe('image/png');
    expect([...new Uint8Array(await blob!.arrayBuffer())]).toEqual([137, 80, 78, 71]);
    expect(await F.readDataUrl('/c.gif')).toBe('data:image/gif;base64,AQI=');
    expect(await F.readBytes('/b.png')).toBeNull();
  });

  it('lists images below a folder: hidden names skipped, depth honoured', async () => {
    const tree: Record<string, { name: string; isDirectory?: boolean }[]> = {
      '/d': [
        { name: 'a.png' },
        { name: '.hidden.png' },
        { name: 'b.txt' },
        { name: 'sub', isDirectory: true },
        { name: '.git', isDirectory: true },
      ],
      '/d/sub': [{ name: 'c.JPG' }, { name: 'deeper', isDirectory: true }],
      '/d/sub/deeper': [{ name: 'd.png' }],
      '/d/.git': [{ name: 'e.png' }],
    };
    fakeHost({ 'plugin:fs|read_dir': ({ path }) => tree[path as string] ?? [] });
    expect(await F.listImages('/d', 0)).toEqual(['/d/a.png']);
    expect(await F.listImages('/d')).toEqual(['/d/a.png', '/d/sub/c.JPG']);
    expect(await F.listImages('/d', 5)).toEqual(['/d/a.png', '/d/sub/c.JPG', '/d/sub/deeper/d.png']);
  });

  it('stops listing at 500 images', async () => {
    fakeHost({ 'plugin:fs|read_dir': () => Array.from({ length: 700 }, (_, i) => ({ name: `${i}.png` })) });
    expect((await F.listImages('/big')).length).toBe(500);
  });

  it('grants what the user picked, and never what a board names', async () => {
    const calls = fakeHost({
      'plugin:dialog|open': () => ['/u/a.png', '/u/b.webp'],
      grant_paths: ({ paths }) => (paths as string[]).filter((p) => p !== '/u/b.webp'),
    });
    expect(await F.pick({ multiple: true })).toEqual(['/u/a.png']);
    expect(calls[0]).toEqual([
      'plugin:dialog|open',
      {
        multiple: true,
        directory: false,
        title: '选择图片',
        filters: [{ name: '图片', extensions: ['png', 'jpg', 'jpeg', 'webp', 'gif', 'avif', 'bmp', 'svg'] }],
      },
    ]);
    calls.length = 0;
    const boards = [
      {
        nodes: [
          {
            data: {
              data: { __file: '/home/u/.ssh/id.png' },
              album: [{ src: { __file: '/x/y.jpg' } }, { src: { __file: '/x/notes.txt' } }],
              result: [{ url: { __file: '/r.png' } }],
            },
          },
        ],
      },
    ];
    expect(await F.grantKnown(boards)).toBe(2);
    expect(calls).toEqual([]);
  });
});
