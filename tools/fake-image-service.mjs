#!/usr/bin/env node
// A stand-in for an OpenAI-compatible image service and LLM channel, on loopback only, for tests and
// benchmarks. It answers generations with URLs it serves itself (real PNGs of the asked size), lists
// models, answers chat completions, and fails on demand: per request through the control endpoint
// or the JS API (`script`), or per address through a path prefix, so fail-over across addresses can
// be tested with one process:
//
//   http://127.0.0.1:PORT/v1                      a working service
//   http://127.0.0.1:PORT/x/status=503/v1         every call answers 503 with an error body
//   http://127.0.0.1:PORT/x/hold,nocors/v1        calls wait until released; no CORS headers
//
// Behaviour words (comma-separated in a prefix, or fields of a scripted rule):
//   status=N      answer N with {error:{message,type}}          b64       200 with b64_json only (a PNG)
//   b64data       the PNG as a data URL in `url`                   b64huge   b64_json over the pixel cap
//   b64text       b64_json of text, no picture                     b64cut    b64_json of half a PNG
//   empty         200 with an empty data list                      smaller   a picture half the asked size
//   delay=MS      wait before answering                            hold      wait until released (not pictures)
//   holdpic       pictures too wait until released
//   drop          close the connection without an answer           nocors    no CORS headers
//   models404     GET /models answers 404
//
// Pictures of any size: GET /pic/WxH.jpg or /pic/WxH.png (JPEG with ?seed=N for a differing
// picture; edges up to 4096).
//
// Control endpoint (also for runs by hand): GET /__control/requests, POST /__control/script
// {match:{method?,path?}, times?, ...behaviour}, POST /__control/release, POST /__control/reset.
//
//   node tools/fake-image-service.mjs --port 8090 [--https DIR]
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer as createHttp } from 'node:http';
import { createServer as createHttps } from 'node:https';
import { createSecureServer as createHttp2 } from 'node:http2';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

const MAX_EDGE = 4096;
export const FAKE_MODELS = ['gpt-image-2', 'doubao-seedream-4-0', 'gemini-2.5-flash-image', 'gpt-4o-mini'];

// ---- PNG ----
const CRC_TABLE = new Int32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c;
});
function crc32(buf) {
  let c = -1;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ -1) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}
/** An RGB PNG of w×h with a gradient, so it is a real picture and not a blank. */
export function makePng(w, h) {
  const row = 1 + w * 3;
  const raw = Buffer.alloc(row * h);
  for (let y = 0; y < h; y++) {
    const g = Math.round((y / Math.max(1, h - 1)) * 255);
    for (let x = 0; x < w; x++) {
      const o = y * row + 1 + x * 3;
      raw[o] = Math.round((x / Math.max(1, w - 1)) * 255);
      raw[o + 1] = g;
      raw[o + 2] = 128;
    }
  }
  return encodePng(w, h, raw, 1);
}
/** A PNG of w×h from `raw`: rows of one filter byte (0) and RGB triples. */
export function encodePng(w, h, raw, level = 6) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function parseSize(size) {
  const m = /^\s*(\d+)\s*[x×]\s*(\d+)\s*$/i.exec(String(size ?? ''));
  if (m) return [clampEdge(+m[1]), clampEdge(+m[2])];
  const k = /^(\d)K$/i.exec(String(size ?? ''));
  if (k) return [clampEdge(1024 * +k[1]), clampEdge(1024 * +k[1])];
  return [1024, 1024];
}
const clampEdge = (n) => Math.max(1, Math.min(MAX_EDGE, Math.round(n) || 1));

// ---- JPEG ----
/**
 * A JPEG of w×h (quality 85), encoded by cjpeg (libjpeg-turbo-progs) from a gradient with some
 * texture; `seed` tints it, so pictures of one size still differ.
 */
export function makeJpeg(w, h, seed = 0) {
  const header = Buffer.from(`P6\n${w} ${h}\n255\n`, 'ascii');
  const px = Buffer.alloc(w * h * 3);
  const tint = (seed * 53) & 255;
  for (let y = 0, o = 0; y < h; y++) {
    const g = (y * 255) / Math.max(1, h - 1);
    for (let x = 0; x < w; x++, o += 3) {
      px[o] = (x * 255) / Math.max(1, w - 1);
      px[o + 1] = g;
      px[o + 2] = (tint + ((x ^ y) & 63)) & 255;
    }
  }
  const r = spawnSync('cjpeg', ['-quality', '85'], { input: Buffer.concat([header, px]), maxBuffer: 1 << 28 });
  if (r.error || r.status !== 0) throw new Error('cjpeg failed: ' + (r.error?.message || r.stderr?.toString()));
  return r.stdout;
}

