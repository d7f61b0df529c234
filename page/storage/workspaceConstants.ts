/** Limits the page runs with, in one place for plugins and diagnostics. */
import { SYNC_ALIGN_GRACE_MS } from './workspaceList';
import { RELOAD_LOADS, RELOAD_WINDOW_MS } from './workspaceLoads';
import { W_SESSION_MAX } from './workspaceSessions';

export const QVURuntimeConstants = Object.freeze({
  /** Gallery records kept, newest first. */
  outputLimit: 500,
  W_SESSION_MAX,
  SYNC_ALIGN_GRACE_MS,
  RELOAD_WINDOW_MS,
  RELOAD_LOADS,
});
