import { describe, expect, it } from 'vitest';
import {
  createConfig,
  completeConfig,
  wCfgHasPlaintextKeys,
  SAVE_FULL_TEXT,
  VAULT_MARK,
  VAULT_FAIL_TEXT,
  type SecretVault,
} from './config';
import { BUILTIN_LAYER_MODEL } from './configShape';
import { wDefaultGenOptions, wNormalizeDefaultGen, wResolveDefaultGen, newNodeDefaults } from './defaultGen';
import {
  NO_KEY,
  NO_SERVICE,
  modelSupportsQuality,
  registerPluginService,
  resolveGenService,
  unregisterPluginService,
} from './resolve';

type Obj = Record<string, any>;

function memory(initial: unknown = null, opts: { failWrite?: boolean } = {}) {
  let text = initial == null ? null : JSON.stringify(initial);
  return {
    read: () => (text == null ? null : JSON.parse(text)),
    write: (rec: Obj) => {
      if (opts.failWrite) return false;
      text = JSON.stringify(rec);
      return true;
    },
    text: () => text ?? '',
    stored: () => (text == null ? null : (JSON.parse(text) as Obj)),
  };
}

function fakeVault(opts: { failSet?: boolean } = {}) {
  const m = new Map<string, string>();
  const log: string[] = [];
  const v: SecretVault & { map: Map<string, string>; log: string[] } = {
    map: m,
    log,
    get: (id) => m.get(id),
    async set(id, value) {
      if (opts.failSet) throw new Error('no keyring');
      log.push('set ' + id);
      m.set(id, value);
    },
    async remove(id) {
      log.push('remove ' + id);
      m.delete(id);
    },
  };
  return v;
}

const service = (over: Obj = {}) => ({
  id: 's1',
  name: 'One',
  baseUrl: 'https://a.example/v1',
  keys: [
    { id: 'g1', name: 'G1', source: 'literal', value: 'sk-first-secret-1' },
    { id: 'g2', name: 'G2', source: 'literal', value: 'sk-second-secret-2' },
  ],
  models: ['m1'],
  ...over,
});

describe('reading the record', () => {
  it('completes a missing or malformed record with every default', () => {
    for (const stored of [null, 'text', { providers: [] }, { providers: 'x' }]) {
      const c = completeConfig(stored);
      expect(c.providers.map((p) => p.id)).toEqual(['tuzi']);
      expect(c.providers[0].keys.map((k) => [k.id, k.name, k.value])).toEqual([
        ['daily', '日常 key（输出约1.5K级）', ''],
        ['4k', '绘画分组 4K key', ''],
      ]);
      expect(c.providers[0].layerModels[0].name).toBe(BUILTIN_LAYER_MODEL);
      expect(c.imageTransfer).toMatchObject({ mode: 'base64', maxRefs: 3, compression: { maxMB: 8, format: 'keep' } });
      expect(c.outputsRetention).toEqual({ enabled: true, maxFiles: 500, maxDays: 15 });
      expect(c.canvas).toMatchObject({ generationConcurrency: 4, taskStallEndMs: 300000 });
      expect(c.webhook).toEqual({ enabled: false, url: '' });
      expect(c.defaultGen).toBeNull();
      expect(c.llm.defaultProviderId).toBe('l0');
    }
  });

  it('merges stored sections over the defaults as each section says', () => {
    const c = completeConfig({
      imageTransfer: { imageHost: { github: { owner: 'me' } } },
      canvas: { appearance: { accent: '#000' } },
      custom: { a: 1 },
    });
    expect(c.imageTransfer.imageHost).toMatchObject({ type: 'github', github: { owner: 'me', branch: 'main' } });
    // canvas merges shallowly: a stored appearance replaces the default one
    expect(c.canvas.appearance).toEqual({ accent: '#000' });
    expect(c.custom).toEqual({ a: 1 });
  });
});

