/**
 * The desktop build's secret store: the host keeps each key in the system
 * keyring (or, where no keyring answers, in a file only the user can read).
 * Values are cached after loading so the configuration reads stay synchronous.
 */
import { invoke } from '../platform/bridge';
import type { SecretVault } from './config';

export type SecretStoreKind = 'keyring' | 'file';

export interface HostVault extends SecretVault {
  load(ids: readonly string[]): Promise<void>;
  loaded(): boolean;
  store(): SecretStoreKind | null;
  values(): string[];
}

type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
type Answer = { store?: unknown; value?: unknown };

export function createHostVault(opts: { invoke?: Invoke; onStore?: (kind: SecretStoreKind) => void } = {}): HostVault {
  const call: Invoke = opts.invoke ?? invoke;
  const cache = new Map<string, string>();
  let isLoaded = false;
  let kind: SecretStoreKind | null = null;
  const note = (a: Answer | null | undefined) => {
    const k = a?.store === 'file' ? 'file' : a?.store === 'keyring' ? 'keyring' : null;
    if (k && k !== kind) {
      kind = k;
      opts.onStore?.(k);
    }
  };
  return {
    get: (id) => cache.get(id),
    async load(ids) {
      const found = await Promise.all(
        ids.map(async (id) => [id, await call<Answer>('secret_get', { path: id })] as const),
      );
      for (const [id, a] of found) {
        note(a);
        if (typeof a?.value === 'string' && a.value) cache.set(id, a.value);
        else cache.delete(id);
      }
      isLoaded = true;
    },
    loaded: () => isLoaded,
    async prepare(ids) {
      if (!isLoaded) await this.load(ids);
    },
    async set(id, value) {
      note(await call<Answer>('secret_set', { path: id, value }));
      cache.set(id, value);
    },
    async remove(id) {
      note(await call<Answer>('secret_delete', { path: id }));
      cache.delete(id);
    },
    store: () => kind,
    values: () => [...cache.values()],
  };
}
