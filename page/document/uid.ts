/**
 * Record ids: prefix, epoch milliseconds, "_", a number below 1,000,000.
 * The timestamp is read back by board sync, so the format is fixed; what this
 * adds is that an id is never handed out twice by this page in the same
 * millisecond, nor when it is already taken on the board the caller names.
 */

export interface IdTaken {
  has(id: string): boolean;
}

export interface UidSource {
  (prefix: string, taken?: IdTaken): string;
}

const SUFFIX_SPACE = 1_000_000;

function cryptoRandom(): (() => number) | null {
  const c = (globalThis as { crypto?: Crypto }).crypto;
  if (!c || typeof c.getRandomValues !== 'function') return null;
  const buf = new Uint32Array(64);
  let i = buf.length;
  return () => {
    if (i >= buf.length) {
      c.getRandomValues(buf);
      i = 0;
    }
    return buf[i++] / 0x1_0000_0000;
  };
}

/** Random source and clock are injectable so collisions can be forced in tests. */
export function createUid(
  now: () => number = Date.now,
  random: () => number = cryptoRandom() ?? Math.random,
): UidSource {
  let ms = -1;
  // Suffixes issued in the current millisecond, per prefix.
  let issued = new Map<string, Set<number>>();
  return (prefix: string, taken?: IdTaken): string => {
    let t = Math.floor(now());
    // A clock that steps back a little must not reopen a millisecond whose
    // suffixes were already forgotten; a large jump is taken as the new time.
    if (t < ms && ms - t < 1000) t = ms;
    if (t !== ms) {
      ms = t;
      issued = new Map();
    }
    let used = issued.get(prefix);
    if (!used) {
      used = new Set();
      issued.set(prefix, used);
    }
    if (used.size >= SUFFIX_SPACE) {
      // Every suffix of this millisecond is gone: move on to the next one.
      ms = t = t + 1;
      issued = new Map([[prefix, (used = new Set())]]);
    }
    let n = Math.floor(random() * SUFFIX_SPACE) % SUFFIX_SPACE;
    for (let tries = 0; tries < SUFFIX_SPACE; tries++) {
      const id = `${prefix}${t}_${n}`;
      if (!used.has(n)) {
        used.add(n);
        if (!taken?.has(id)) return id;
      }
      // A weak or stubbed random source must not loop for ever: after a few
      // draws, walk the suffix space instead.
      n = tries < 8 ? Math.floor(random() * SUFFIX_SPACE) % SUFFIX_SPACE : (n + 1) % SUFFIX_SPACE;
    }
    ms = t + 1;
    issued = new Map();
    return `${prefix}${ms}_${n}`;
  };
}

export const uid: UidSource = createUid();

/** The ids already used by a graph, for `uid(prefix, taken)`. */
export function graphIds(...lists: readonly (readonly { id?: unknown }[])[]): Set<string> {
  const s = new Set<string>();
  for (const list of lists) for (const r of list) if (r && typeof r.id === 'string') s.add(r.id);
  return s;
}