describe('masked view', () => {
  it('never carries a secret and marks what is filled', () => {
    const mem = memory({
      providers: [service()],
      llm: { providers: [{ id: 'c', keys: [{ id: 'k', value: 'llm-secret-value' }] }] },
      imageTransfer: { imageHost: { imgbb: { key: 'imgbb-secret-key' }, github: { token: 'ghp_secret_token' } } },
      security: { password: 'hunter22hunter' },
    });
    const view = createConfig(mem).maskedView() as Obj;
    const text = JSON.stringify(view);
    for (const secret of [
      'sk-first-secret-1',
      'sk-second-secret-2',
      'llm-secret-value',
      'imgbb-secret-key',
      'ghp_secret_token',
      'hunter22hunter',
    ])
      expect(text).not.toContain(secret);
    expect(view.providers[0].keys[0]).toEqual({
      id: 'g1',
      name: 'G1',
      source: 'literal',
      filled: true,
      masked: 'sk-••••et-1',
      qwenName: '',
    });
    expect(view.llm.providers[0].keys[0]).toEqual({ id: 'k', name: 'Key 1', filled: true, masked: 'llm••••alue' });
    expect(view.imgbb).toEqual({ configured: true, masked: 'img••••-key' });
    expect(view.imageTransfer.imageHost.github.token).toBe('ghp••••oken');
    expect(view.security).toEqual({ hasPassword: false });
    expect(view.server).toEqual({ dataDir: '浏览器本地存储', port: '-' });
  });
});

