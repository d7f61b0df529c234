import { describe, expect, it } from 'vitest';
import { MAX_ANSWER_BYTES, PICTURE_TEXTS } from './pictureAnswer';
import { readResponseOffThread } from './pictureRead';

describe('reading a picture answer', () => {
  it('stops reading a body that grows past the cap, and never reads one announced over it', async () => {
    const chunk = new Uint8Array(4 * 1024 * 1024);
    let pulled = 0;
    const endless = new ReadableStream<Uint8Array>({
      pull(c) {
        pulled++;
        c.enqueue(chunk);
      },
    });
    const r = await readResponseOffThread(new Response(endless));
    expect(r.picture).toEqual({ ok: false, error: PICTURE_TEXTS.tooBig, errorType: 'too-big' });
    expect(pulled * chunk.length).toBeLessThan(MAX_ANSWER_BYTES + 3 * chunk.length);

    let read = false;
    const announced = new Response(
      new ReadableStream(
        {
          pull() {
            read = true;
          },
        },
        { highWaterMark: 0 },
      ),
      { headers: { 'content-length': String(MAX_ANSWER_BYTES + 1) } },
    );
    expect((await readResponseOffThread(announced)).picture).toMatchObject({ ok: false, errorType: 'too-big' });
    expect(read).toBe(false);
  });
});
