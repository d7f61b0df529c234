/**
 * The service configuration record: its defaults, the one completed read
 * (`wRawCfg`), the masked view for the settings screens, the save that never
 * round-trips a secret, and the backup copy. With a vault (the desktop build)
 * secret values live only there; the stored record keeps them empty and lists
 * which ones the vault holds.
 */
import {
  BULLET,
  freshChannelId,
  isObj,
  mergeDeep,
  pageConfigShape,
  str,
  trimmed,
  UNSAFE_KEYS,
  wClone,
  wMask,
  type LlmChannel,
  type LlmSection,
  type Obj,
} from './configShape';
import { CLEAR, KEEP, isSentinel, secretSlots } from './secrets';
import { wNormalizeDefaultGen } from './defaultGen';

export const DEFAULT_GEN_PATH = '/images/generations';
export const DEFAULT_EDIT_PATH = '/images/edits';
/** Top-level field of the stored record listing the secrets the vault holds. */
export const VAULT_MARK = 'keysInVault';
export const SAVE_FULL_TEXT = '浏览器本地存储空间不足，设置未能保存。';
export const VAULT_FAIL_TEXT = '密钥未能写入系统钥匙串，设置未能保存。';

export interface KeyGroup {
  id: string;
  name: string;
  source: 'literal';
  value: string;
  [k: string]: unknown;
}

export interface ServiceRecord {
  id: string;
  name: string;
  baseUrl: string;
  fallbacks: string[];
  genPath: string;
  editPath: string;
  keys: KeyGroup[];
  models: ReturnType<ReturnType<typeof pageConfigShape>['wNormalizeImageModels']>;
  layerModels: ReturnType<ReturnType<typeof pageConfigShape>['wNormalizeLayerModels']>;
  kind?: string;
  auth?: { type: string; headerName?: string; queryName?: string };
  [k: string]: unknown;
}

export interface ConfigRecord {
  providers: ServiceRecord[];
  imageTransfer: Obj;
  outputsRetention: Obj;
  llm: LlmSection;
  canvas: Obj;
  webhook: Obj;
  defaultGen: { providerId: string; model: string; keyGroup: string } | null;
  [k: string]: unknown;
}

export function defaultProviders(): ServiceRecord[] {
  const shape = pageConfigShape();
  return [
    {
      id: 'tuzi',
      name: '默认服务',
      baseUrl: '',
      fallbacks: [],
      genPath: DEFAULT_GEN_PATH,
      editPath: DEFAULT_EDIT_PATH,
      keys: [
        { id: 'daily', name: '日常 key（输出约1.5K级）', source: 'literal', value: '' },
        { id: '4k', name: '绘画分组 4K key', source: 'literal', value: '' },
      ],
      models: [],
      layerModels: shape.wNormalizeLayerModels([]),
    },
  ];
}

export const DEFAULT_IMAGE_HOST = Object.freeze({
  type: 'github',
  github: { owner: '', repo: '', branch: 'main', dir: 'tmp-refs', token: '', retentionHours: 24 },
  imgbb: { key: '' },
  generic: {
    uploadUrl: '',
    method: 'POST',
    auth: { type: 'none', token: '', headerName: '' },
    fileField: 'image',
    urlPath: 'data.url',
    headers: {},
  },
});
const DEFAULT_COMPRESSION = { enabled: true, maxMB: 8, maxEdge: 2048, quality: 0.9, format: 'keep' };
export const DEFAULT_IMAGE_TRANSFER = Object.freeze({
  mode: 'base64',
  maxRefs: 3,
  imageHost: DEFAULT_IMAGE_HOST,
  compression: DEFAULT_COMPRESSION,
});
export const DEFAULT_RETENTION = Object.freeze({ enabled: true, maxFiles: 500, maxDays: 15 });
export const DEFAULT_CANVAS = Object.freeze({
  generationConcurrency: 4,
  taskStallEndMs: 300000,
  autoSaveImages: true,
  backupOriginals: true,
  lodLowZoom: true,
  appearance: { canvasBgLight: '#d9dbde', canvasBgDark: '#6f6f6f', accent: '#6b7280' },
});
export const DEFAULT_WEBHOOK = Object.freeze({ enabled: false, url: '' });

const shallow = (def: object, ...layers: unknown[]): Obj =>
  Object.assign(wClone({ ...def }) as Obj, ...layers.map((l) => (isObj(l) ? wClone(l) : {})));

