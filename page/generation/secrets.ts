/**
 * The secret fields of the configuration record: where they are, what they
 * are called in messages, and the stable names the desktop vault keeps them
 * under (by owner id, so reordering services never moves a key to another).
 */
import { isObj, type Obj } from './configShape';

export const KEEP = '__KEEP__';
export const CLEAR = '__CLEAR__';

export interface SecretSlot {
  /** The path with real indices or ids, e.g. "providers.0.keys.1.value". */
  path: string;
  label: string;
  /** Name of the secret in the vault. */
  vaultId: string;
  get(): unknown;
  set(v: string): void;
}

const enc = (v: unknown) => encodeURIComponent(typeof v === 'string' ? v : String(v ?? ''));

function each(v: unknown, fn: (item: Obj, key: string) => void): void {
  if (Array.isArray(v)) v.forEach((item, i) => isObj(item) && fn(item, String(i)));
  else if (isObj(v)) for (const [k, item] of Object.entries(v)) if (isObj(item)) fn(item, k);
}

function field(owner: Obj, name: string, path: string, label: string, vaultId: string): SecretSlot {
  return {
    path,
    label,
    vaultId,
    get: () => owner[name],
    set: (v) => {
      owner[name] = v;
    },
  };
}

/** Every secret field present in a record (a missing owner object has none). */
export function secretSlots(rec: unknown): SecretSlot[] {
  const out: SecretSlot[] = [];
  if (!isObj(rec)) return out;
  each(rec.providers, (p, i) =>
    each(p.keys, (k, j) => {
      if ('value' in k)
        out.push(
          field(
            k,
            'value',
            `providers.${i}.keys.${j}.value`,
            '生图服务 Key',
            `providers/${enc(p.id)}/keys/${enc(k.id)}`,
          ),
        );
    }),
  );
  const llm = rec.llm;
  if (isObj(llm)) {
    each(llm.providers, (c, i) =>
      each(c.keys, (k, j) => {
        if ('value' in k)
          out.push(
            field(k, 'value', `llm.providers.${i}.keys.${j}.value`, 'LLM Key', `llm/${enc(c.id)}/keys/${enc(k.id)}`),
          );
      }),
    );
    if ('apiKey' in llm) out.push(field(llm, 'apiKey', 'llm.apiKey', 'LLM Key（旧格式）', 'llm/apiKey'));
  }
  const host = isObj(rec.imageTransfer) ? rec.imageTransfer.imageHost : undefined;
  if (isObj(host)) {
    if (isObj(host.imgbb) && 'key' in host.imgbb)
      out.push(field(host.imgbb, 'key', 'imageTransfer.imageHost.imgbb.key', 'ImgBB Key', 'imageHost/imgbb/key'));
    if (isObj(host.github) && 'token' in host.github)
      out.push(
        field(
          host.github,
          'token',
          'imageTransfer.imageHost.github.token',
          'GitHub 图床 Token',
          'imageHost/github/token',
        ),
      );
    const auth = isObj(host.generic) ? host.generic.auth : undefined;
    if (isObj(auth) && 'token' in auth)
      out.push(
        field(
          auth,
          'token',
          'imageTransfer.imageHost.generic.auth.token',
          '自定义图床 Token',
          'imageHost/generic/auth/token',
        ),
      );
  }
  if (isObj(rec.security) && 'password' in rec.security)
    out.push(field(rec.security, 'password', 'security.password', '访问口令', 'security/password'));
  // Two owners with one id (a hand-edited record) must not share a vault entry.
  const seen = new Set<string>();
  for (const s of out) {
    if (seen.has(s.vaultId)) s.vaultId += '#' + s.path;
    seen.add(s.vaultId);
  }
  return out;
}

export function isSentinel(v: unknown): boolean {
  return v === KEEP || v === CLEAR;
}

/** Non-empty secret texts of a record, for scrubbing them out of logs and error texts. */
export function secretValues(rec: unknown): string[] {
  return secretSlots(rec)
    .map((s) => s.get())
    .filter((v): v is string => typeof v === 'string' && v !== '' && !isSentinel(v) && !v.includes('•'));
}