describe('saving with sentinels', () => {
  const keyOf = (mem: ReturnType<typeof memory>, i = 0) => mem.stored()!.providers[0].keys[i].value;
  it.each([
    ['the masked display text keeps the key', 'sk-••••et-1', 'sk-first-secret-1', []],
    ['an empty value keeps the key', '', 'sk-first-secret-1', []],
    ['an absent value keeps the key', undefined, 'sk-first-secret-1', []],
    ['__KEEP__ keeps the key', '__KEEP__', 'sk-first-secret-1', []],
    ['__CLEAR__ erases it', '__CLEAR__', '', []],
    ['a new text replaces it as given', ' sk-new ', ' sk-new ', []],
  ])('%s', async (_n, incoming, expected, missing) => {
    const mem = memory({ providers: [service()] });
    const cfg = createConfig(mem);
    const key: Obj = { id: 'g1', name: 'G1' };
    if (incoming !== undefined) key.value = incoming;
    const r = await cfg.save({ providers: [{ id: 's1', name: 'One', keys: [key, { id: 'g2', value: '__KEEP__' }] }] });
    expect(r).toEqual({ ok: true, missingKeep: missing });
    expect(keyOf(mem)).toBe(expected);
    expect(keyOf(mem, 1)).toBe('sk-second-secret-2');
  });

  it('lists __KEEP__ without a stored value in missingKeep with the real path and owner', async () => {
    const mem = memory({ providers: [service({ keys: [{ id: 'g1', value: '' }] })] });
    const r = await createConfig(mem).save({
      providers: [{ id: 's1', name: '主服务', keys: [{ id: 'g1', value: '__KEEP__' }] }],
      llm: { providers: [{ id: 'c', name: '润色', keys: [{ id: 'k', value: '__KEEP__' }] }] },
    });
    expect(r).toEqual({
      ok: true,
      missingKeep: [
        { path: 'providers.0.keys.0.value', label: '生图服务「主服务」的 Key' },
        { path: 'llm.providers.0.keys.0.value', label: 'LLM 渠道「润色」的 Key' },
      ],
    });
  });

  it('a round trip of the masked view changes no secret', async () => {
    const mem = memory({
      providers: [service()],
      llm: { providers: [{ id: 'c', keys: [{ id: 'k', value: 'llm-secret-value' }] }] },
      imageTransfer: {
        imageHost: { imgbb: { key: 'imgbb-secret-key' }, generic: { auth: { token: 'gen-token-123' } } },
      },
    });
    const cfg = createConfig(mem);
    const before = cfg.wRawCfg();
    const r = await cfg.save(cfg.maskedView());
    expect(r.ok).toBe(true);
    const after = cfg.wRawCfg();
    expect(after.providers[0].keys.map((k) => k.value)).toEqual(before.providers[0].keys.map((k) => k.value));
    expect(after.llm.providers[0].keys[0].value).toBe('llm-secret-value');
    expect(after.imageTransfer.imageHost).toMatchObject({
      imgbb: { key: 'imgbb-secret-key' },
      generic: { auth: { token: 'gen-token-123' } },
    });
    const stored = mem.stored()!;
    for (const f of ['masked', 'filled', 'qwenName', 'configured', 'hasPassword'])
      expect(JSON.stringify(stored)).not.toContain(`"${f}"`);
    for (const f of ['server', 'imgbb', 'security']) expect(stored).not.toHaveProperty(f);
  });

  it('shapes incoming services: default ids, names, paths, key groups and models', async () => {
    const mem = memory(null);
    await createConfig(mem).save({
      providers: [
        {
          baseUrl: ' https://x/v1 ',
          keys: [{ value: 'k' }],
          models: ['a', 'A'],
          kind: 'bad',
          auth: { type: 'Header', headerName: 'X-K' },
        },
      ],
    });
    const p = mem.stored()!.providers[0];
    expect(p).toMatchObject({
      id: 'p0',
      name: 'p0',
      baseUrl: 'https://x/v1',
      fallbacks: [],
      genPath: '/images/generations',
      editPath: '/images/edits',
      keys: [{ id: 'k0_0', name: 'k0_0', source: 'literal', value: 'k' }],
      models: [{ name: 'a', visible: true, source: 'custom' }],
      auth: { type: 'header', headerName: 'X-K' },
    });
    expect(p.kind).toBeUndefined();
  });

  it('clamps reference counts and takes a top-level ImgBB key', async () => {
    const mem = memory(null);
    const cfg = createConfig(mem);
    await cfg.save({ imageTransfer: { maxRefs: 40, mode: '' }, imgbbKey: 'bb-key-1234' });
    expect(mem.stored()!.imageTransfer).toMatchObject({
      maxRefs: 12,
      mode: 'base64',
      imageHost: { imgbb: { key: 'bb-key-1234' } },
    });
    await cfg.save({ imageTransfer: { maxRefs: 0 }, imgbbKey: 'bb-••••1234' });
    expect(mem.stored()!.imageTransfer).toMatchObject({ maxRefs: 1, imageHost: { imgbb: { key: 'bb-key-1234' } } });
  });

  it('copies other top-level keys but never prototype keys, and normalises the default model', async () => {
    const mem = memory({ providers: [service()] });
    const payload = JSON.parse(
      '{"__proto__":{"polluted":1},"constructor":{"x":1},"prototype":1,"note":"n","server":{"port":1},"ok":true,"defaultGen":{"providerId":"s1","model":"m1"}}',
    );
    await createConfig(mem).save(payload);
    const stored = mem.stored()!;
    expect(Object.keys(stored).sort()).toEqual([
      'canvas',
      'defaultGen',
      'imageTransfer',
      'llm',
      'note',
      'outputsRetention',
      'providers',
      'webhook',
    ]);
    expect(stored.defaultGen).toEqual({ providerId: 's1', model: 'm1', keyGroup: 'g1' });
    expect(({} as Obj).polluted).toBeUndefined();
  });

  it('rebuilds LLM channels: matched by id, new ones never reuse an id', async () => {
    const mem = memory({ llm: { providers: [{ id: 'l0', keys: [{ id: 'k', value: 'old-llm-key' }] }, { id: 'l1' }] } });
    const cfg = createConfig(mem);
    // l0 deleted, a new channel added without an id
    await cfg.save({ llm: { providers: [{ id: 'l1', name: 'B' }, { name: 'C' }] } });
    const ids = cfg.wRawCfg().llm.providers.map((c) => c.id);
    expect(ids[0]).toBe('l1');
    expect(['l0', 'l1']).not.toContain(ids[1]);
    // a legacy payload updates the first channel, its key trimmed
    await cfg.save({ llm: { apiKey: ' legacy-key-9 ', model: 'gpt' } });
    const first = cfg.wRawCfg().llm.providers[0];
    expect([first.id, first.keys[0]?.value, first.defaultModel]).toEqual(['l1', 'legacy-key-9', 'gpt']);
  });

  it('a refused write reports the storage text and leaves the record', async () => {
    const mem = memory({ providers: [service()] }, { failWrite: true });
    const r = await createConfig(mem).save({ webhook: { enabled: true } });
    expect(r).toEqual({ ok: false, error: SAVE_FULL_TEXT, missingKeep: [] });
    expect(mem.stored()!.webhook).toBeUndefined();
  });

  it('security: the password is a secret, hasPassword never stored, an empty section removed', async () => {
    const mem = memory(null);
    const cfg = createConfig(mem);
    await cfg.save({ security: { password: 'pw-123456', hasPassword: true } });
    expect(mem.stored()!.security).toEqual({ password: 'pw-123456' });
    await cfg.save({ security: { password: '••••56' } });
    expect(mem.stored()!.security).toEqual({ password: 'pw-123456' });
    await cfg.save({ security: { password: '__CLEAR__' } });
    expect(mem.stored()!.security).toBeUndefined();
  });
});

