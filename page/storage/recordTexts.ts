/**
 * Record texts in the form cheapest to store and join. Web storage keeps a
 * string with no character above U+00FF one byte per character and writes it
 * several times faster than a two-byte one; engines join such strings faster
 * too. Writing the few wide characters of a mostly Latin text as \u escapes
 * gets that form, and the text still parses to the same value. Text that
 * escaping would make bigger stays as JSON wrote it.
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

// An engine keeps a string two-byte when it was built from two-byte pieces,
// even when every character is ASCII (a piece cut from one, an escaped text,
// values parsed from text WebKit's storage hands back two-byte); joining and
// storing those costs twice as much. Decoding the bytes again gives a
// one-byte string. Only ASCII text is decoded here, so the label's mapping of
// the upper half never applies.
const encoder = typeof TextEncoder === 'function' ? new TextEncoder() : null;
const decoder = typeof TextDecoder === 'function' ? new TextDecoder('latin1') : null;
const NON_ASCII = /[\u0080-\uffff]/;

/** `text` as a one-byte string when it is all ASCII; otherwise `text` itself. */
export function oneByteText(text: string): string {
  if (!encoder || !decoder || NON_ASCII.test(text)) return text;
  // ASCII is one byte per character; writing into a sized buffer is several times faster than encode().
  const bytes = new Uint8Array(text.length);
  encoder.encodeInto(text, bytes);
  return decoder.decode(bytes);
}

/**
 * New escaped texts made one-byte. Each decoder call has a fixed cost above
 * the copy, so they are decoded together and split on a newline (JSON text
 * never holds one raw).
 */
function compactEscaped(texts: ElementText[]): void {
  const escaped = texts.filter((t) => t.stored !== t.raw);
  if (!escaped.length) return;
  const parts = oneByteText(escaped.map((t) => t.stored).join('\n')).split('\n');
  if (parts.length === escaped.length)
    escaped.forEach((t, i) => {
      t.stored = parts[i];
    });
}

/** `json` with every character above ASCII as a \u escape; `json` itself when nothing is wider than a byte. */
function escapedText(json: string): string {
  return WIDE.test(json) ? json.replace(NON_ASCII_RUN, escapeRun) : json;
}

/** An element's JSON text, and the same escaped to one byte per character. */
interface ElementText {
  raw: string;
  stored: string;
}

export interface RecordTexts {
  /** The record's storage text. */
  (record: Record<string, unknown>): string;
  /**
   * Serialises the elements of the record's arrays not met before, until the
   * clock passes `deadline`; true once none is left. A first save of a big
   * board can so be spread over several tasks instead of one long one.
   */
  warm(record: Record<string, unknown>, deadline: number, now?: () => number): boolean;
}

/**
 * Storage texts of flat records whose array members hold immutable elements
 * (a board's nodes, edges and groups): the text of an element that did not
 * change is reused, so a one-node edit on a big board serialises one node.
 * Each record parses to the same value as `JSON.stringify` of it gives.
 */
export function createRecordTexts(): RecordTexts {
  const seen = new WeakMap<object, ElementText>();
  const made = (raw: string, fresh: ElementText[]): ElementText => {
    const t = { raw, stored: escapedText(raw) };
    fresh.push(t);
    return t;
  };
  // undefined, functions and symbols read as null inside arrays.
  const elementText = (v: unknown, fresh: ElementText[]): ElementText => {
    if (v === null || typeof v !== 'object') return made(JSON.stringify(v) ?? 'null', fresh);
    const hit = seen.get(v);
    if (hit) return hit;
    const t = made(JSON.stringify(v) ?? 'null', fresh);
    // An element serialised by its own toJSON may change under us: not kept.
    if (typeof (v as { toJSON?: unknown }).toJSON !== 'function') seen.set(v, t);
    return t;
  };

  function warm(
    record: Record<string, unknown>,
    deadline: number,
    now: () => number = () => performance.now(),
  ): boolean {
    const fresh: ElementText[] = [];
    try {
      for (const v of Object.values(record)) {
        if (!Array.isArray(v)) continue;
        for (const x of v) {
          if (
            x === null ||
            typeof x !== 'object' ||
            seen.has(x) ||
            typeof (x as { toJSON?: unknown }).toJSON === 'function'
          )
            continue;
          elementText(x, fresh);
          if (fresh.length % 16 === 0 && now() >= deadline) return false;
        }
      }
      return true;
    } finally {
      compactEscaped(fresh);
    }
  }

  const texts = (record: Record<string, unknown>): string => {
    const fresh: ElementText[] = [];
    const members: [string, ElementText | ElementText[]][] = [];
    let raw = 0;
    let stored = 0;
    for (const k of Object.keys(record)) {
      const v = record[k];
      if (Array.isArray(v)) {
        const items = v.map((x) => elementText(x, fresh));
        for (const t of items) {
          raw += t.raw.length;
          stored += t.stored.length;
        }
        members.push([k, items]);
      } else {
        const text = JSON.stringify(v);
        if (text === undefined) continue;
        const t = made(text, fresh);
        raw += t.raw.length;
        stored += t.stored.length;
        members.push([k, t]);
      }
    }
    compactEscaped(fresh);
    // All parts one-byte, or all as JSON wrote them: a single wide character makes the whole text two-byte.
    const oneByte = stored <= 2 * raw;
    const pick = (t: ElementText) => (oneByte ? t.stored : t.raw);
    // One flat join: texts built by concatenation are ropes, and flattening them inside a join is slow in WebKit.
    const out: string[] = ['{'];
    members.forEach(([k, v], i) => {
      const name = JSON.stringify(k);
      out.push(i ? ',' : '', oneByte ? escapedText(name) : name, ':');
      if (Array.isArray(v)) out.push('[', v.map(pick).join(','), ']');
      else out.push(pick(v));
    });
    out.push('}');
    return out.join('');
  };
  return Object.assign(texts, { warm });
}
