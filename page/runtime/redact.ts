/**
 * Scrubbing of diagnostic texts. Crash records and reports keep raw messages,
 * stacks and addresses, which can carry service keys, signed URLs, prompts
 * and whole images; everything bound for them passes through here, both when
 * recorded and again when reported (a key configured later is caught then).
 */

export const MASK = '••••';

/** Sources of texts that must never leave the machine (service keys, prompts). */
export type SecretSource = () => Iterable<string> | null | undefined;

const sources = new Set<SecretSource>();

export function addSecretSource(src: SecretSource): () => void {
  sources.add(src);
  return () => sources.delete(src);
}

/** Shorter values are too common to mask without wrecking the text around them. */
const MIN_SECRET = 4;

export function currentSecrets(): string[] {
  const out = new Set<string>();
  for (const src of sources) {
    try {
      for (const s of src() ?? []) if (typeof s === 'string' && s.trim().length >= MIN_SECRET) out.add(s.trim());
    } catch {
      // a broken source must not stop a crash from being recorded
    }
  }
  return [...out].sort((a, b) => b.length - a.length);
}

const DATA_URL = /data:([\w.+-]+\/[\w.+-]+)?((?:;[\w.+-]+(?:=[\w.+-]+)?)*),[^\s"'<>)\]}]*/gi;
// Parameter names that carry credentials or user text in the addresses the page calls.
const KEYLIKE_PARAM =
  /([?&#;])([\w.-]*(?:key|token|secret|passw|pwd|auth|sig|credential|session|cookie|prompt)[\w.-]*)=([^&#\s"'<>]*)/gi;
const BEARER = /\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]{6,}/g;
const KEY_SHAPED = /\b(sk|pk|rk|ak)-[A-Za-z0-9_-]{12,}/g;

function escapeRe(s: string): string {
  return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

export function redactText(text: string, secrets: readonly string[] = currentSecrets()): string {
  if (!text) return text;
  let out = text.replace(DATA_URL, (m, mime: string | undefined) => `data:${mime || 'unknown'} (${m.length} chars)`);
  out = out.replace(KEYLIKE_PARAM, (_m, sep: string, name: string) => `${sep}${name}=`);
  out = out.replace(BEARER, (_m, scheme: string) => `${scheme} ${MASK}`);
  out = out.replace(KEY_SHAPED, (_m, p: string) => `${p}-${MASK}`);
  for (const s of secrets) {
    const forms = new Set([s]);
    try {
      forms.add(encodeURIComponent(s));
      forms.add(encodeURIComponent(s).replace(/%20/g, '+'));
    } catch {
      // lone surrogates cannot be encoded; the plain form is still masked
    }
    for (const f of forms) if (out.includes(f)) out = out.replace(new RegExp(escapeRe(f), 'g'), MASK);
  }
  return out;
}

/** A copy of a JSON-like value with every string scrubbed; keys are kept as they are. */
export function redactDeep<T>(value: T, secrets: readonly string[] = currentSecrets(), depth = 0): T {
  if (typeof value === 'string') return redactText(value, secrets) as T;
  if (!value || typeof value !== 'object' || depth > 12) return value;
  if (Array.isArray(value)) return value.map((v) => redactDeep(v, secrets, depth + 1)) as T;
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(value as Record<string, unknown>)) out[k] = redactDeep(v, secrets, depth + 1);
  return out as T;
}

export const SECRET_FIELD = /key|token|secret|passw|credential|auth/i;
export const PROMPT_FIELD = /^(text|prompt|negativePrompt)$/i;

/** String values found under field names matching `field`, at any depth below them. */
export function fieldStrings(value: unknown, field: RegExp, depth = 0, under = false, out: string[] = []): string[] {
  if (depth > 12 || value == null) return out;
  if (typeof value === 'string') {
    if (under) out.push(value);
  } else if (Array.isArray(value)) {
    for (const v of value) fieldStrings(v, field, depth + 1, under, out);
  } else if (typeof value === 'object') {
    for (const [k, v] of Object.entries(value as Record<string, unknown>))
      fieldStrings(v, field, depth + 1, under || field.test(k), out);
  }
  return out;
}

/**
 * A source over one stored key, parsed again only when its text changes, so
 * frequent breadcrumbs do not re-read large records.
 */
export function storedSecretSource(read: () => string | null, pick: (parsed: unknown) => string[]): SecretSource {
  let lastRaw: string | null = null;
  let last: string[] = [];
  return () => {
    const raw = read();
    if (raw === lastRaw) return last;
    lastRaw = raw;
    try {
      last = raw ? pick(JSON.parse(raw)) : [];
    } catch {
      last = [];
    }
    return last;
  };
}
