/**
 * The profile-wide board-write lock: one window at a time reads the stored
 * boards, works out its change and writes it. Named locks are not reentrant:
 * code that runs while holding it must not ask for it again.
 */

export const SAVE_LOCK = 'qvu_ws_save';
/** Longest wait for another window's write; a window that hangs must not stop this one's. */
export const SAVE_LOCK_WAIT_MS = 8000;

interface LockManagerLike {
  request(name: string, opts: { signal?: AbortSignal }, fn: () => Promise<unknown>): Promise<unknown>;
}

/** Runs `fn` holding the lock where the engine has named locks, else at once. */
export function exclusive<T>(fn: () => Promise<T>): Promise<T> {
  const locks = (globalThis.navigator as { locks?: LockManagerLike } | undefined)?.locks;
  if (!locks || typeof locks.request !== 'function') return fn();
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), SAVE_LOCK_WAIT_MS);
  let started = false;
  return (
    locks.request(SAVE_LOCK, { signal: abort.signal }, () => {
      started = true;
      clearTimeout(timer);
      return fn();
    }) as Promise<T>
  ).catch((e: unknown) => {
    clearTimeout(timer);
    if (started) throw e;
    return fn();
  });
}
