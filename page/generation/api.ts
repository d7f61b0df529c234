/** The page's one internal request function for the channel operations, by operation name. */
import type { ConfigApi } from './config';
import { llmPolish, llmTest, listModels } from './channels';
import { isObj } from './configShape';
import { generate, type GenerateOptions } from './generate';
import type { PingResult } from './ping';
import { expandPromptVars, ratioOfSize, resOfSize, standardSizeOf, validateSize } from './sizePolicy';

export type PingModule = { pingAll(urls: unknown, opts?: unknown): Promise<PingResult[]> } | null | undefined;

export interface ApiDeps {
  config: ConfigApi;
  /** Looked up per call: a page without the speed-test module still answers. */
  ping: () => PingModule;
  /** The gallery's `outputs` operation, plugged in by a higher layer. */
  outputs?: () => ((payload: unknown) => Promise<unknown>) | null;
}

export type Api = (name: string, payload?: unknown) => Promise<unknown>;

export function createApi(deps: ApiDeps): Api {
  const { config } = deps;
  return async function api(name, payload) {
    switch (name) {
      case 'config':
        return payload === undefined || payload === null ? config.maskedView() : config.save(payload);
      case 'generate': {
        // The job's signal and soft time-out listener ride along with the request fields.
        const p = isObj(payload) ? payload : {};
        const opts: GenerateOptions = {
          signal: p.signal instanceof AbortSignal ? p.signal : null,
          softTimeout: p.softTimeout === true,
          onSoftTimeout: typeof p.onSoftTimeout === 'function' ? (p.onSoftTimeout as () => void) : undefined,
          hardTimeoutMs: typeof p.hardTimeoutMs === 'number' && p.hardTimeoutMs > 0 ? p.hardTimeoutMs : undefined,
        };
        return generate(config.wRawCfg(), p, opts);
      }
      case 'llm':
        return llmPolish(config.wRawCfg(), isObj(payload) ? payload : {});
      case 'llmTest':
        return llmTest(config.wRawCfg(), isObj(payload) ? payload : {});
      case 'models':
        return listModels(config.wRawCfg(), isObj(payload) ? payload : {});
      case 'ping': {
        const urls = (isObj(payload) && Array.isArray(payload.urls) ? payload.urls : []).slice(0, 10);
        const mod = deps.ping();
        if (!mod || typeof mod.pingAll !== 'function')
          return { results: urls.map((url) => ({ url: String(url), ok: false, ms: 0, error: '测速模块未加载' })) };
        return { results: await mod.pingAll(urls) };
      }
      case 'outputs': {
        const op = deps.outputs?.();
        if (!op) throw new Error('图库尚未就绪');
        return op(payload);
      }
      case 'sizeCheck':
        return validateSize(isObj(payload) ? payload.size : payload);
      case 'standardSizeOf':
        return standardSizeOf(payload);
      case 'ratioOfSize':
        return ratioOfSize(isObj(payload) ? payload.size : payload);
      case 'resOfSize':
        return resOfSize(isObj(payload) ? payload.size : payload);
      case 'expandPromptVars':
        return isObj(payload) ? expandPromptVars(payload.text, payload.model) : expandPromptVars(payload, '');
      default:
        throw new Error('未知操作：' + name);
    }
  };
}
