import { describe, expect, it } from 'vitest';
import { QVURuntimeMetrics } from '../runtime/metrics';
import { checkStorageAtStart, sizeText, storageCheckBar } from './check';
import { createMemorySurface } from './memory';
import { createStorageRuntime } from './runtime';

const runtimeWith = (chars: number) => {
  const s = createMemorySurface({ qvu_big: 'x'.repeat(chars - 'qvu_big'.length) });
  return createStorageRuntime({ storage: () => s });
};

describe('start-up storage check', () => {
  it('warns on browser storage past 4 MiB, with the size in MB; never with the file store', async () => {
    const rt = runtimeWith((4.5 * 1_048_576) / 2);
    const onBrowser = await checkStorageAtStart({ runtime: rt, fileStore: false, hasIndexedDB: () => true });
    expect(onBrowser.bytes).toBe(4.5 * 1_048_576);
    expect(onBrowser.ok).toBe(true);
    expect(onBrowser.issues.map((i) => i.message)).toEqual([
      '本地存储空间将满（localStorage 已用 4.5 MB / 约5MB），建议导出备份后清理图库/不用的画布',
    ]);
    expect(onBrowser.issues[0]).toMatchObject({ ok: false, code: 'storage', retryable: false });
    const onFile = await checkStorageAtStart({ runtime: rt, fileStore: true, hasIndexedDB: () => true });
    expect(onFile.issues).toEqual([]);
  });

  it.each([
    [0, '0 KB'],
    [1536, '2 KB'],
    [1_048_576, '1.0 MB'],
    [4.5 * 1_048_576, '4.5 MB'],
  ])('size text of %i bytes is %s', (b, t) => expect(sizeText(b)).toBe(t));

  it('reports an unwritable store and missing IndexedDB, and the bar joins the issues', async () => {
    const r = await checkStorageAtStart({
      runtime: createStorageRuntime({ storage: () => null }),
      fileStore: false,
      hasIndexedDB: () => false,
    });
    expect(r).toMatchObject({ ok: false, localStorage: false, indexedDB: false });
    expect(storageCheckBar(r)).toBe('存储检查异常：localStorage 不可写入；IndexedDB 不可用');
  });

  it('takes the health module when present', async () => {
    const health = async () => ({
      ok: false,
      localStorage: { status: 'healthy', error: null, degraded: false },
      indexedDB: { status: 'degraded', error: 'IndexedDB 缺少数据表：kv', degraded: true },
      workspace: { status: 'unknown', error: null, degraded: false },
    });
    const r = await checkStorageAtStart({ health, runtime: runtimeWith(10), fileStore: false });
    expect(r).toMatchObject({ ok: false, localStorage: true, indexedDB: false, bytes: 20 });
    expect(r.issues).toEqual([
      { ok: false, code: 'storage', message: 'IndexedDB 缺少数据表：kv', retryable: false, cause: 'indexedDB' },
    ]);
  });

  it('a check that throws answers the failure and counts it', async () => {
    QVURuntimeMetrics.reset();
    const r = await checkStorageAtStart({
      health: () => {
        throw new Error('x');
      },
      runtime: runtimeWith(10),
      fileStore: false,
    });
    expect(r).toMatchObject({ ok: false, localStorage: false, indexedDB: false, bytes: 0 });
    expect(r.issues.map((i) => i.message)).toEqual(['存储检查失败']);
    expect(QVURuntimeMetrics.snapshot().storageFailureCount).toBe(1);
  });
});
