import { describe, expect, it, vi } from 'vitest';
import { QVUStorageLocal } from '../storage/local';
import { createMemorySurface } from '../storage/memory';
import { createOutputsStore } from '../storage/workspaceOutputs';
import { createGallery, type GalleryDeps } from './gallery';

const png = () =>
  new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3])], { type: 'image/png' });

function rig(over: Partial<GalleryDeps> = {}, retention = { maxDays: 0, maxFiles: 0 }) {
  const surface = createMemorySurface();
  const objects = new Map<string, unknown>();
  const objectStore = {
    get: async (k: string) => objects.get(k) ?? null,
    put: async (k: string, v: unknown) => (objects.set(k, v), true as const),
    del: async (k: string) => objects.delete(k),
    keys: async () => [...objects.keys()],
  };
  let t = 1000;
  const outputs = createOutputsStore({
    local: QVUStorageLocal.create({ storage: surface }),
    objectStore,
    locks: null,
    now: () => t,
  });
  const fetched: string[] = [];
  const g = createGallery({
    outputs,
    objectStore,
    retention: () => retention,
    makeThumb: async () => new Blob(['thumb-bytes-of-a-jpeg'], { type: 'image/jpeg' }),
    fetchImage: async (url) => {
      fetched.push(url);
      if (url.includes('nocors')) throw new TypeError('Failed to fetch');
      return png();
    },
    now: () => ++t,
    log: { warn: () => {}, info: () => {} },
    ...over,
  });
  const entry = (...urls: string[]) => ({ label: 'L', items: urls.map((url) => ({ ok: true, url })) });
  return { g, objects, fetched, entry, stored: () => JSON.parse(surface.getItem('qvu_web_outputs') ?? '[]') };
}

describe('gallery archiving and local copies', () => {
  it('keeps the newest maxFiles and deletes every key of the records it drops', async () => {
    const { g, objects, entry, stored } = rig({}, { maxDays: 0, maxFiles: 3 });
    for (const u of ['a', 'b', 'c']) await g.archiveEntryNow(entry('https://h/' + u));
    const first = stored().map((r: { name: string }) => r.name);
    expect(objects.size).toBe(6);
    await g.archiveEntryNow(entry('https://h/d', 'https://h/e'));
    expect(stored().map((r: { url: string }) => r.url)).toEqual(['https://h/c', 'https://h/d', 'https://h/e']);
    for (const n of first.slice(0, 2)) {
      expect(objects.has('out_' + n)).toBe(false);
      expect(objects.has('out_orig_' + n)).toBe(false);
    }
    expect(objects.size).toBe(6);
  });

  it('archives entries one after another and skips an entry already archived', async () => {
    const { g, entry, stored } = rig();
    const a = entry('https://h/a');
    const b = entry('https://h/b');
    await Promise.all([g.archiveEntryNow(a), g.archiveEntryNow(b), g.archiveEntryNow(a)]);
    expect(g.wasArchived(a)).toBe(true);
    expect(g.wasArchived({})).toBe(false);
    expect(stored().map((r: { url: string }) => r.url)).toEqual(['https://h/a', 'https://h/b']);
    expect((await g.archiveGenerationResults([a, b, entry('https://h/c')], { wait: true })).added).toHaveLength(1);
  });

  it('copies at most two at a time', async () => {
    let active = 0;
    let most = 0;
    const { g, entry } = rig({
      fetchImage: async () => {
        most = Math.max(most, ++active);
        await new Promise((r) => setTimeout(r, 5));
        active--;
        return png();
      },
    });
    await g.archiveEntryNow(entry('https://h/1', 'https://h/2', 'https://h/3', 'https://h/4', 'https://h/5'));
    expect(most).toBe(2);
  });

  it('an unreadable address is remembered; the native fetch is tried once and its bytes stored', async () => {
    const native = vi.fn(async () => png());
    const web = rig();
    await web.g.archiveEntryNow(web.entry('https://nocors/a.png'));
    const [rec] = web.stored();
    expect(rec).toMatchObject({ orig: 'missing' });
    expect(rec.origIdb).toBeUndefined();
    expect(await web.g.storeOutputThumb(rec)).toBeNull();
    expect(web.fetched).toHaveLength(1);
    expect(await web.g.storeOutputThumb(rec, true)).toBeNull();
    expect(web.fetched).toHaveLength(2);

    const desk = rig({ nativeFetch: () => native });
    await desk.g.archiveEntryNow(desk.entry('https://nocors/b.png'));
    const [stored] = desk.stored();
    expect(stored).toMatchObject({ orig: 'ok', origIdb: 'out_orig_' + stored.name, idb: 'out_' + stored.name });
    expect(desk.objects.get(stored.origIdb)).toBeInstanceOf(Blob);
    expect(String(desk.objects.get(stored.idb))).toMatch(/^data:image\/jpeg;base64,/);
    await desk.g.storeOutputThumb({ ...stored, origIdb: undefined }, true);
    expect(native).toHaveBeenCalledTimes(1);
  });

  it('a record deleted while its copies were made leaves no pictures behind', async () => {
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    const { g, objects, entry, stored } = rig({
      fetchImage: async () => {
        await gate;
        return png();
      },
    });
    const done = g.archiveEntryNow(entry('https://h/a'));
    await vi.waitFor(() => expect(stored()).toHaveLength(1));
    await g.outputs({ action: 'delete', names: [stored()[0].name] });
    release();
    await done;
    expect([...objects.keys()]).toEqual([]);
  });
});

