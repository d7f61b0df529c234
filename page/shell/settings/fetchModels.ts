/**
 * The model list of a service being edited: the draft's address, auth and
 * typed key, or the stored key when none was typed, so the list can be read
 * before the service is saved.
 */
import { listModels } from '../../generation/channels';
import type { ServiceRecord } from '../../generation/config';
import { wRawCfg } from '../../generation/page';
import { CLEAR } from '../../generation/secrets';
import type { DraftService } from './draft';

export async function fetchServiceModels(p: DraftService, keyGroupId: string): Promise<string[]> {
  const cfg = wRawCfg();
  const stored = cfg.providers.find((s) => s.id === p.id);
  const keys = p.keys.map((k) => {
    const typed = k.value === CLEAR ? '' : k.value.trim();
    const old = stored?.keys.find((o) => o.id === k.id)?.value ?? '';
    return { id: k.id, name: k.name, source: 'literal' as const, value: k.value === CLEAR ? '' : typed || old };
  });
  const svc = { ...stored, ...p, keys } as unknown as ServiceRecord;
  const r = await listModels(
    { ...cfg, providers: [svc, ...cfg.providers.filter((s) => s.id !== p.id)] },
    {
      providerId: p.id,
      keyGroupId,
    },
  );
  return r.models;
}
