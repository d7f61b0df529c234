import { describe, expect, it } from 'vitest';
import { noteWrite, report, resetSession, run } from './audit';

describe('gallery audit', () => {
  it('classifies records by the image-store keys', async () => {
    resetSession();
    const index = [
      { name: 'a', origIdb: 'out_orig_a', idb: 'out_a' },
      { name: 'b', origIdb: 'out_orig_b', idb: 'out_b' },
      { name: 'c', idb: 'out_c' },
      { name: 'd', orig: 'pending' },
      { name: 'e', origIdb: 'custom_e' },
    ];
    const r = await run({ index, idbKeys: ['out_orig_a', 'out_a', 'out_b', 'out_c', 'custom_e'], now: 0 });
    expect(r.rows.map((x) => [x.name, x.state, x.reason])).toEqual([
      ['a', 'orig', '原图已落盘'],
      ['b', 'thumb', '原图未落盘（只有 320px 缩略图）'],
      ['c', 'thumb', '原图键未登记（生成后没有写入 out_orig_）'],
      ['d', 'lost', '原图和缩略图都不在本地（只剩远程 URL）'],
      ['e', 'orig', '原图已落盘'],
    ]);
    expect(r.summary).toEqual({ total: 5, orig: 2, thumb: 2, lost: 1, pending: 1 });
    expect(r.desktop).toBe(false);
  });

  it('uses the file store’s audit where it has one, with orphans and the registered path', async () => {
    const r = await run({
      index: [{ name: 'a' }, { name: 'b' }],
      storageFile: {
        galleryAudit: () => ({
          dir: '/data/images/gallery',
          files: ['a.png', 'stray.png'],
          rows: {
            a: { origPath: 'a.png', origExists: true },
            b: { origPath: 'b.png', origExists: false, thumbExists: true },
          },
        }),
      },
      now: 0,
    });
    expect(r.desktop).toBe(true);
    expect(r.orphans).toEqual(['stray.png']);
    expect(r.rows[1]).toMatchObject({ state: 'thumb', reason: '原图文件缺失（登记还在，磁盘没有）', path: 'b.png' });
    expect(report(r)).toContain('磁盘上未被索引引用的原图：1 个');
  });

  it('counts this session’s writes of originals and reports them', async () => {
    resetSession();
    noteWrite('out_orig_a', true);
    noteWrite('out_a', false, new Error('ignored: not an original'));
    noteWrite('out_orig_b', false, new Error('QuotaExceededError'));
    noteWrite('out_orig_c', false, new Error('QuotaExceededError'));
    noteWrite('out_orig_d', false);
    const text = report(await run({ index: [], idbKeys: [], now: 0 }));
    expect(text).toContain('本次会话原图写入：成功 1 / 失败 3');
    expect(text).toContain('  · 失败原因 ×2：QuotaExceededError');
    expect(text).toContain('  · 失败原因 ×1：未知原因');
    expect(text).toContain('未读取磁盘文件（浏览器环境或资料目录未就绪），判定依据仅为 IDB 键集合');
    expect(text).toContain('  （图库索引为空）');
  });
});
