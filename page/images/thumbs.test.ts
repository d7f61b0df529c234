import { describe, expect, it } from 'vitest';
import type { ThumbAnswer, ThumbJob } from './encode';
import { contentKey, createDisplayThumbs, createThumbKeys, createThumbPick, HUGE_DATA_URL } from './thumbs';

function rig(opts: { fits?: boolean; fail?: boolean; cacheMax?: number } = {}) {
  const jobs: ThumbJob[] = [];
  const releases: (() => void)[] = [];
  let urls = 0;
  const revoked: string[] = [];
  const scheduled: (() => void)[] = [];
  const mk = (edge: number) =>
    createDisplayThumbs({
      edge,
      cacheMax: opts.cacheMax ?? 10,
      thumb: (job) =>
        new Promise<ThumbAnswer>((resolve) => {
          jobs.push(job);
          releases.push(() =>
            resolve(
              opts.fail
                ? { ok: false, error: 'x' }
                : opts.fits
                  ? { ok: true, fits: true, w: 10, h: 10 }
                  : { ok: true, fits: false, blob: new Blob(['t'], { type: 'image/webp' }), w: edge, h: edge },
            ),
          );
        }),
      blobOf: async (src) => new Blob([src]),
      schedule: (fn) => scheduled.push(fn),
      createUrl: () => `blob:thumb-${++urls}`,
      revokeUrl: (u) => revoked.push(u),
    });
  const flush = async () => {
    for (let i = 0; i < 5; i++) {
      while (scheduled.length) scheduled.shift()!();
      await new Promise((r) => setImmediate(r));
    }
  };
  return { mk, jobs, releases, revoked, flush };
}

describe('thumbnail keys', () => {
  it('two different pictures of equal length with the same head and tail get different keys', () => {
    const head = 'data:image/png;base64,iVBO';
    const tail = 'AAAAAElFTkSuQmCC'.padStart(24, 'A');
    const a = head + 'x'.repeat(500) + 'A' + 'y'.repeat(500) + tail;
    const b = head + 'x'.repeat(500) + 'B' + 'y'.repeat(500) + tail;
    expect(a.length).toBe(b.length);
    expect(a.slice(0, 24) + a.slice(-24)).toBe(b.slice(0, 24) + b.slice(-24));
    const keyOf = createThumbKeys();
    expect(keyOf(a)).not.toBe(keyOf(b));
    expect(keyOf(a)).toBe(keyOf(a.slice(0)));
    expect(contentKey(a)).toBe(keyOf(a));
  });

  it.each([
    [{ __blob: 'imgblob_x_1' }, 'ref:b:imgblob_x_1'],
    [{ __file: '/p/a.png' }, 'ref:f:/p/a.png'],
    ['blob:known', 'ref:b:imgblob_k_2'],
    ['blob:other', 'blob:other'],
    ['https://e.example/a.png', 'https://e.example/a.png'],
    ['data:image/png;base64,AAAA', ''],
    ['', ''],
    [null, ''],
  ])('%j → %s', (value, key) => {
    const keyOf = createThumbKeys((u) => (u === 'blob:known' ? { __blob: 'imgblob_k_2' } : null));
    expect(keyOf(value)).toBe(key);
  });
});

describe('display thumbnail queue', () => {
  it('runs two jobs at a time, asks for WebP 0.72, and drops the oldest entry when full', async () => {
    const r = rig({ cacheMax: 2 });
    const t = r.mk(512);
    for (const k of ['a', 'b', 'c']) expect(t.queue(k, 'blob:src-' + k)).toBe(true);
    expect(t.queue('a', 'blob:src-a')).toBe(false);
    await r.flush();
    expect(r.jobs).toHaveLength(2);
    expect(r.jobs[0]).toMatchObject({ edge: 512, type: 'image/webp', quality: 0.72 });
    r.releases.shift()!();
    await r.flush();
    expect(r.jobs).toHaveLength(3);
    r.releases.forEach((f) => f());
    await r.flush();
    expect(t.get('a')).toBeUndefined();
    expect(t.get('c')).toMatch(/^blob:thumb-/);
    expect(r.revoked).toEqual(['blob:thumb-1']);
  });

  it('keeps a picture that already fits as its own thumbnail', async () => {
    const r = rig({ fits: true });
    const t = r.mk(512);
    t.queue('k', 'blob:small');
    await r.flush();
    r.releases.forEach((f) => f());
    await r.flush();
    expect(t.get('k')).toBe('blob:small');
  });

  it('after a failure shows the source itself, except a huge data URL', async () => {
    const r = rig({ fail: true });
    const t = r.mk(512);
    const huge = 'data:image/png;base64,' + 'A'.repeat(HUGE_DATA_URL);
    t.queue('small', 'blob:small');
    t.queue('huge', huge);
    await r.flush();
    r.releases.forEach((f) => f());
    await r.flush();
    expect(t.get('small')).toBe('blob:small');
    expect(t.get('huge')).toBeUndefined();
    // A huge data URL is re-encoded even when it fits: it is never drawn as it is.
    expect(r.jobs.find((j) => j.force)).toBeTruthy();
  });
});

describe('picking a source for a size', () => {
  function pick(resolveTo: string) {
    const r = rig();
    const large = r.mk(512);
    const small = r.mk(256);
    const p = createThumbPick({
      large,
      small,
      keyOf: createThumbKeys(),
      resolveImg: () => resolveTo,
      devicePixelRatio: () => 1,
    });
    return { r, large, small, p };
  }

  it('a 600 KB inline picture at 100 px is queued for a small thumbnail and shows nothing until it is ready', async () => {
    const big = 'data:image/png;base64,' + 'Q'.repeat(600_000);
    const { r, small, large, p } = pick(big);
    expect(p.srcForNode(big, 100, 1)).toBe('');
    expect(small.stats().queued).toBe(1);
    expect(large.stats().queued).toBe(0);
    await r.flush();
    r.releases.forEach((f) => f());
    await r.flush();
    expect(p.srcForNode(big, 100, 1)).toMatch(/^blob:thumb-/);
    expect(p.displayThumbOf(big)).toMatch(/^blob:thumb-/);
  });

  it('remote addresses are drawn as they are; a large need beyond the thumbnails gets the source', async () => {
    const url = 'https://e.example/a.png';
    const { p, large, small } = pick(url);
    expect(p.srcForNode(url, 100, 1)).toBe(url);
    expect(p.srcForNode(url, 800, 1)).toBe(url);
    expect(small.stats().queued + large.stats().queued).toBe(0);
  });

  it('a mid-size need queues a large thumbnail; past 1200 px the full source is drawn', async () => {
    const ref = { __blob: 'imgblob_a_1' };
    const { r, p } = pick('blob:full');
    expect(p.srcForNode(ref, 600, 1)).toBe('');
    await r.flush();
    r.releases.forEach((f) => f());
    await r.flush();
    expect(p.srcForNode(ref, 600, 1)).toMatch(/^blob:thumb-/);
    expect(p.srcForNode(ref, 1300, 1)).toBe('blob:full');
  });

  it('a huge inline picture without a thumbnail has no display thumbnail yet', () => {
    const huge = 'data:image/png;base64,' + 'A'.repeat(HUGE_DATA_URL);
    expect(pick(huge).p.displayThumbOf(huge)).toBeNull();
    const svg = 'data:image/svg+xml;utf8,<svg/>';
    expect(pick(svg).p.displayThumbOf(svg)).toBe(svg);
  });
});
