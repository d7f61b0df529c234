/**
 * The developer-tools switch: on while the local key holds its value; the
 * address fragment turns it on or off and is then taken off the address.
 */
import { key } from '../../lib/keys';
import { QVUCrashLog } from '../../runtime/crashLog';
import { storageSession } from '../../storage/session';
import { TOOLS_KEY, TOOLS_ON, toolsFromHash } from './prefs';

let on = false;
const subs = new Set<() => void>();

export function setPrivateToolsOn(flag: boolean): void {
  if (on === flag) return;
  on = flag;
  for (const f of subs) f();
}

export const privateToolsOn = (): boolean => on;
export function subscribePrivateTools(f: () => void): () => void {
  subs.add(f);
  return () => subs.delete(f);
}

/** Reads the key and the fragment; run at start and on every fragment change. */
export function syncPrivateTools(): void {
  const keys = storageSession().keys;
  const k = key(TOOLS_KEY);
  let flag = keys.rawGet(k, null) === TOOLS_ON;
  const h = toolsFromHash(location.hash);
  if (h.found) {
    if (h.set === 'on') {
      keys.rawSet(k, TOOLS_ON);
      flag = true;
      QVUCrashLog.breadcrumb('private-tools', 'on');
    } else if (h.set === 'off') {
      keys.remove(k);
      flag = false;
    }
    history.replaceState(history.state, '', location.pathname + location.search);
  }
  setPrivateToolsOn(flag);
}

export function startPrivateTools(): () => void {
  syncPrivateTools();
  window.addEventListener('hashchange', syncPrivateTools);
  return () => window.removeEventListener('hashchange', syncPrivateTools);
}
