import { describe, expect, it } from 'vitest';
import { createConfig, VAULT_FAIL_TEXT, VAULT_MARK } from './config';
import { createHostVault } from './vault';

/** A host whose keyring is a map; `down` makes every call fail as an unreachable keyring would. */
function fakeHost(store: 'keyring' | 'file' = 'keyring') {
  const items = new Map<string, string>();
  const calls: string[] = [];
  let down = false;
  const invoke = async <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    calls.push(`${cmd} ${String(args.path)}`);
    if (down) throw new Error('密钥存储失败：no reply');
    const path = String(args.path);
    if (cmd === 'secret_set') items.set(path, String(args.value));
    if (cmd === 'secret_delete') items.delete(path);
    return { store, value: cmd === 'secret_get' ? (items.get(path) ?? null) : undefined } as T;
  };
  return { items, calls, invoke, setDown: (v: boolean) => (down = v) };
}

function memory(initial: unknown) {
  let text = JSON.stringify(initial);
  return {
    read: () => JSON.parse(text),
    write: (rec: Record<string, unknown>) => {
      text = JSON.stringify(rec);
      return true;
    },
    text: () => text,
  };
}

describe('host vault', () => {
  it('loads what the record says the keyring holds, and reports the store once', async () => {
    const host = fakeHost('file');
    host.items.set('providers/s/keys/g', 'sk-kept-in-vault');
    const stores: string[] = [];
    const vault = createHostVault({ invoke: host.invoke, onStore: (k) => stores.push(k) });
    const mem = memory({
      providers: [{ id: 's', keys: [{ id: 'g', value: '' }] }],
      [VAULT_MARK]: ['providers/s/keys/g'],
    });
    const cfg = createConfig({ ...mem, vault });
    await vault.load(cfg.heldIds());
    expect(cfg.wRawCfg().providers[0].keys[0].value).toBe('sk-kept-in-vault');
    await cfg.save({ providers: [{ id: 's', keys: [{ id: 'g', value: 'sk-replaced-value' }] }] });
    expect(host.items.get('providers/s/keys/g')).toBe('sk-replaced-value');
    expect(stores).toEqual(['file']);
    expect(vault.values()).toEqual(['sk-replaced-value']);
  });

  it('a save while the keyring cannot be read is refused, so held keys are not dropped', async () => {
    const host = fakeHost();
    host.items.set('providers/s/keys/g', 'sk-kept-in-vault');
    host.setDown(true);
    const vault = createHostVault({ invoke: host.invoke });
    const mem = memory({
      providers: [{ id: 's', keys: [{ id: 'g', value: '' }] }],
      [VAULT_MARK]: ['providers/s/keys/g'],
    });
    const cfg = createConfig({ ...mem, vault });
    const before = mem.text();
    expect(await cfg.save({ webhook: { enabled: true } })).toEqual({
      ok: false,
      error: VAULT_FAIL_TEXT,
      missingKeep: [],
    });
    expect(mem.text()).toBe(before);
    expect(host.items.get('providers/s/keys/g')).toBe('sk-kept-in-vault');
    // once the keyring answers, the same save goes through and keeps the key
    host.setDown(false);
    expect(await cfg.save({ webhook: { enabled: true } })).toEqual({ ok: true, missingKeep: [] });
    expect(host.items.get('providers/s/keys/g')).toBe('sk-kept-in-vault');
    expect(cfg.wRawCfg().providers[0].keys[0].value).toBe('sk-kept-in-vault');
  });
});
