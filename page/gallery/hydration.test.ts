import { describe, expect, it, vi } from 'vitest';
import { createHydration } from './hydration';

describe('gallery hydration', () => {
  it('an answer for request 3 arriving after request 4 started is stale; a disposed hydrator answers stale', async () => {
    const waiting: (() => void)[] = [];
    const h = createHydration({
      get: () => [{ name: 'a' }],
      thumb: (n) => new Promise<string>((r) => waiting.push(() => r('t:' + n))),
    });
    h.nextRequest();
    h.nextRequest();
    const third = h.hydrate({}, 3);
    await vi.waitFor(() => expect(waiting).toHaveLength(1));
    const fourth = h.hydrate();
    expect(h.currentRequestId()).toBe(4);
    waiting[0]();
    expect(await third).toMatchObject({ requestId: 3, stale: true });
    await vi.waitFor(() => expect(waiting).toHaveLength(2));
    waiting[1]();
    expect(await fourth).toEqual({ requestId: 4, stale: false, items: [{ name: 'a', src: 't:a' }] });
    h.dispose();
    expect((await h.hydrate()).stale).toBe(true);
  });

  it('needs both ports', () => {
    expect(() => createHydration({ get: () => [] } as never)).toThrow('QVUGalleryHydration 缺少注入依赖: thumb');
  });
});
