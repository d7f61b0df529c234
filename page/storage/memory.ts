import type { WebStorageSurface } from '../lib/surface';

/**
 * An in-memory web-storage surface. With `quotaChars` it refuses writes past
 * that many characters the way a full browser store does.
 */
export function createMemorySurface(init: Record<string, string> = {}, quotaChars = Infinity): WebStorageSurface {
  const map = new Map<string, string>(Object.entries(init));
  const used = () => [...map].reduce((n, [k, v]) => n + k.length + v.length, 0);
  return {
    getItem: (k) => (map.has(k) ? map.get(k)! : null),
    setItem(k, v) {
      const text = String(v);
      const next = used() - (map.has(k) ? k.length + map.get(k)!.length : 0) + k.length + text.length;
      if (next > quotaChars)
        throw Object.assign(new Error('The quota has been exceeded.'), { name: 'QuotaExceededError' });
      map.set(k, text);
    },
    removeItem: (k) => void map.delete(k),
    clear: () => map.clear(),
    key: (i) => [...map.keys()][i] ?? null,
    get length() {
      return map.size;
    },
  };
}
