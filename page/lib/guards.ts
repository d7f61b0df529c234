/** Small checks on values read from JSON, storage or a throw, shared by every layer. */

export type Rec = Record<string, unknown>;

/** A plain object (not null, not an array). */
export const isRec = (v: unknown): v is Rec => !!v && typeof v === 'object' && !Array.isArray(v);

/** The value if it is an array, else an empty one. */
export const arr = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

/** The text of a thrown value: an Error's message, a string as it is, else `fallback`. */
export const messageOf = (e: unknown, fallback = ''): string =>
  e instanceof Error ? e.message : typeof e === 'string' ? e : fallback;
