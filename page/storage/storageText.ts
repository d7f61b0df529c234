/**
 * JSON text in the form cheapest to store. Web storage keeps a string with
 * no character above U+00FF one byte per character and writes it several
 * times faster than a two-byte one; writing the few wide characters of a
 * mostly Latin text as \u escapes gets that form, and the text still parses
 * to the same value. Text that escaping would make bigger stays as it is.
 */

const WIDE_RUN = /[\u0100-\uffff]+/g;

function escapeRun(run: string): string {
  let out = '';
  for (let i = 0; i < run.length; i++) {
    const c = run.charCodeAt(i);
    out += (c < 0x1000 ? '\\u0' : '\\u') + c.toString(16);
  }
  return out;
}

/** `json` must be JSON text: wide characters only occur inside its strings, where \u escapes mean the same. */
export function storageText(json: string): string {
  const escaped = json.replace(WIDE_RUN, escapeRun);
  if (escaped.length === json.length) return json;
  // One byte per character escaped, against two for every character of the original.
  return escaped.length <= 2 * json.length ? escaped : json;
}
