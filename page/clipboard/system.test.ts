import { describe, expect, it } from 'vitest';
import { fileOfAnswer } from './system';

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]);
const JPEG = new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 16, 0x4a, 0x46, 0x49, 0x46, 0, 1]);
const b64 = (b: Uint8Array) => Buffer.from(b).toString('base64');
const ROUTE = 'qvu://app/__fetched/0123456789abcdef0123456789abcdef';

/** A host that kept `bytes` behind ROUTE and answers it once. */
function host(bytes: Uint8Array) {
  const read: string[] = [];
  return {
    read,
    readRoute: async (route: string) => {
      read.push(route);
      if (read.length > 1) throw new Error('HTTP 404');
      return new Blob([bytes as BlobPart]);
    },
  };
}

describe("the host's clipboard answer as a file", () => {
  it.each([
    [
      'an image behind a route',
      { width: 1, height: 1, mime: 'image/png', size: 12, route: ROUTE },
      PNG,
      'clipboard-7.png',
      'image/png',
    ],
    [
      'a JPEG file behind a route',
      { name: '照片.jpeg', mime: 'image/jpeg', size: 12, route: ROUTE },
      JPEG,
      '照片.jpeg',
      'image/jpeg',
    ],
    [
      'a JPEG file without extension',
      { name: 'dir/photo', mime: 'image/jpeg', size: 12, route: ROUTE },
      JPEG,
      'photo.jpg',
      'image/jpeg',
    ],
    ['a JPEG file without name', { name: '', mime: '', size: 12, route: ROUTE }, JPEG, 'clipboard-7.jpg', 'image/jpeg'],
    ['the base64 image shape', { width: 1, height: 1, pngBase64: b64(PNG) }, PNG, 'clipboard-7.png', 'image/png'],
    [
      'the base64 file shape, a JPEG',
      { name: 'x', mime: 'image/jpeg', bytesBase64: b64(JPEG) },
      JPEG,
      'x.jpg',
      'image/jpeg',
    ],
  ])('%s', async (_name, answer, bytes, name, type) => {
    const routed = 'route' in answer;
    const h = host(routed ? bytes : new Uint8Array());
    const f = await fileOfAnswer(answer, 7, h.readRoute);
    expect(f).not.toBeNull();
    expect([f!.name, f!.type]).toEqual([name, type]);
    expect(new Uint8Array(await f!.arrayBuffer())).toEqual(bytes);
    expect(h.read).toEqual(routed ? [ROUTE] : []);
  });

  it('gives nothing for an empty answer or a route that is not the host’s, and fails on a used one', async () => {
    const h = host(PNG);
    for (const v of [null, {}, { width: 1, height: 1, route: 'https://evil.test/x' }, { route: ROUTE + '/..' }])
      expect(await fileOfAnswer(v, 7, h.readRoute)).toBeNull();
    expect(h.read).toEqual([]);
    await fileOfAnswer({ width: 1, height: 1, route: ROUTE }, 7, h.readRoute);
    await expect(fileOfAnswer({ width: 1, height: 1, route: ROUTE }, 7, h.readRoute)).rejects.toThrow('HTTP 404');
  });
});
