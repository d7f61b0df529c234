/**
 * Node data that came from outside this profile (a canvas file, a clipboard
 * graph another program wrote): pictures only as data or web addresses.
 * Stored references and local file names are dropped, so such data cannot
 * make the app read a local path or another board's stored picture.
 */
import { type Rec, isRec } from '../lib/guards';

/** A stored picture reference, as opposed to a data or web address. */
export const isStoredRef = (v: unknown): boolean =>
  isRec(v) && ['__blob', '__file', '__cache', '__idb'].some((k) => typeof v[k] === 'string');

const isSafeImageAddress = (v: unknown): boolean =>
  typeof v === 'string' && (/^data:/i.test(v) || /^https?:\/\//i.test(v));
const LOCAL_KEYS = new Set(['localRef', 'localName']);

export function scrubImportedData(data: unknown, depth = 0): unknown {
  if (depth > 200) return null;
  if (Array.isArray(data)) return data.map((x) => scrubImportedData(x, depth + 1));
  if (!isRec(data)) return data;
  if (isStoredRef(data)) return null;
  const out: Rec = {};
  for (const [k, v] of Object.entries(data)) {
    if (LOCAL_KEYS.has(k)) continue;
    if (
      (k === 'data' || k === 'url' || k === 'src' || k === 'refUrl') &&
      typeof v === 'string' &&
      v !== '' &&
      !isSafeImageAddress(v)
    ) {
      out[k] = '';
      continue;
    }
    out[k] = scrubImportedData(v, depth + 1);
  }
  return out;
}