/** The stored record completed with every default; never fails. */
export function completeConfig(stored: unknown): ConfigRecord {
  const shape = pageConfigShape();
  const raw: Obj = isObj(stored) ? (wClone(stored) as Obj) : {};
  const listed = Array.isArray(raw.providers) ? raw.providers.filter(isObj) : [];
  const providers = listed.length
    ? listed.map(
        (p) =>
          ({
            ...p,
            models: shape.wNormalizeImageModels(p.models),
            layerModels: shape.wNormalizeLayerModels(p.layerModels),
          }) as ServiceRecord,
      )
    : defaultProviders();
  const out: ConfigRecord = {
    ...raw,
    providers,
    imageTransfer: mergeDeep(DEFAULT_IMAGE_TRANSFER, raw.imageTransfer),
    outputsRetention: shallow(DEFAULT_RETENTION, raw.outputsRetention),
    llm: shape.wMigrateLlm(raw.llm),
    canvas: shallow(DEFAULT_CANVAS, raw.canvas),
    webhook: shallow(DEFAULT_WEBHOOK, raw.webhook),
    defaultGen: isObj(raw.defaultGen) ? (wClone(raw.defaultGen) as ConfigRecord['defaultGen']) : null,
  };
  delete out[VAULT_MARK];
  return out;
}

/** The desktop build's secret store; values are cached so reads stay synchronous. */
export interface SecretVault {
  /** The cached value, or undefined when the vault holds none under that name. */
  get(id: string): string | undefined;
  set(id: string, value: string): Promise<void>;
  remove(id: string): Promise<void>;
  /** Makes sure the named values are cached before a save reads them. */
  prepare?(ids: readonly string[]): Promise<void>;
}

export interface ConfigPorts {
  /** The stored record as parsed, or null. */
  read(): unknown;
  /** False when the storage refused the write. */
  write(rec: Obj): boolean;
  vault?: SecretVault | null;
}

export interface MissingKeep {
  path: string;
  label: string;
}
export type SaveResult =
  { ok: true; missingKeep: MissingKeep[] } | { ok: false; error: string; missingKeep: MissingKeep[] };

const EXCLUDED_TOP = new Set([
  'providers',
  'imageTransfer',
  'outputsRetention',
  'llm',
  'canvas',
  'webhook',
  'security',
  'imgbb',
  'imgbbKey',
  'ok',
  'server',
  VAULT_MARK,
]);

