/**
 * Object URLs the image preview makes, bounded by count and bytes: the
 * oldest are released first when a bound is passed, all on close.
 */

export interface UrlBudgetLimits {
  count: number;
  bytes: number;
}

const MiB = 1024 * 1024;
export const FULL_BUDGET: UrlBudgetLimits = Object.freeze({ count: 4, bytes: 12 * MiB });
export const THUMB_BUDGET: UrlBudgetLimits = Object.freeze({ count: 300, bytes: 6 * MiB });

export interface UrlBudget {
  /** The kept URL for a key, and marks it as used now. */
  get(key: string): string | undefined;
  /** Keeps a URL; older ones go while a bound is passed (the newest always stays). */
  add(key: string, url: string, bytes: number): void;
  has(key: string): boolean;
  keys(): string[];
  bytes(): number;
  clear(): void;
}

export function createUrlBudget(limits: UrlBudgetLimits, revoke: (url: string) => void): UrlBudget {
  // Map order is age order: a use moves the entry to the end.
  const kept = new Map<string, { url: string; bytes: number }>();
  let total = 0;
  const drop = (key: string) => {
    const e = kept.get(key);
    if (!e) return;
    kept.delete(key);
    total -= e.bytes;
    revoke(e.url);
  };
  return {
    get(key) {
      const e = kept.get(key);
      if (!e) return undefined;
      kept.delete(key);
      kept.set(key, e);
      return e.url;
    },
    add(key, url, bytes) {
      const size = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
      const old = kept.get(key);
      if (old && old.url === url) {
        kept.delete(key);
        total -= old.bytes;
      } else drop(key);
      kept.set(key, { url, bytes: size });
      total += size;
      for (const k of [...kept.keys()]) {
        if (kept.size <= 1 || (kept.size <= limits.count && total <= limits.bytes)) break;
        drop(k);
      }
    },
    has: (key) => kept.has(key),
    keys: () => [...kept.keys()],
    bytes: () => total,
    clear() {
      for (const k of [...kept.keys()]) drop(k);
    },
  };
}
