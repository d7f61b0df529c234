import { describe, expect, it } from 'vitest';
import { QVUStorageLocal } from '../storage/local';
import { createMemorySurface } from '../storage/memory';
import { createCrashLog } from './crashLog';
import { addSecretSource, MASK } from './redact';

function rig(init: Record<string, string> = {}, quota = Infinity) {
  const surface = createMemorySurface(init, quota);
  const store = QVUStorageLocal.friendly({ storage: surface });
  const target = new EventTarget();
  let t = 0;
  const log = createCrashLog({ store: () => store, now: () => ++t, memory: () => null, target: () => target });
  return { surface, log, target };
}

const event = (type: string, fields: object) => Object.assign(new Event(type), fields);

describe('crash log', () => {
  it('keeps each list to its bound, and storage matches memory', () => {
    const { log, surface } = rig();
    for (let i = 1; i <= 21; i++) log.record('error', { message: 'm' + i });
    const entries = log.entries();
    expect(entries).toHaveLength(20);
    expect(entries[0].message).toBe('m2');
    expect(JSON.parse(surface.getItem('qvu_crash_log')!)).toEqual(entries);
    for (let i = 0; i < 45; i++) log.sample({ nodes: i });
    expect(log.samples()).toHaveLength(40);
    for (let i = 0; i < 25; i++) log.breadcrumb('k', String(i));
    expect(log.breadcrumbs().map((b) => b.detail)[0]).toBe('5');
  });

  it('never writes over stored history it has not read', () => {
    const old = [{ ts: 1, kind: 'error', message: 'before reload' }];
    const { log, surface } = rig({ qvu_crash_log: JSON.stringify(old) });
    log.record('boundary', { message: 'after' });
    expect(JSON.parse(surface.getItem('qvu_crash_log')!).map((e: { message: string }) => e.message)).toEqual([
      'before reload',
      'after',
    ]);
  });

  it('cuts texts to their lengths and keeps a failed write in memory', () => {
    const { log, surface } = rig({}, 50);
    const e = log.record('a-very-long-kind-name-that-goes-on', {
      message: 'x'.repeat(1000),
      stack: 's'.repeat(5000),
      scope: 'c'.repeat(100),
    })!;
    expect([e.kind.length, e.message.length, e.stack.length, e.scope.length]).toEqual([24, 400, 1200, 60]);
    expect(surface.getItem('qvu_crash_log')).toBeNull();
    expect(log.entries()).toHaveLength(1);
  });

  it('records uncaught errors, turns failed loads into breadcrumbs, ignores cancelled rejections', () => {
    const { log, target } = rig();
    log.install(() => ({ version: 'v1', boardId: 'b1' }));
    target.dispatchEvent(
      event('error', { message: 'boom', error: new Error('boom'), filename: 'app.js', lineno: 3, colno: 4 }),
    );
    const img = { tagName: 'IMG', src: 'https://cdn/x.png?key=SECRET1' };
    const resource = new Event('error');
    Object.defineProperty(resource, 'target', { value: img });
    target.dispatchEvent(resource);
    for (const reason of [
      new Error('Request cancelled'),
      Object.assign(new Error('x'), { name: 'AbortError' }),
      new Error('用户取消'),
      'CANCEL',
      new Error('real failure'),
    ]) {
      target.dispatchEvent(event('unhandledrejection', { reason }));
    }
    const entries = log.entries();
    expect(entries.map((e) => [e.kind, e.scope, e.message])).toEqual([
      ['error', 'window.onerror', 'boom'],
      ['rejection', 'unhandledrejection', 'real failure'],
    ]);
    expect(entries[0]).toMatchObject({ version: 'v1', boardId: 'b1', extra: { source: 'app.js', line: 3, col: 4 } });
    expect(log.breadcrumbs().map((b) => [b.kind, b.detail])).toEqual([
      ['resource-error', 'img https://cdn/x.png?key='],
    ]);
    log.uninstall();
    target.dispatchEvent(event('unhandledrejection', { reason: new Error('after uninstall') }));
    expect(log.entries()).toHaveLength(2);
  });

  it('masks a secret configured after recording, in the report', () => {
    const { log } = rig();
    log.record('error', { message: 'failed with LATE-SECRET-999' });
    const off = addSecretSource(() => ['LATE-SECRET-999']);
    try {
      const json = JSON.stringify(log.report({ version: 'v', commit: 'c' }));
      expect(json).not.toContain('LATE-SECRET-999');
      expect(json).toContain(MASK);
    } finally {
      off();
    }
  });

  it('clear empties the lists and removes the keys', () => {
    const { log, surface } = rig();
    log.record('error', {});
    log.sample({});
    log.breadcrumb('k', 'd');
    log.clear();
    expect([log.entries(), log.samples(), log.breadcrumbs()]).toEqual([[], [], []]);
    expect(['qvu_crash_log', 'qvu_diag_samples', 'qvu_diag_breadcrumbs'].map((k) => surface.getItem(k))).toEqual([
      null,
      null,
      null,
    ]);
  });
});