// ---- pictures as data ----
/**
 * The first item of an answer that carries its picture, for the behaviour words: b64 (a PNG of the
 * asked size), b64data (the same as a data URL in `url`), b64huge (a small PNG whose header claims
 * 20000×20000), b64text (text, no picture), b64cut (a PNG cut in half); null for none of them.
 */
export function b64Payload(b, w, h) {
  if (b.b64huge) {
    const p = Buffer.from(makePng(4, 4));
    p.writeUInt32BE(20000, 16);
    p.writeUInt32BE(20000, 20);
    return { b64_json: p.toString('base64') };
  }
  if (b.b64text) return { b64_json: Buffer.from('这不是图片，只是一段文字。'.repeat(20)).toString('base64') };
  if (b.b64cut) {
    const p = makePng(w, h);
    return { b64_json: p.subarray(0, Math.floor(p.length / 2)).toString('base64') };
  }
  if (b.b64data) return { url: 'data:image/png;base64,' + makePng(w, h).toString('base64') };
  if (b.b64) return { b64_json: makePng(w, h).toString('base64') };
  return null;
}

// ---- behaviour ----
/** Reads a path prefix "/x/<words>/" into a behaviour and the rest of the path. */
export function parsePrefix(path) {
  const m = /^\/x\/([^/]*)(\/.*)?$/.exec(path);
  if (!m) return { behaviour: {}, rest: path, prefix: '' };
  const behaviour = {};
  for (const word of decodeURIComponent(m[1]).split(',').filter(Boolean)) {
    const [k, v] = word.split('=');
    if (k === 'status' || k === 'delay') behaviour[k] = Number(v);
    else if (k === 'nocors') behaviour.cors = false;
    else behaviour[k] = true;
  }
  return { behaviour, rest: m[2] || '/', prefix: `/x/${m[1]}` };
}

const ERROR_TYPES = {
  400: 'invalid_request_error',
  401: 'authentication_error',
  403: 'permission_error',
  404: 'not_found_error',
  408: 'timeout',
  422: 'invalid_request_error',
  429: 'rate_limit_error',
  499: 'client_closed',
  500: 'server_error',
  502: 'bad_gateway',
  503: 'service_unavailable',
};

function readBody(req) {
  return new Promise((resolve) => {
    const parts = [];
    req.on('data', (d) => parts.push(d));
    req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
    req.on('error', () => resolve(''));
  });
}

/**
 * Creates (does not start) the service. `https`: {key, cert} for TLS; `http2` with it serves HTTP/2
 * (HTTP/1.1 still answered), where a browser sends many requests over one connection.
 * `preflightMaxAge`: seconds a browser may keep a CORS preflight answer (0, asked again every time, by default).
 * @param {{ https?: { key: string|Buffer, cert: string|Buffer }, http2?: boolean, preflightMaxAge?: number }} [opts]
 */
