/** The web-storage surface every key-space backend offers, and the byte measure over it. */

export interface WebStorageSurface {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
  clear(): void;
  key(index: number): string | null;
  readonly length: number;
}

/** The browser's local storage, or null where it is missing or refused (sandboxed frames throw on access). */
export function browserLocalStorage(): WebStorageSurface | null {
  try {
    const s = (globalThis as { localStorage?: WebStorageSurface }).localStorage;
    return s && typeof s.getItem === 'function' ? s : null;
  } catch {
    return null;
  }
}

/** Keys of a surface; an unreadable surface has none. */
export function surfaceKeys(s: WebStorageSurface | null): string[] {
  if (!s) return [];
  const out: string[] = [];
  try {
    for (let i = 0; i < s.length; i++) {
      const k = s.key(i);
      if (k !== null) out.push(k);
    }
  } catch {
    // keep what was listed
  }
  return out;
}

/** Size of the key space as the browser counts it: two bytes per character of every key and value. */
export function storageBytes(s: WebStorageSurface | null): number {
  if (!s) return 0;
  let chars = 0;
  try {
    for (let i = 0; i < s.length; i++) {
      const k = s.key(i);
      if (k === null) continue;
      chars += k.length + (s.getItem(k) ?? '').length;
    }
  } catch {
    // a partial measure beats none
  }
  return chars * 2;
}