describe('secrets in a vault', () => {
  it('keeps secret values out of the stored record and reads them back through the vault', async () => {
    const mem = memory(null);
    const vault = fakeVault();
    const cfg = createConfig({ ...mem, vault });
    const r = await cfg.save({
      providers: [service()],
      llm: { providers: [{ id: 'c', keys: [{ id: 'k', value: 'llm-secret-value' }] }] },
    });
    expect(r.ok).toBe(true);
    for (const s of ['sk-first-secret-1', 'sk-second-secret-2', 'llm-secret-value'])
      expect(mem.text()).not.toContain(s);
    expect(mem.stored()![VAULT_MARK].sort()).toEqual(['llm/c/keys/k', 'providers/s1/keys/g1', 'providers/s1/keys/g2']);
    expect(cfg.wRawCfg().providers[0].keys.map((k) => k.value)).toEqual(['sk-first-secret-1', 'sk-second-secret-2']);
    expect((cfg.maskedView() as Obj).providers[0].keys[0]).toMatchObject({ filled: true, masked: 'sk-••••et-1' });
    expect(resolveGenService(cfg.wRawCfg(), 's1', 'g2').key.value).toBe('sk-second-secret-2');
    // KEEP with a vault-held key is not missing; CLEAR removes it from the vault
    const r2 = await cfg.save({
      providers: [
        {
          id: 's1',
          keys: [
            { id: 'g1', value: '__KEEP__' },
            { id: 'g2', value: '__CLEAR__' },
          ],
        },
      ],
    });
    expect(r2).toEqual({ ok: true, missingKeep: [] });
    expect(vault.map.has('providers/s1/keys/g2')).toBe(false);
    expect(vault.map.get('providers/s1/keys/g1')).toBe('sk-first-secret-1');
    expect(cfg.wRawCfg().providers[0].keys.map((k) => k.value)).toEqual(['sk-first-secret-1', '']);
  });

  it('moves plaintext keys of an older record into the vault at start', async () => {
    const mem = memory({ providers: [service()] });
    const vault = fakeVault();
    const cfg = createConfig({ ...mem, vault });
    expect(await cfg.settleVault()).toEqual({ moved: 2, ok: true });
    expect(mem.text()).not.toContain('sk-first-secret-1');
    expect(cfg.wRawCfg().providers[0].keys[0].value).toBe('sk-first-secret-1');
    expect(await cfg.settleVault()).toEqual({ moved: 0, ok: true });
  });

  it('a vault that refuses a key fails the save and leaves the record as it was', async () => {
    const mem = memory({ providers: [service({ keys: [{ id: 'g1', value: '' }] })] });
    const cfg = createConfig({ ...mem, vault: fakeVault({ failSet: true }) });
    const before = mem.text();
    const r = await cfg.save({ providers: [{ id: 's1', keys: [{ id: 'g1', value: 'sk-new-value-1' }] }] });
    expect(r).toEqual({ ok: false, error: VAULT_FAIL_TEXT, missingKeep: [] });
    expect(mem.text()).toBe(before);
  });

  it('backups replace secrets with __KEEP__ unless asked for keys', () => {
    const vault = fakeVault();
    vault.map.set('providers/s1/keys/g1', 'sk-vault-key-1');
    const mem = memory({
      providers: [
        service({
          keys: [
            { id: 'g1', value: '' },
            { id: 'g2', value: '' },
          ],
        }),
      ],
      extra: 1,
      [VAULT_MARK]: ['providers/s1/keys/g1'],
    });
    const cfg = createConfig({ ...mem, vault });
    const plain = cfg.wBackupConfig(false);
    expect(plain.providers).toMatchObject([{ keys: [{ value: '__KEEP__' }, { value: '' }] }]);
    expect(plain.extra).toBe(1);
    expect(plain[VAULT_MARK]).toBeUndefined();
    expect(wCfgHasPlaintextKeys(plain)).toBe(false);
    const full = cfg.wBackupConfig(true);
    expect(full.providers).toMatchObject([{ keys: [{ value: 'sk-vault-key-1' }, { value: '' }] }]);
    expect(wCfgHasPlaintextKeys(full)).toBe(true);
  });
});