export function createConfig(ports: ConfigPorts) {
  const shape = pageConfigShape();
  const vault = () => ports.vault ?? null;

  /** The stored record with the vault's secrets put back where the record left them empty. */
  function storedWithSecrets(): Obj {
    let raw: unknown;
    try {
      raw = ports.read();
    } catch {
      raw = null;
    }
    const rec: Obj = isObj(raw) ? (wClone(raw) as Obj) : {};
    const v = vault();
    const held = Array.isArray(rec[VAULT_MARK]) ? new Set(rec[VAULT_MARK] as unknown[]) : null;
    if (v && held) {
      for (const slot of secretSlots(rec)) {
        if (!held.has(slot.vaultId) || str(slot.get())) continue;
        const value = v.get(slot.vaultId);
        if (value) slot.set(value);
      }
    }
    return rec;
  }

  function heldIds(): string[] {
    let raw: unknown;
    try {
      raw = ports.read();
    } catch {
      raw = null;
    }
    const list = isObj(raw) && Array.isArray(raw[VAULT_MARK]) ? (raw[VAULT_MARK] as unknown[]) : [];
    return list.filter((x): x is string => typeof x === 'string');
  }

  function wRawCfg(): ConfigRecord {
    return completeConfig(storedWithSecrets());
  }

  function maskedView(): Obj {
    const c = wRawCfg();
    const providers = c.providers.map((p) => ({
      ...wClone(p),
      keys: (Array.isArray(p.keys) ? p.keys : []).map((k) => {
        const { value, ...rest } = k;
        return { ...wClone(rest), filled: !!str(value), masked: wMask(value), qwenName: '' };
      }),
    }));
    const it = wClone(c.imageTransfer);
    const host = isObj(it.imageHost) ? it.imageHost : {};
    const imgbbKey = isObj(host.imgbb) ? str(host.imgbb.key) : '';
    for (const slot of secretSlots({ imageTransfer: it })) slot.set(wMask(slot.get()));
    const llm = {
      ...wClone(c.llm),
      providers: c.llm.providers.map((ch) => ({
        ...wClone(ch),
        keys: ch.keys.map((k) => ({ id: k.id, name: k.name, filled: !!k.value, masked: wMask(k.value) })),
      })),
    };
    const out: Obj = { ...wClone(c), providers, imageTransfer: it, llm };
    out.imgbb = { configured: !!imgbbKey, masked: wMask(imgbbKey) };
    out.security = { hasPassword: false };
    out.server = { dataDir: '浏览器本地存储', port: '-' };
    return out;
  }

  async function save(payloadIn: unknown): Promise<SaveResult> {
    const payload: Obj = isObj(payloadIn) ? shape.wStripDerived(payloadIn) : {};
    const v = vault();
    if (v?.prepare) {
      try {
        await v.prepare(heldIds());
      } catch {
        // Saving without the stored keys at hand would drop them from the vault.
        return { ok: false, error: VAULT_FAIL_TEXT, missingKeep: [] };
      }
    }
    const stored = storedWithSecrets();
    const cur = completeConfig(stored);
    const missingKeep: MissingKeep[] = [];
    const resolve = (incoming: unknown, old: unknown, path: string, label: string, trim = false): string => {
      const prev = str(old);
      if (incoming === undefined || incoming === null || incoming === '' || incoming === KEEP) {
        if (incoming === KEEP && !prev) missingKeep.push({ path, label });
        return prev;
      }
      const text = typeof incoming === 'string' ? incoming : String(incoming);
      if (text.includes(BULLET)) return prev;
      if (text === CLEAR) return '';
      return trim ? text.trim() : text;
    };

    const out: Obj = wClone(stored);
    delete out[VAULT_MARK];

    // services
    if (Array.isArray(payload.providers) && payload.providers.length) {
      out.providers = payload.providers.map((rawInc, i) => {
        const inc = isObj(rawInc) ? rawInc : {};
        const id = trimmed(inc.id) || 'p' + i;
        const old = (cur.providers.find((s) => s.id === id) ?? {}) as Obj;
        const merged: Obj = { ...wClone(old), ...wClone(inc), id };
        const name = trimmed(merged.name) || id || 'Provider';
        const oldKeys = Array.isArray(old.keys) ? (old.keys as Obj[]) : [];
        const keys = Array.isArray(inc.keys)
          ? inc.keys.map((rawKey, j) => {
              const k = isObj(rawKey) ? rawKey : {};
              const kid = trimmed(k.id) || `k${i}_${j}`;
              const oldKey = oldKeys.find((o) => o.id === kid) ?? {};
              return {
                ...wClone(oldKey),
                ...wClone(k),
                id: kid,
                name: trimmed(k.name) || str(oldKey.name) || kid || 'Key 分组',
                source: 'literal',
                value: resolve(k.value, oldKey.value, `providers.${i}.keys.${j}.value`, `生图服务「${name}」的 Key`),
              };
            })
          : wClone(oldKeys);
        const rec: Obj = {
          ...merged,
          name,
          baseUrl: trimmed(merged.baseUrl),
          fallbacks: Array.isArray(merged.fallbacks) ? merged.fallbacks.map(trimmed).filter(Boolean) : [],
          genPath: trimmed(merged.genPath) || DEFAULT_GEN_PATH,
          editPath: trimmed(merged.editPath) || DEFAULT_EDIT_PATH,
          keys,
          models: shape.wNormalizeImageModels(merged.models),
          layerModels: shape.wNormalizeLayerModels(merged.layerModels),
        };
        for (const f of ['kind', 'auth', 'requestShape', 'modelRules', 'responseFormat']) delete rec[f];
        return { ...rec, ...shape.wShapeProviderFields(merged) };
      });
    } else {
      out.providers = wClone(cur.providers);
    }

    // reference-image transfer
    const incIt = isObj(payload.imageTransfer) ? payload.imageTransfer : null;
    const it: Obj = incIt ? mergeDeep(cur.imageTransfer, incIt) : wClone(cur.imageTransfer);
    const host: Obj = isObj(it.imageHost) ? it.imageHost : {};
    host.github = { ...wClone(DEFAULT_IMAGE_HOST.github), ...(isObj(host.github) ? host.github : {}) };
    host.imgbb = { ...wClone(DEFAULT_IMAGE_HOST.imgbb), ...(isObj(host.imgbb) ? host.imgbb : {}) };
    host.generic = mergeDeep(DEFAULT_IMAGE_HOST.generic, host.generic);
    it.imageHost = host;
    if (incIt) {
      const oldSlots = new Map(secretSlots({ imageTransfer: cur.imageTransfer }).map((s) => [s.path, s.get()]));
      for (const slot of secretSlots({ imageTransfer: it }))
        slot.set(resolve(slot.get(), oldSlots.get(slot.path), slot.path, slot.label));
    }
    it.mode = trimmed(it.mode) || 'base64';
    const refs = Number(it.maxRefs);
    it.maxRefs =
      Number.isFinite(refs) && it.maxRefs !== null && it.maxRefs !== ''
        ? Math.min(12, Math.max(1, Math.round(refs)))
        : 3;
    it.compression = mergeDeep(DEFAULT_COMPRESSION, it.compression);
    if ('imgbbKey' in payload && payload.imgbbKey !== KEEP && !str(payload.imgbbKey).includes(BULLET)) {
      (host.imgbb as Obj).key = payload.imgbbKey === CLEAR ? '' : str(payload.imgbbKey);
    }
    out.imageTransfer = it;

    out.outputsRetention = shallow(DEFAULT_RETENTION, stored.outputsRetention, payload.outputsRetention);
    out.canvas = shallow(DEFAULT_CANVAS, stored.canvas, payload.canvas);
    out.webhook = shallow(DEFAULT_WEBHOOK, stored.webhook, payload.webhook);

    out.llm = saveLlm(payload.llm, cur.llm, resolve);

    if (isObj(stored.security) || isObj(payload.security)) {
      const sec: Obj = {
        ...(isObj(stored.security) ? wClone(stored.security) : {}),
        ...(isObj(payload.security) ? wClone(payload.security) : {}),
      };
      const oldPw = isObj(stored.security) ? stored.security.password : undefined;
      const inPw = isObj(payload.security) ? payload.security.password : undefined;
      const pw = resolve(inPw, oldPw, 'security.password', '访问口令');
      delete sec.hasPassword;
      if (pw) sec.password = pw;
      else delete sec.password;
      if (Object.keys(sec).length) out.security = sec;
      else delete out.security;
    }

    for (const [k, v] of Object.entries(payload)) {
      if (EXCLUDED_TOP.has(k) || UNSAFE_KEYS.has(k)) continue;
      out[k] = wClone(v);
    }
    if ('defaultGen' in payload)
      out.defaultGen = isObj(payload.defaultGen) ? wNormalizeDefaultGen(completeConfig(out), payload.defaultGen) : null;

    return commit(out, stored, missingKeep);
  }

  function saveLlm(
    inc: unknown,
    cur: LlmSection,
    resolve: (incoming: unknown, old: unknown, path: string, label: string, trim?: boolean) => string,
  ): LlmSection {
    if (!isObj(inc)) return wClone(cur);
    if (Array.isArray(inc.providers)) {
      const used = new Set(inc.providers.map((c) => (isObj(c) ? trimmed(c.id) : '')).filter(Boolean));
      const olds: (LlmChannel | undefined)[] = [];
      const withIds = inc.providers.map((raw, i) => {
        const c = isObj(raw) ? wClone(raw) : {};
        let old: LlmChannel | undefined;
        if (trimmed(c.id)) old = cur.providers.find((o) => o.id === trimmed(c.id));
        else {
          const byIndex = cur.providers[i];
          if (byIndex && !used.has(byIndex.id)) old = byIndex;
          c.id = old?.id ?? freshChannelId([...used, ...cur.providers.map((o) => o.id)]);
          used.add(c.id as string);
        }
        olds.push(old);
        return c;
      });
      const section = shape.wMigrateLlm({ ...wClone(inc), providers: withIds });
      section.providers.forEach((ch, i) => {
        const incKeys = (withIds[i] as Obj).keys;
        const old = olds[i];
        if (!Array.isArray(incKeys)) {
          ch.keys = wClone(old?.keys ?? []);
          return;
        }
        ch.keys = ch.keys.map((k, j) => {
          const rawKey = isObj(incKeys[j]) ? (incKeys[j] as Obj) : {};
          const oldKey = trimmed(rawKey.id) ? old?.keys.find((o) => o.id === k.id) : old?.keys[j];
          return {
            ...k,
            value: resolve(
              rawKey.value,
              oldKey?.value,
              `llm.providers.${i}.keys.${j}.value`,
              `LLM 渠道「${ch.name}」的 Key`,
              true,
            ),
          };
        });
      });
      section.defaultProviderId = trimmed(inc.defaultProviderId) || section.providers[0]?.id || 'l0';
      section.defaultInstruction = 'defaultInstruction' in inc ? str(inc.defaultInstruction) : cur.defaultInstruction;
      return section;
    }
    const out = wClone(cur);
    if (['baseUrl', 'apiKey', 'model', 'models'].some((k) => k in inc)) {
      const legacy = shape.wMigrateLlm(inc).providers[0];
      const first = out.providers[0] ?? legacy;
      if (!out.providers.length) out.providers.push(first);
      if ('baseUrl' in inc) first.baseUrl = legacy.baseUrl;
      if ('model' in inc || 'models' in inc) {
        first.models = legacy.models;
        first.defaultModel = legacy.defaultModel;
      }
      const key = first.keys[0];
      const value = resolve(inc.apiKey, key?.value, 'llm.apiKey', 'LLM Key（旧格式）', true);
      if (key) key.value = value;
      else if (value) first.keys.push({ id: 'lk0_0', name: '默认', value });
    }
    if ('defaultProviderId' in inc && trimmed(inc.defaultProviderId))
      out.defaultProviderId = trimmed(inc.defaultProviderId);
    if ('defaultInstruction' in inc) out.defaultInstruction = str(inc.defaultInstruction);
    return out;
  }

  /**
   * Writes the record. With a vault, secrets go there first (a crash between
   * the two leaves the old record pointing at values that still exist), the
   * record is written with them emptied, and only then stale entries go.
   */
  async function commit(out: Obj, stored: Obj, missingKeep: MissingKeep[]): Promise<SaveResult> {
    const v = vault();
    const toStore = out;
    const stale = new Set<string>(Array.isArray(stored[VAULT_MARK]) ? (stored[VAULT_MARK] as string[]) : []);
    if (v) {
      const held: string[] = [];
      try {
        for (const slot of secretSlots(toStore)) {
          const value = str(slot.get());
          if (!value || isSentinel(value)) continue;
          if (v.get(slot.vaultId) !== value) await v.set(slot.vaultId, value);
          held.push(slot.vaultId);
          stale.delete(slot.vaultId);
          slot.set('');
        }
      } catch (e) {
        console.warn('[qvu][config] 钥匙串写入失败', e instanceof Error ? e.message : '');
        return { ok: false, error: VAULT_FAIL_TEXT, missingKeep };
      }
      toStore[VAULT_MARK] = held;
    }
    let written: boolean;
    try {
      written = ports.write(toStore);
    } catch {
      written = false;
    }
    if (!written) return { ok: false, error: SAVE_FULL_TEXT, missingKeep };
    if (v)
      for (const id of stale) {
        try {
          await v.remove(id);
        } catch {
          // an orphaned entry is unreachable; the next save tries again
        }
      }
    return { ok: true, missingKeep };
  }

  /** Moves plaintext secrets a stored record still carries (older versions, a restore) into the vault. */
  async function settleVault(): Promise<{ moved: number; ok: boolean }> {
    const v = vault();
    if (!v) return { moved: 0, ok: true };
    const rawPlain = secretSlots(ports.read()).filter((s) => str(s.get()) && !isSentinel(s.get()));
    if (!rawPlain.length) return { moved: 0, ok: true };
    const stored = storedWithSecrets();
    const r = await commit(wClone(stored), stored, []);
    return { moved: rawPlain.length, ok: r.ok };
  }

  function wBackupConfig(withKeys = false): Obj {
    const rec = wClone(wRawCfg()) as Obj;
    if (!withKeys)
      for (const slot of secretSlots(rec)) {
        const v = slot.get();
        if (typeof v === 'string' && v !== '') slot.set(KEEP);
      }
    return rec;
  }

  return { wRawCfg, maskedView, save, settleVault, wBackupConfig, heldIds };
}

export function wCfgHasPlaintextKeys(rec: unknown): boolean {
  return secretSlots(rec).some((s) => {
    const v = s.get();
    return typeof v === 'string' && v !== '' && !isSentinel(v);
  });
}

export type ConfigApi = ReturnType<typeof createConfig>;
