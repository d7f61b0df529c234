/**
 * Record texts in the form cheapest to store. Web storage keeps a string with
 * no character above U+00FF one byte per character and writes it several
 * times faster than a two-byte one; writing the few wide characters of a
 * mostly Latin text as \u escapes gets that form, and the text still parses
 * to the same value. Text that escaping would make bigger stays as JSON wrote it.
 */

const WIDE = /[\u0100-\uffff]/;
const NON_ASCII_RUN = /[\u0080-\uffff]+/g;

function escapeRun(run: string): string {
  let out = '';
  for (let i = 0; i < run.length; i++) {
    const c = run.charCodeAt(i);
    out += (c < 0x1000 ? (c < 0x100 ? '\\u00' : '\\u0') : '\\u') + c.toString(16);
  }
  return out;
}

// Pieces cut from a two-byte string stay two-byte in the engine even when
// they hold only ASCII; decoding the bytes again gives a one-byte string.
const encoder = typeof TextEncoder === 'function' ? new TextEncoder() : null;
const decoder = typeof TextDecoder === 'function' ? new TextDecoder('latin1') : null;
const compact = (ascii: string): string => (encoder && decoder ? decoder.decode(encoder.encode(ascii)) : ascii);

/** `json` with every character above ASCII as a \u escape, one-byte; `json` itself when nothing is wider than a byte. */
function escapedText(json: string): string {
  return WIDE.test(json) ? compact(json.replace(NON_ASCII_RUN, escapeRun)) : json;
}

/** An element's JSON text, and the same escaped to one byte per character. */
interface ElementText { raw: string; stored: string }

/**
 * Storage texts of flat records whose array members hold immutable elements
 * (a board's nodes, edges and groups): the text of an element that did not
 * change is reused, so a one-node edit on a big board serialises one node.
 * Each record parses to the same value as `JSON.stringify` of it gives.
 */
export function createRecordTexts() {
  const seen = new WeakMap<object, ElementText>();
  const elementText = (v: unknown): ElementText => {
    if (v !== null && typeof v === 'object') {
      const hit = seen.get(v);
      if (hit) return hit;
      const raw = JSON.stringify(v) ?? 'null';
      const t = { raw, stored: escapedText(raw) };
      // An element serialised by its own toJSON may change under us: not kept.
      if (typeof (v as { toJSON?: unknown }).toJSON !== 'function') seen.set(v, t);
      return t;
    }
    // undefined, functions and symbols read as null inside arrays.
    const raw = JSON.stringify(v) ?? 'null';
    return { raw, stored: escapedText(raw) };
  };
  return (record: Record<string, unknown>): string => {
    const members: [string, ElementText | ElementText[]][] = [];
    let raw = 0;
    let stored = 0;
    for (const k of Object.keys(record)) {
      const v = record[k];
      if (Array.isArray(v)) {
        const items = v.map(elementText);
        for (const t of items) { raw += t.raw.length; stored += t.stored.length; }
        members.push([k, items]);
      } else {
        const text = JSON.stringify(v);
        if (text === undefined) continue;
        const t = { raw: text, stored: escapedText(text) };
        raw += t.raw.length;
        stored += t.stored.length;
        members.push([k, t]);
      }
    }
    // All parts one-byte, or all as JSON wrote them: a single wide character makes the whole text two-byte.
    const oneByte = stored <= 2 * raw;
    const pick = (t: ElementText) => (oneByte ? t.stored : t.raw);
    const parts = members.map(([k, v]) => {
      const name = JSON.stringify(k);
      return `${oneByte ? escapedText(name) : name}:${Array.isArray(v) ? `[${v.map(pick).join(',')}]` : pick(v)}`;
    });
    return `{${parts.join(',')}}`;
  };
}
