/** QVUDefaultGenModel: the choices for the default model of new configuration nodes, and the one in force. */
import { isObj, trimmed, type Obj } from './configShape';

export interface DefaultGenOption {
  providerId: string;
  model: string;
  keyGroup: string;
  label: string;
}
export type DefaultGen = { providerId: string; model: string; keyGroup: string };

export function wDefaultGenOptions(cfg: unknown): DefaultGenOption[] {
  const providers = isObj(cfg) && Array.isArray(cfg.providers) ? cfg.providers : [];
  const out: DefaultGenOption[] = [];
  const seen = new Set<string>();
  for (const p of providers) {
    if (!isObj(p)) continue;
    const providerId = trimmed(p.id);
    if (!providerId) continue;
    const keys = Array.isArray(p.keys) ? p.keys : [];
    const keyGroup = isObj(keys[0]) ? trimmed((keys[0] as Obj).id) : '';
    for (const m of Array.isArray(p.models) ? p.models : []) {
      const name = isObj(m) ? trimmed(m.name) : trimmed(m);
      if (!name || (isObj(m) && m.visible === false)) continue;
      const pair = providerId + '::' + name;
      if (seen.has(pair)) continue;
      seen.add(pair);
      out.push({ providerId, model: name, keyGroup, label: (trimmed(p.name) || providerId) + ' · ' + name });
    }
  }
  return out;
}

function matchOption(options: DefaultGenOption[], sel: unknown): DefaultGen | null {
  if (!isObj(sel)) return null;
  const hit = options.find((o) => o.providerId === trimmed(sel.providerId) && o.model === trimmed(sel.model));
  if (!hit) return null;
  return { providerId: hit.providerId, model: hit.model, keyGroup: trimmed(sel.keyGroup) || hit.keyGroup };
}

export function wResolveDefaultGen(cfg: unknown): DefaultGen | null {
  const options = wDefaultGenOptions(cfg);
  if (!options.length) return null;
  const set = matchOption(options, isObj(cfg) ? cfg.defaultGen : null);
  if (set) return set;
  const providers = isObj(cfg) && Array.isArray(cfg.providers) ? cfg.providers : [];
  const firstId = isObj(providers[0]) ? trimmed(providers[0].id) : '';
  const first = options.find((o) => o.providerId === firstId) ?? options[0];
  return { providerId: first.providerId, model: first.model, keyGroup: first.keyGroup };
}

export function wNormalizeDefaultGen(cfg: unknown, selection: unknown): DefaultGen | null {
  return matchOption(wDefaultGenOptions(cfg), selection);
}

/** Model, service and key group a new configuration node starts with. */
export function newNodeDefaults(cfg: unknown): DefaultGen {
  const d = wResolveDefaultGen(cfg);
  return {
    model: d?.model || 'gpt-image-2',
    providerId: d?.providerId || 'tuzi',
    keyGroup: d?.keyGroup || 'daily',
  };
}

export const QVUDefaultGenModel = Object.freeze({ wDefaultGenOptions, wResolveDefaultGen, wNormalizeDefaultGen });
