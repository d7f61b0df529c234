/**
 * The one adapter between page code and the desktop host. The host injects
 * `__QVU_BRIDGE__` into the main view before any page script runs; a plain
 * browser has none. Tests replace the bridge with `setHostBridge`.
 */
export interface HostBridge {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen(event: string, cb: (payload: unknown) => void): () => void;
}

declare global {
  var __QVU_BRIDGE__: HostBridge | undefined;
}

let override: HostBridge | null | undefined;

export function setHostBridge(bridge: HostBridge | null | undefined): void {
  override = bridge;
}

export function hostBridge(): HostBridge | null {
  if (override !== undefined) return override;
  const b = globalThis.__QVU_BRIDGE__;
  return b && typeof b.invoke === 'function' ? b : null;
}

export function hasHostBridge(): boolean {
  return hostBridge() !== null;
}

export const DESKTOP_ONLY = '仅桌面端可用';

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = hostBridge();
  if (!b) return Promise.reject(new Error(DESKTOP_ONLY));
  try {
    return b.invoke<T>(cmd, args);
  } catch (e) {
    return Promise.reject(e instanceof Error ? e : new Error(String(e)));
  }
}

export function listen(event: string, cb: (payload: unknown) => void): () => void {
  const b = hostBridge();
  if (!b) return () => {};
  return b.listen(event, cb);
}

/** Text of a rejected host call: the host rejects with a plain message. */
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  try {
    return JSON.stringify(e);
  } catch {
    return String(e);
  }
}
