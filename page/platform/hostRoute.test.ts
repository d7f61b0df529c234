import { describe, expect, it } from 'vitest';
import { isHostRoute, readHostRoute } from './hostRoute';

describe('routes the host keeps bytes behind', () => {
  it('are read once; anything else is never fetched', async () => {
    const asked: string[] = [];
    const fetchOnce = async (u: string) => {
      asked.push(u);
      return new Response(asked.length === 1 ? 'bytes' : 'gone', { status: asked.length === 1 ? 200 : 404 });
    };
    const route = 'qvu://app/__fetched/0123456789abcdef';
    expect(await (await readHostRoute(route, fetchOnce)).text()).toBe('bytes');
    await expect(readHostRoute(route, fetchOnce)).rejects.toThrow('HTTP 404');
    for (const bad of [
      'https://a.test/x',
      'qvu://app/index.html',
      'qvu://app/__fetched/../x',
      'qvu://app/__fetched/',
      7,
    ]) {
      expect(isHostRoute(bad)).toBe(false);
      await expect(readHostRoute(bad, fetchOnce)).rejects.toThrow();
    }
    expect(asked).toEqual([route, route]);
  });
});
