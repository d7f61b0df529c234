import { describe, expect, it } from 'vitest';
import { deflateSync } from 'node:zlib';
import {
  decodeBase64,
  MAX_ANSWER_BYTES,
  MAX_PICTURE_BYTES,
  PICTURE_TEXTS,
  pictureInfo,
  readAnswerBlob,
  readPictureAnswer,
  readPictureText,
} from './pictureAnswer';

const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const le32 = (n: number) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255, (n >>> 24) & 255];
const txt = (s: string) => [...s].map((c) => c.charCodeAt(0));

function png(w: number, h: number): Uint8Array {
  const chunk = (type: string, data: number[]) => [...be32(data.length), ...txt(type), ...data, 0, 0, 0, 0];
  const raw = deflateSync(Buffer.from(Array.from({ length: (1 + w * 3) * h }, (_, i) => (i * 7919) % 251)));
  return new Uint8Array([
    0x89,
    ...txt('PNG\r\n\x1a\n'),
    ...chunk('IHDR', [...be32(w), ...be32(h), 8, 2, 0, 0, 0]),
    ...chunk('IDAT', [...raw]),
    ...chunk('IEND', []),
  ]);
}

function jpeg(w: number, h: number): Uint8Array {
  const app0 = [0xff, 0xe0, 0, 16, ...txt('JFIF'), 0, 1, 1, 0, 0, 1, 0, 1, 0, 0];
  const sof = [0xff, 0xc0, 0, 11, 8, h >> 8, h & 255, w >> 8, w & 255, 1, 1, 0x11, 0];
  return new Uint8Array([0xff, 0xd8, ...app0, ...sof, 0xff, 0xda, 0, 2, 1, 2, 3, 0xff, 0xd9]);
}

function webpLossless(w: number, h: number): Uint8Array {
  const bits = ((w - 1) & 0x3fff) | (((h - 1) & 0x3fff) << 14);
  const data = [0x2f, ...le32(bits), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0];
  const body = [...txt('WEBP'), ...txt('VP8L'), ...le32(data.length), ...data];
  return new Uint8Array([...txt('RIFF'), ...le32(body.length), ...body]);
}

const b64 = (b: Uint8Array) => Buffer.from(b).toString('base64');

describe('pictures carried as base64', () => {
  it.each([
    ['png', png(3, 2), 'image/png', 3, 2],
    ['jpeg', jpeg(640, 480), 'image/jpeg', 640, 480],
    ['webp', webpLossless(300, 200), 'image/webp', 300, 200],
  ])('a whole %s reads with its type and size from the header', (_n, bytes, type, w, h) => {
    const r = readPictureText(b64(bytes));
    expect(r).toMatchObject({ ok: true, info: { type, width: w, height: h } });
    expect(r.ok && [...r.bytes]).toEqual([...bytes]);
  });

  it.each([
    ['text', b64(new TextEncoder().encode('hello, this is no picture at all')), PICTURE_TEXTS.notImage],
    ['gif', b64(new Uint8Array([...txt('GIF89a'), 1, 0, 1, 0, 0, 0, 0])), PICTURE_TEXTS.notImage],
    ['svg', b64(new TextEncoder().encode('<svg xmlns="http://www.w3.org/2000/svg"/>')), PICTURE_TEXTS.notImage],
    ['png cut in half', b64(png(40, 40)).slice(0, 120), PICTURE_TEXTS.broken],
    ['png cut on a 4-char boundary', b64(png(40, 40).subarray(0, 60)), PICTURE_TEXTS.broken],
    ['jpeg without its end', b64(jpeg(10, 10).subarray(0, 30)), PICTURE_TEXTS.broken],
    ['webp shorter than its RIFF size', b64(webpLossless(10, 10).subarray(0, 32)), PICTURE_TEXTS.broken],
    ['not base64', '@@@not base64###', PICTURE_TEXTS.broken],
    ['one char too many', b64(png(2, 2)) + 'A', PICTURE_TEXTS.broken],
    ['empty', '', PICTURE_TEXTS.broken],
    ['over the pixel cap', b64(bigHeaderPng()), PICTURE_TEXTS.tooManyPixels],
  ])('%s is refused with a clear reason', (_n, text, error) => {
    expect(readPictureText(text)).toMatchObject({ ok: false, error });
  });

  it('decodes the URL alphabet and text broken over lines', () => {
    const bytes = new Uint8Array(Array.from({ length: 300 }, (_, i) => (i * 37) & 255));
    const std = b64(bytes);
    expect([...decodeBase64(std.replace(/\+/g, '-').replace(/\//g, '_'))!]).toEqual([...bytes]);
    expect([...decodeBase64(std.replace(/(.{76})/g, '$1\r\n'))!]).toEqual([...bytes]);
  });

  it('refuses more than the byte cap before decoding it', async () => {
    const r = readPictureText('A'.repeat(Math.ceil((MAX_PICTURE_BYTES + 3) / 3) * 4 + 8192));
    expect(r).toMatchObject({ ok: false, error: PICTURE_TEXTS.tooBig });
    const whole = await readAnswerBlob(new Blob([new Uint8Array(MAX_ANSWER_BYTES + 1)]));
    expect(whole.picture).toMatchObject({ ok: false, error: PICTURE_TEXTS.tooBig });
  });

  it('takes the picture text out of the body, from b64_json or a data URL', async () => {
    const text = b64(png(4, 4));
    for (const first of [{ b64_json: text, revised_prompt: 'p' }, { url: 'data:image/png;base64,' + text }]) {
      const answer = JSON.stringify({ created: 1, data: [first, { b64_json: text }] });
      const r = readPictureAnswer(answer);
      expect(r.picture).toMatchObject({ ok: true, info: { type: 'image/png', width: 4, height: 4 } });
      expect(JSON.stringify(r.body)).not.toContain(text.slice(0, 40));
      const viaBlob = await readAnswerBlob(new Blob([answer]));
      expect(viaBlob.picture?.ok && viaBlob.picture.blob.type).toBe('image/png');
      expect(viaBlob.picture?.ok && viaBlob.picture.blob.size).toBe(png(4, 4).length);
    }
  });

  it('hands back answers without a picture as they are', () => {
    const url = { created: 1, data: [{ url: 'https://x.test/a.png' }] };
    expect(readPictureAnswer(JSON.stringify(url))).toEqual({ body: url, picture: null });
    expect(readPictureAnswer('{"error":{"message":"no"}}')).toEqual({
      body: { error: { message: 'no' } },
      picture: null,
    });
    expect(readPictureAnswer('<html>')).toEqual({ body: null, picture: null });
  });

  it('reads no size from a header that has none', () => {
    expect(pictureInfo(new Uint8Array([0xff, 0xd8, 0xff, 0xd9]))).toBeNull();
  });
});

/** A small PNG whose header claims 20000×20000. */
function bigHeaderPng(): Uint8Array {
  const p = png(1, 1);
  p.set(be32(20000), 16);
  p.set(be32(20000), 20);
  return p;
}