export function createFakeImageService(opts = {}) {
  const requests = [];
  let rules = [];
  let held = [];
  let images = new Map();
  // Pictures by size and seed, the last few kept: a large JPEG takes a moment to make.
  const pictures = new Map();
  let nextImage = 1;
  let nextRequest = 1;
  let baseUrl = '';
  // Generation requests being answered now, and the most there ever were at once.
  let inFlight = 0;
  let maxInFlight = 0;

  const corsHeaders = (req, on) =>
    on
      ? {
          'access-control-allow-origin': req.headers.origin || '*',
          'access-control-allow-methods': 'GET, POST, OPTIONS',
          'access-control-allow-headers': req.headers['access-control-request-headers'] || '*',
          'access-control-allow-private-network': 'true',
          'access-control-max-age': String(opts.preflightMaxAge ?? 0),
          vary: 'Origin',
        }
      : {};

  function send(req, res, cors, status, body, type = 'application/json') {
    if (res.destroyed) return;
    const data = Buffer.isBuffer(body) ? body : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
    res.writeHead(status, { 'content-type': type, 'content-length': data.length, ...corsHeaders(req, cors) });
    res.end(data);
  }

  function takeRule(method, path) {
    const i = rules.findIndex(
      (r) => (!r.match?.method || r.match.method === method) && (!r.match?.path || path.includes(r.match.path)),
    );
    if (i < 0) return {};
    const rule = rules[i];
    if (rule.times !== undefined && --rule.times <= 0) rules.splice(i, 1);
    const { match: _m, times: _t, ...behaviour } = rule;
    return behaviour;
  }

  async function control(req, res, path) {
    const body = req.method === 'POST' ? await readBody(req) : '';
    const json = body ? JSON.parse(body) : {};
    if (path === '/__control/requests') return send(req, res, true, 200, requests);
    if (path === '/__control/script') {
      api.script(json);
      return send(req, res, true, 200, { ok: true });
    }
    if (path === '/__control/release') return send(req, res, true, 200, { released: api.release() });
    if (path === '/__control/reset') {
      api.reset();
      return send(req, res, true, 200, { ok: true });
    }
    return send(req, res, true, 404, { error: { message: 'unknown control' } });
  }

  async function handle(req, res) {
    const url = new URL(req.url || '/', 'http://local');
    if (url.pathname.startsWith('/__control/')) return control(req, res, url.pathname);
    const { behaviour: byPrefix, rest, prefix } = parsePrefix(url.pathname);
    const bodyText = await readBody(req);
    let body = bodyText;
    try {
      body = bodyText ? JSON.parse(bodyText) : null;
    } catch {
      /* kept as text */
    }
    const record = {
      id: nextRequest++,
      method: req.method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers: { ...req.headers },
      body,
    };
    if (req.method !== 'OPTIONS') requests.push(record);
    if (req.method === 'POST' && rest.endsWith('/images/generations')) {
      inFlight++;
      maxInFlight = Math.max(maxInFlight, inFlight);
      res.once('close', () => inFlight--);
    }
    const b = { ...byPrefix, ...(req.method === 'OPTIONS' ? {} : takeRule(req.method, url.pathname)) };
    const cors = b.cors !== false;

    if (req.method === 'OPTIONS') return send(req, res, cors, 204, '');
    if (b.drop) return req.socket.destroy();
    const pic = req.method === 'GET' && /^\/pic\/(\d+)x(\d+)\.(jpg|png)$/.exec(rest);
    // A held service still hands out its pictures (the app fetches them for its local copies);
    // "holdpic" holds those too.
    const picture = pic || (req.method === 'GET' && rest.startsWith('/img/'));
    if ((b.hold && !picture) || b.holdpic) await new Promise((release) => held.push({ id: record.id, release }));
    if (b.delay > 0) await new Promise((r) => setTimeout(r, b.delay));
    if (res.destroyed) return;

    if (pic) {
      const [w, h] = [clampEdge(+pic[1]), clampEdge(+pic[2])];
      const seed = Number(url.searchParams.get('seed')) || 0;
      const key = `${w}x${h}.${pic[3]}:${seed}`;
      let bytes = pictures.get(key);
      if (!bytes) {
        bytes = pic[3] === 'jpg' ? makeJpeg(w, h, seed) : makePng(w, h);
        if (pictures.size >= 8) pictures.delete(pictures.keys().next().value);
        pictures.set(key, bytes);
      }
      return send(req, res, cors, 200, bytes, pic[3] === 'jpg' ? 'image/jpeg' : 'image/png');
    }
    if (req.method === 'GET' && /^\/img\/\d+\.png$/.test(rest)) {
      const img = images.get(rest.slice(5, -4));
      if (!img) return send(req, res, cors, 404, { error: { message: 'no such image' } });
      return send(req, res, cors, 200, makePng(img.w, img.h), 'image/png');
    }
    if (b.status && b.status !== 200) {
      return send(req, res, cors, b.status, {
        error: { message: b.error || `fake service error ${b.status}`, type: ERROR_TYPES[b.status] || 'error' },
      });
    }
    if (req.method === 'GET' && rest.endsWith('/models')) {
      if (b.models404) return send(req, res, cors, 404, { error: { message: 'Not Found', type: 'not_found_error' } });
      return send(req, res, cors, 200, { object: 'list', data: FAKE_MODELS.map((id) => ({ id, object: 'model' })) });
    }
    if (req.method === 'POST' && rest.endsWith('/images/generations')) {
      const [w, h] = parseSize(body && body.size);
      const b64 = b64Payload(b, w, h);
      if (b64) return send(req, res, cors, 200, { created: Date.now(), data: [b64] });
      if (b.empty) return send(req, res, cors, 200, { created: Date.now(), data: [] });
      const [pw, ph] = b.smaller ? [clampEdge(w / 2), clampEdge(h / 2)] : [w, h];
      const id = String(nextImage++);
      images.set(id, { w: pw, h: ph });
      const origin = `${opts.https ? 'https' : 'http'}://${req.headers[':authority'] || req.headers.host}`;
      return send(req, res, cors, 200, {
        created: Math.floor(Date.now() / 1000),
        data: [{ url: `${origin}${prefix}/img/${id}.png`, width: pw, height: ph }],
      });
    }
    if (req.method === 'POST' && rest.endsWith('/chat/completions')) {
      const messages = Array.isArray(body?.messages) ? body.messages : [];
      const user = [...messages].reverse().find((m) => m && m.role === 'user');
      return send(req, res, cors, 200, {
        id: 'chat-' + record.id,
        object: 'chat.completion',
        model: body?.model,
        choices: [
          { index: 0, message: { role: 'assistant', content: `润色（${body?.model}）：${user?.content ?? ''}` } },
        ],
      });
    }
    return send(req, res, cors, 404, { error: { message: 'Not Found', type: 'not_found_error' } });
  }

  const server =
    opts.https && opts.http2
      ? createHttp2({ key: opts.https.key, cert: opts.https.cert, allowHTTP1: true }, (q, s) => void handle(q, s))
      : opts.https
        ? createHttps({ key: opts.https.key, cert: opts.https.cert }, (q, s) => void handle(q, s))
        : createHttp((q, s) => void handle(q, s));
  const sockets = new Set();
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });

  const api = {
    requests,
    get url() {
      return baseUrl;
    },
    /** Starts listening on loopback; port 0 picks a free one. Answers the base address. */
    listen(port = 0, host = '127.0.0.1') {
      return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, host, () => {
          const p = server.address().port;
          baseUrl = `${opts.https ? 'https' : 'http'}://${host}:${p}`;
          resolve(baseUrl);
        });
      });
    },
    /** Adds a rule for the next matching requests (`times` of them, default every one). */
    script(rule) {
      rules.push({ ...rule });
    },
    /** Lets held requests go on; answers how many were waiting. */
    release() {
      const n = held.length;
      for (const h of held.splice(0)) h.release();
      return n;
    },
    heldCount: () => held.length,
    /** The most generation requests in flight at once since the last reset. */
    maxInFlight: () => maxInFlight,
    reset() {
      maxInFlight = inFlight;
      rules = [];
      requests.length = 0;
      api.release();
      images = new Map();
    },
    close() {
      api.release();
      return new Promise((resolve) => {
        server.close(() => resolve());
        for (const s of sockets) s.destroy();
      });
    },
  };
  return api;
}

