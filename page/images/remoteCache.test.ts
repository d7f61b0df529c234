import { beforeEach, describe, expect, it } from 'vitest';
import type { CanvasNode } from '../document/model';
import { cacheOne, preferredSource, resetTried } from './remoteCache';

const ref = (id: string, data: Record<string, unknown>): CanvasNode => ({ id, type: 'ref', x: 0, y: 0, data });

function rig(nodes: CanvasNode[], answers: Record<string, Response | Error>, active = true) {
  const fetched: string[] = [];
  const set: [string, unknown][] = [];
  const written: string[] = [];
  const deps = {
    nodes: () => nodes,
    active: () => active,
    write: async (d: string) => {
      written.push(d);
      return { __blob: 'imgblob_k_' + written.length };
    },
    setLocalRef: (id: string, r: unknown) => {
      set.push([id, r]);
    },
    fetch: async (u: string, init: RequestInit) => {
      fetched.push(u + ' ' + init.credentials);
      const a = answers[u];
      if (a instanceof Error) throw a;
      return a;
    },
  };
  return { deps, fetched, set, written };
}

const png = () => new Response(new Blob([new Uint8Array([137, 80, 78, 71])], { type: 'image/png' }));

beforeEach(() => resetTried());

describe('remote image copies', () => {
  it('copies one eligible node per tick, each tried once, without credentials', async () => {
    const nodes = [
      ref('inline', { url: 'https://h/a.png', data: 'data:image/png;base64,AA' }),
      ref('has', { url: 'https://h/b.png', localRef: { __blob: 'imgblob_x_1' } }),
      { ...ref('text', { url: 'https://h/c.png' }), type: 'prompt' },
      ref('fails', { url: 'https://h/down.png' }),
      ref('html', { url: 'https://h/page' }),
      ref('ok', { url: 'https://h/ok.png' }),
    ];
    const r = rig(nodes, {
      'https://h/down.png': new Error('offline'),
      'https://h/page': new Response('<html>', { headers: { 'content-type': 'text/html' } }),
      'https://h/ok.png': png(),
    });
    while (await cacheOne(r.deps));
    expect(r.fetched).toEqual(['https://h/down.png omit', 'https://h/page omit', 'https://h/ok.png omit']);
    expect(r.set).toEqual([['ok', { __blob: 'imgblob_k_1' }]]);
    expect(r.written).toEqual(['data:image/png;base64,iVBORw==']);
  });

  it('does nothing while the canvas is not shown', async () => {
    const r = rig([ref('ok', { url: 'https://h/ok.png' })], { 'https://h/ok.png': png() }, false);
    expect(await cacheOne(r.deps)).toBe(false);
    expect(r.fetched).toEqual([]);
  });

  it('readers prefer the local copy, then inline data, then the address', () => {
    expect(preferredSource({ localRef: { __blob: 'k' }, data: 'd', url: 'u' })).toEqual({ __blob: 'k' });
    expect(preferredSource({ data: 'd', url: 'u' })).toBe('d');
    expect(preferredSource({ url: 'u' })).toBe('u');
  });
});