describe('gallery sources and downloads', () => {
  it('the best source: original, then local data when preferred, then address, then data, then thumbnail', async () => {
    const { g, objects } = rig();
    objects.set('out_orig_x', png());
    objects.set('out_x', 'data:image/jpeg;base64,VEhVTUI=');
    const base = { name: 'x', mtime: 1 };
    const cases: [Record<string, unknown>, boolean, RegExp | string][] = [
      [{ origIdb: 'out_orig_x', url: 'https://h/x' }, false, /^data:image\/png;base64,/],
      [
        { origIdb: 'out_orig_gone', url: 'https://h/x', data: 'data:image/png;base64,QQ==' },
        true,
        'data:image/png;base64,QQ==',
      ],
      [{ url: 'https://h/x', data: 'data:image/png;base64,QQ==' }, false, 'https://h/x'],
      [{ url: '', data: 'data:image/png;base64,QQ==' }, false, 'data:image/png;base64,QQ=='],
      [{ url: '', idb: 'out_x' }, false, 'data:image/jpeg;base64,VEhVTUI='],
      [{ url: '' }, false, ''],
    ];
    for (const [rec, prefer, want] of cases) {
      const got = await g.resolveSrc({ ...base, ...rec } as never, prefer);
      if (typeof want === 'string') expect(got, JSON.stringify(rec)).toBe(want);
      else expect(got, JSON.stringify(rec)).toMatch(want);
    }
  });

  it('a download is tried three times, 300 then 700 ms apart, and a record whose sources all fail is reported', async () => {
    const waits: number[] = [];
    const tried: string[] = [];
    const { g, entry, stored } = rig({
      sleep: async (ms) => void waits.push(ms),
      download: async (src, name) => {
        tried.push(name);
        if (src.includes('nocors')) throw new Error('Failed to fetch');
      },
    });
    await g.archiveEntryNow(entry('https://h/ok.png', 'https://nocors/bad.png'));
    const [ok, bad] = stored().map((r: { name: string }) => r.name);
    expect(await g.download([ok, bad, 'gen_none.png'])).toEqual({ ok: false, count: 1, failed: [bad, 'gen_none.png'] });
    expect(tried).toEqual([ok, bad, bad, bad]);
    expect(waits).toEqual([300, 700]);
  });

  it('grid spots are four columns, 288 by 276', async () => {
    const { g } = rig();
    expect(g.gridSpots(5, { x: 10, y: 20 })).toEqual([
      { x: 10, y: 20 },
      { x: 298, y: 20 },
      { x: 586, y: 20 },
      { x: 874, y: 20 },
      { x: 10, y: 296 },
    ]);
  });

  it('the explicit purge deletes the originals and their keys in the records', async () => {
    const diag = vi.fn();
    const { g, objects, entry, stored } = rig({ diag });
    await g.archiveEntryNow(entry('https://h/a', 'https://h/b'));
    expect(await g.purgeOriginals()).toEqual({ ok: true, count: 2, mb: 0 });
    expect([...objects.keys()].every((k) => !k.startsWith('out_orig_'))).toBe(true);
    expect(stored().every((r: { origIdb?: string }) => r.origIdb === undefined)).toBe(true);
    expect(diag).toHaveBeenCalledWith('mem-phase', { scope: 'purge', message: '已清理图库原图副本 2 个 / 约 0MB' });
  });
});
