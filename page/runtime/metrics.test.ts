import { describe, expect, it } from 'vitest';
import { createMetrics } from './metrics';
import { createSwallow } from './swallow';

describe('metrics', () => {
  it('add counts known names only, whole and never below zero', () => {
    const m = createMetrics(() => 42);
    m.add('saveFailureCount');
    m.add('nope', 5);
    m.add('retryCount', 2.7);
    m.add('retryCount', -10);
    m.add('requestCount', NaN);
    const s = m.snapshot();
    expect(s).toMatchObject({ schemaVersion: 1, capturedAt: 42, saveFailureCount: 1, retryCount: 0, requestCount: 0 });
    expect(s).not.toHaveProperty('nope');
  });

  it('averages observed request durations, 0 without any', () => {
    const m = createMetrics();
    expect(m.snapshot().averageRequestDurationMs).toBe(0);
    m.observeRequest(100);
    m.observeRequest(151);
    m.observeRequest(-1);
    expect(m.snapshot().averageRequestDurationMs).toBe(126);
    m.reset();
    expect(m.snapshot().averageRequestDurationMs).toBe(0);
  });

  it.each([
    ['save', 'saveFailureCount'],
    ['image', 'imageWriteFailureCount'],
    ['migration', 'migrationFailureCount'],
    ['file-kv-put', null],
  ])('swallow in %s counts and leaves a breadcrumb', (area, counter) => {
    const m = createMetrics();
    const crumbs: [string, string][] = [];
    createSwallow(m, (k, d) => crumbs.push([k, d]))(area, new Error('x'.repeat(300)));
    const s = m.snapshot() as unknown as Record<string, number>;
    expect(s.swallowedErrorCount).toBe(1);
    if (counter) expect(s[counter]).toBe(1);
    expect(crumbs).toEqual([['swallow:' + area, 'x'.repeat(160)]]);
  });
});
