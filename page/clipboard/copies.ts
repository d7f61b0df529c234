/**
 * The copies of a copied graph the page keeps: the in-page one and the stored
 * one (shared by every window of the profile), both good for ten minutes, and
 * the last system-clipboard write, so a paste that lost its HTML flavour can
 * still be recognised by its plain text.
 */
import { CLIP_KEY, CLIPBOARD_TTL_MS, isValidRecord, plainFor, sameRecord, type ClipRecord } from './record';

export interface ClipKeys {
  get<T>(key: string, fallback: T): T;
  set(key: string, value: unknown): unknown;
  remove(key: string): unknown;
}

export interface ClipCopies {
  stage(r: ClipRecord): void;
  /** The newest usable copy (it becomes the in-page one); `expired` when only stale ones existed. */
  read(): { record: ClipRecord | null; expired: boolean };
  clear(): void;
  has(): boolean;
  /** Remembers a system-clipboard write. */
  noteWritten(plain: string, r: ClipRecord): void;
  matchPlain(text: string): ClipRecord | null;
  /** Whether a record read from the system clipboard is one this profile wrote. */
  isOwn(raw: unknown): boolean;
}

export function createClipCopies(deps: { keys: () => ClipKeys; now?: () => number }): ClipCopies {
  const now = deps.now ?? Date.now;
  let inPage: ClipRecord | null = null;
  let written: { plain: string; record: ClipRecord; at: number } | null = null;
  const fresh = (r: ClipRecord) => now() - r.at <= CLIPBOARD_TTL_MS;
  const stored = (): unknown => {
    try {
      return deps.keys().get<unknown>(CLIP_KEY, null);
    } catch {
      return null;
    }
  };

  return {
    stage(r) {
      inPage = r;
      try {
        deps.keys().set(CLIP_KEY, r);
      } catch {
        /* the in-page copy still serves this window */
      }
    },
    read() {
      let existed = false;
      let best: ClipRecord | null = null;
      if (inPage) {
        existed = true;
        if (isValidRecord(inPage) && fresh(inPage)) best = inPage;
      }
      const s = stored();
      if (s != null) {
        existed = true;
        if (isValidRecord(s)) {
          if (!fresh(s)) {
            try {
              deps.keys().remove(CLIP_KEY);
            } catch {
              /* read again next time, still expired */
            }
          } else if (!best || s.at > best.at) best = s;
        }
      }
      if (best) inPage = best;
      return { record: best, expired: !best && existed };
    },
    clear() {
      inPage = null;
      written = null;
      try {
        deps.keys().remove(CLIP_KEY);
      } catch {
        /* nothing more to drop */
      }
    },
    has() {
      return this.read().record !== null;
    },
    noteWritten(plain, record) {
      written = { plain, record, at: now() };
    },
    matchPlain(text) {
      if (!written || now() - written.at >= CLIPBOARD_TTL_MS) return null;
      return text === written.plain || text === plainFor(written.record) ? written.record : null;
    },
    isOwn(raw) {
      if (inPage && sameRecord(inPage, raw)) return true;
      const s = stored();
      return isValidRecord(s) && sameRecord(s, raw);
    },
  };
}