describe('service and key resolution', () => {
  const cfg = completeConfig({
    providers: [
      service({ fallbacks: [' https://b.example/v1/ ', '', 'https://a.example/v1/models'], genPath: '' }),
      service({ id: 's2', keys: [{ id: 'e', value: '' }] }),
      service({ id: 'open', keys: [], auth: { type: 'none' } }),
      service({ id: 'hdr', auth: { type: 'header', headerName: 'x-k' } }),
    ],
  });
  it.each([
    ['the named service and group', 's1', 'g2', { provider: 's1', key: 'sk-second-secret-2' }],
    ['a deleted group falls back to the first', 's1', 'gone', { provider: 's1', key: 'sk-first-secret-1' }],
    ['a deleted service falls back to the main one', 'gone', 'g1', { provider: 's1', key: 'sk-first-secret-1' }],
    ['an empty key is refused', 's2', 'e', NO_KEY],
    ['a keyless service needs no key', 'open', '', { provider: 'open', key: '' }],
    ['auth is carried', 'hdr', 'g1', { provider: 'hdr', key: 'sk-first-secret-1' }],
  ])('%s', (_n, pid, gid, expected) => {
    if (typeof expected === 'string') {
      expect(() => resolveGenService(cfg, pid, gid)).toThrow(expected);
      return;
    }
    const r = resolveGenService(cfg, pid, gid);
    expect(r.provider.id).toBe(expected.provider);
    expect(r.key.value).toBe(expected.key);
  });

  it('lists addresses normalised, without empties or repeats, with default paths', () => {
    const r = resolveGenService(cfg, 's1', 'g1');
    expect(r.addrs).toEqual(['https://a.example/v1', 'https://b.example/v1']);
    expect(r.baseUrl).toBe('https://a.example/v1');
    expect([r.genPath, r.editPath, r.auth]).toEqual(['/images/generations', '/images/edits', null]);
    expect(resolveGenService(cfg, 'hdr', '').auth).toEqual({ type: 'header', headerName: 'x-k' });
  });

  it('with no services at all refuses with the settings hint', () => {
    expect(() => resolveGenService({ ...cfg, providers: [] }, 's1', 'g1')).toThrow(NO_SERVICE);
  });

  it('consults plugin services, refusing incomplete or repeated registrations', () => {
    expect(registerPluginService({ id: 'plug', name: 'P' })).toMatchObject({ ok: false });
    expect(
      registerPluginService({
        id: 'plug',
        baseUrl: 'https://p/v1',
        keys: [{ id: 'plugin-key', value: 'pk' }],
        pluginId: 'x',
      }),
    ).toEqual({ ok: true });
    expect(registerPluginService({ id: 'plug', baseUrl: 'https://q/v1' })).toMatchObject({ ok: false });
    try {
      const r = resolveGenService(cfg, 'plug', 'whatever');
      expect(r.key).toEqual({ id: 'plugin-key', value: 'pk' });
      expect(r.addrs).toEqual(['https://p/v1']);
      // a configured service of the same id wins
      expect(resolveGenService(cfg, 's1', 'g1').provider.id).toBe('s1');
    } finally {
      unregisterPluginService('plug');
    }
  });

  it('sends a quality only for models marked exactly true', () => {
    const p = {
      models: [
        { name: 'q', supportsQuality: true },
        { name: 'n', supportsQuality: 'true' },
      ],
    };
    expect([
      modelSupportsQuality(p, 'q'),
      modelSupportsQuality(p, 'n'),
      modelSupportsQuality(p, 'Q'),
      modelSupportsQuality(null, 'q'),
    ]).toEqual([true, false, false, false]);
  });
});

