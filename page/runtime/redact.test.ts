import { describe, expect, it } from 'vitest';
import { MASK, PROMPT_FIELD, SECRET_FIELD, fieldStrings, redactDeep, redactText } from './redact';

describe('redaction', () => {
  it.each([
    [
      'key-like query values are blanked',
      'GET https://h/v1?key=AIzaSECRET&size=1k&api_key=abc',
      'GET https://h/v1?key=&size=1k&api_key=',
    ],
    ['tokens in fragments too', 'qvu://app/#access_token=zzz&x=1', 'qvu://app/#access_token=&x=1'],
    ['prompt parameters', 'https://h/img?prompt=a%20red%20fox&n=1', 'https://h/img?prompt=&n=1'],
    [
      'data: URLs become type and length',
      'img data:image/png;base64,iVBORw0KGgoAAAA failed',
      'img data:image/png (37 chars) failed',
    ],
    ['bearer headers', 'Authorization: Bearer sk-abcdefghijklmnop', `Authorization: Bearer ${MASK}`],
    ['key-shaped words', 'bad key sk-proj1234567890abcd', `bad key sk-${MASK}`],
    [
      'ordinary text is left alone',
      'TypeError: x is undefined at app.js:1:2',
      'TypeError: x is undefined at app.js:1:2',
    ],
  ])('%s', (_n, input, out) => {
    expect(redactText(input, [])).toBe(out);
    // Reports scrub records that were scrubbed when recorded: a second pass changes nothing.
    expect(redactText(out, [])).toBe(out);
  });

  it('masks configured secrets, plain and URL-encoded', () => {
    const secrets = ['MY-PLANTED-KEY-123', 'a red fox in snow'];
    expect(
      redactText('401 for MY-PLANTED-KEY-123; prompt a red fox in snow / a%20red%20fox%20in%20snow', secrets),
    ).toBe(`401 for ${MASK}; prompt ${MASK} / ${MASK}`);
  });

  it('scrubs every string of a nested value and keeps the rest', () => {
    const v = redactDeep({ a: ['x?token=1'], n: 3, k: { s: 'S3CRET' } }, ['S3CRET']);
    expect(v).toEqual({ a: ['x?token='], n: 3, k: { s: MASK } });
  });

  it('finds key values and prompt texts by field name', () => {
    const cfg = {
      services: [{ name: 'svc', baseUrl: 'https://x', keys: ['k1', 'k2'], apiKey: 'k3' }],
      canvas: { text: 1 },
    };
    expect(fieldStrings(cfg, SECRET_FIELD)).toEqual(['k1', 'k2', 'k3']);
    expect(fieldStrings({ prompts: [{ id: 'p1', name: 'n', text: 'a fox' }] }, PROMPT_FIELD)).toEqual(['a fox']);
  });
});