/**
 * A test certificate authority and a server certificate for 127.0.0.1 and localhost, made with
 * openssl into `dir` once. Only test rigs trust the authority.
 */
export function testCertificates(dir) {
  const files = { caCert: join(dir, 'ca.pem'), key: join(dir, 'server-key.pem'), cert: join(dir, 'server.pem') };
  if (!Object.values(files).every(existsSync)) {
    mkdirSync(dir, { recursive: true });
    const run = (...args) => {
      const r = spawnSync('openssl', args, { cwd: dir, encoding: 'utf8' });
      if (r.status !== 0) throw new Error('openssl ' + args[0] + ': ' + r.stderr);
    };
    run(
      'req',
      '-x509',
      '-newkey',
      'rsa:2048',
      '-nodes',
      '-days',
      '30',
      '-subj',
      '/CN=Miravel test CA',
      '-keyout',
      'ca-key.pem',
      '-out',
      'ca.pem',
      '-addext',
      'basicConstraints=critical,CA:TRUE',
      '-addext',
      'keyUsage=critical,keyCertSign,cRLSign',
    );
    run(
      'req',
      '-newkey',
      'rsa:2048',
      '-nodes',
      '-subj',
      '/CN=127.0.0.1',
      '-keyout',
      'server-key.pem',
      '-out',
      'server.csr',
    );
    writeFileSync(
      join(dir, 'ext.cnf'),
      'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n',
    );
    run(
      'x509',
      '-req',
      '-in',
      'server.csr',
      '-CA',
      'ca.pem',
      '-CAkey',
      'ca-key.pem',
      '-CAcreateserial',
      '-days',
      '30',
      '-extfile',
      'ext.cnf',
      '-out',
      'server.pem',
    );
  }
  return { ...files, read: () => ({ key: readFileSync(files.key), cert: readFileSync(files.cert) }) };
}

// ---- by hand ----
if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const args = process.argv.slice(2);
  const at = (name) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : undefined;
  };
  const port = Number(at('--port') ?? 8090);
  const tlsDir = at('--https');
  const tls = tlsDir ? testCertificates(tlsDir) : null;
  const svc = createFakeImageService(tls ? { https: tls.read() } : {});
  const url = await svc.listen(port);
  console.log(`${url}/v1`);
  if (tls) console.error(`test CA: ${tls.caCert}`);
  const stop = () => svc.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}