describe('default model', () => {
  const cfg = {
    providers: [
      {
        id: 'a',
        name: 'A',
        keys: [{ id: 'ka' }],
        models: [{ name: 'hidden', visible: false }, { name: 'm1' }, { name: 'm1' }, { name: '' }],
      },
      { id: ' ', models: [{ name: 'x' }] },
      { id: 'b', keys: [], models: [{ name: 'm2' }] },
    ],
  };
  it('offers every visible model of every service with an id, once', () => {
    expect(wDefaultGenOptions(cfg)).toEqual([
      { providerId: 'a', model: 'm1', keyGroup: 'ka', label: 'A · m1' },
      { providerId: 'b', model: 'm2', keyGroup: '', label: 'b · m2' },
    ]);
  });
  it.each([
    ['not set → first option of the first service', null, { providerId: 'a', model: 'm1', keyGroup: 'ka' }],
    [
      'an existing choice with its own key group',
      { providerId: 'b', model: 'm2', keyGroup: 'kb' },
      { providerId: 'b', model: 'm2', keyGroup: 'kb' },
    ],
    [
      'an existing choice without a key group',
      { providerId: 'b', model: 'm2' },
      { providerId: 'b', model: 'm2', keyGroup: '' },
    ],
    [
      'a hidden model → first visible of the first service',
      { providerId: 'a', model: 'hidden' },
      { providerId: 'a', model: 'm1', keyGroup: 'ka' },
    ],
  ])('%s', (_n, defaultGen, expected) => {
    expect(wResolveDefaultGen({ ...cfg, defaultGen })).toEqual(expected);
  });
  it('normalises a selection only when it names an option; new nodes fall back to fixed names', () => {
    expect(wNormalizeDefaultGen(cfg, { providerId: 'a', model: 'hidden' })).toBeNull();
    expect(wNormalizeDefaultGen(cfg, { providerId: 'a', model: 'm1' })).toEqual({
      providerId: 'a',
      model: 'm1',
      keyGroup: 'ka',
    });
    expect(wResolveDefaultGen({ providers: [] })).toBeNull();
    expect(newNodeDefaults({ providers: [] })).toEqual({ model: 'gpt-image-2', providerId: 'tuzi', keyGroup: 'daily' });
  });
});
