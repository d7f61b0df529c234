import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { serveWebBuild, type Served } from './fixture';

let served: Served;

beforeAll(async () => {
  served = await serveWebBuild();
});

afterAll(async () => {
  await served?.stop();
});

describe('--serve', () => {
  it('runs from the host binary', () => {
    expect(served.viaHost).toBe(true);
  });

  it('answers every path with the content-security policy', async () => {
    for (const path of ['/', '/app.js', '/version.json', '/nav-logo.png', '/no/such/file']) {
      const csp = (await fetch(served.url + path)).headers.get('content-security-policy') ?? '';
      expect(csp, path).toContain("default-src 'self'");
      // plain http only to this machine's loopback names (local relays), any port
      expect(csp, path).toContain('http://127.0.0.1:* http://localhost:*');
      expect(csp, path).not.toMatch(/\shttp:[\s;]/);
      expect(csp, path).toContain("frame-ancestors 'none'");
    }
  });

  it('answers an unknown path with index.html', async () => {
    const index = await (await fetch(served.url + '/index.html')).text();
    for (const path of ['/boards/ws_1', '/deep/link?x=1', '/vendor/nothing.js']) {
      const r = await fetch(served.url + path);
      expect(r.status).toBe(200);
      expect(r.headers.get('content-type')).toContain('text/html');
      expect(await r.text()).toBe(index);
    }
  });

  it('serves the page files with their types and refuses writes', async () => {
    const png = await fetch(served.url + '/nav-logo.png');
    expect(png.headers.get('content-type')).toBe('image/png');
    const bytes = new Uint8Array(await png.arrayBuffer());
    // 512 x 512, read from the PNG header.
    const view = new DataView(bytes.buffer);
    expect([view.getUint32(16), view.getUint32(20)]).toEqual([512, 512]);
    expect((await fetch(served.url + '/app.js')).headers.get('content-type')).toContain('javascript');
    expect((await fetch(served.url + '/', { method: 'POST', body: 'x' })).status).toBe(405);
  });
});
