/**
 * Every key of the page's key space, with its format and owning area, in one
 * place. Code names keys through this table (or the contract's logical names)
 * so a key cannot drift between writer and reader.
 */

/** How the value is written: `json*` through `set`, `text` through `rawSet`. */
export type KeyFormat =
  'json-object' | 'json-array' | 'json' | 'json-bool' | 'json-number' | 'json-text' | 'text' | 'text-json' | 'removed';

/** The area of the page that writes the key; others only read it. */
export type KeyOwner =
  | 'generation/config'
  | 'generation/runs'
  | 'plugins/library'
  | 'plugins/host'
  | 'plugins/loader'
  | 'plugins/market'
  | 'storage/workspaces'
  | 'storage/migrations'
  | 'storage/file'
  | 'storage/runtime'
  | 'storage/backup'
  | 'images/gallery'
  | 'images/blobs'
  | 'images/save'
  | 'runtime/recovery'
  | 'runtime/crash'
  | 'canvas/viewport'
  | 'canvas/pointer'
  | 'canvas/layer'
  | 'canvas/actions'
  | 'shell/navigation'
  | 'shell/appearance'
  | 'shell/settings'
  | 'clipboard';

export interface KeyEntry {
  key: string;
  /** `prefix` keys are the key followed by a board or plugin id. */
  match: 'exact' | 'prefix';
  format: KeyFormat;
  owner: KeyOwner;
  holds: string;
}

const e = <K extends string>(key: K, format: KeyFormat, owner: KeyOwner, holds: string) =>
  ({ key, match: 'exact', format, owner, holds }) as const;
const p = <K extends string>(key: K, format: KeyFormat, owner: KeyOwner, holds: string) =>
  ({ key, match: 'prefix', format, owner, holds }) as const;

export const KEY_TABLE = Object.freeze([
  e('qvu_web_cfg', 'json-object', 'generation/config', 'service configuration'),
  e('qvu_web_prompts', 'json-array', 'plugins/library', 'prompt library entries'),
  e('qvu_lib_groups_cache', 'json-array', 'plugins/library', 'last known prompt-library groups'),
  e('qvu_web_groups', 'json-array', 'plugins/library', 'saved node groups'),
  e('qvu_web_groupgroups', 'json-array', 'plugins/library', 'folders of the node-group library'),
  e('qvu_web_workspaces', 'json-object', 'storage/workspaces', 'board index'),
  p('qvu_ws_', 'json-object', 'storage/workspaces', 'one board document'),
  e('qvu_web_workspaces_full', 'json-object', 'storage/workspaces', 'older complete board list (read-only fallback)'),
  e('qvu_web_workspaces_legacy', 'json-object', 'storage/workspaces', 'safety copy of the board index'),
  e('qvu_ws_active', 'text', 'storage/workspaces', 'id of the board last shown'),
  p('qvu_ws_bak_', 'text', 'storage/backup', 'left by older versions; never written, skipped when enumerating'),
  e('qvu_web_outputs', 'json-array', 'images/gallery', 'gallery list'),
  e('qvu_web_running', 'json-object', 'generation/runs', 'generation runs in progress'),
  e('qvu_web_save_recovery', 'json-object', 'runtime/recovery', 'last failed board save'),
  e('qvu_viewport', 'json', 'canvas/viewport', 'last viewport'),
  p('qvu_viewport_', 'json', 'canvas/viewport', 'last viewport of a board'),
  e('qvu_tabs_open', 'json-array', 'shell/navigation', 'ids of boards open as tabs'),
  e('qvu_shell_view', 'text', 'shell/navigation', '"canvas" or "home"'),
  e('qvu_drawer_open', 'text', 'shell/navigation', '"1" or "0"; absent means open'),
  e('qvu_drawer_tab', 'text', 'shell/navigation', 'selected drawer tab'),
  e('qvu_home_cats', 'json-array', 'shell/navigation', 'board categories on the home view'),
  p('qvu_layout_locked_', 'json-bool', 'shell/navigation', 'layout lock of a board'),
  e('qvu.dock.v1', 'json', 'shell/navigation', 'dock layout'),
  e('qvu_theme', 'text', 'shell/appearance', '"system" or a theme name'),
  e('qvu_layers_on', 'json-bool', 'shell/appearance', 'layer display switch'),
  e('qvu_noblur_on', 'json-bool', 'shell/appearance', 'no-blur switch'),
  e('qvu_pan_all_off', 'json-bool', 'canvas/pointer', 'canvas panning option'),
  e('qvu_pan_edges_redraw', 'json-bool', 'canvas/pointer', 'canvas panning option'),
  e('qvu_canvas_v3', 'text', 'canvas/layer', 'canvas feature switch, "0" at every start'),
  e('qvu.insertSizeK', 'json-text', 'canvas/actions', 'size class for inserted images'),
  e('qvu_tools', 'text', 'shell/settings', 'developer-tools switch'),
  e('qvu_clipboard', 'text-json', 'clipboard', 'page clipboard of copied nodes'),
  e('qvu_img_write', 'text', 'images/blobs', '"cache" turns image-blob writes off'),
  e('qvu.dataDir', 'text', 'storage/file', "data directory; always in the browser's own local storage"),
  e('qvu.downloadDir', 'json-text', 'images/save', 'default export directory'),
  e('qvu.silentSave', 'json-bool', 'images/save', 'save without dialog'),
  e('qvu.autoDownload', 'json-bool', 'images/save', 'save results automatically'),
  e('qvu_plugins', 'json-object', 'plugins/host', 'per-plugin state'),
  e('qvu_plugin_dev', 'json', 'plugins/loader', 'developer loading of local plugins'),
  e('qvu_plugin_dev_count', 'json-number', 'plugins/loader', 'number of local plugins found'),
  e('qvu_plugin_load_status', 'json-text', 'plugins/loader', 'load status of every plugin'),
  p('qvu_plugin_data_', 'text', 'plugins/library', "a plugin's data without a file store"),
  e('qvu_plugin_data_legacy', 'text', 'plugins/library', 'plugin data of older versions'),
  e('qvu_market_cache', 'json-array', 'plugins/market', 'last plugin-market list'),
  e('qvu_crash_log', 'json-array', 'runtime/crash', 'crash records'),
  e('qvu_diag_samples', 'json-array', 'runtime/crash', 'memory and size samples'),
  e('qvu_diag_breadcrumbs', 'json-array', 'runtime/crash', 'breadcrumbs'),
  e('qvu_backup_last_export_at', 'text', 'storage/backup', 'time of the last backup export, ms'),
  e('qvu_backup_remind_dismiss', 'text', 'storage/backup', 'day the backup reminder was dismissed'),
  e('qvu_local_migrated_v1', 'text', 'storage/runtime', 'one-time copy into the file store done'),
  e('qvu_safe_compress_v2', 'json-bool', 'storage/migrations', 'one-time conversion done'),
  e('qvu_inline2blob_v2', 'json-bool', 'storage/migrations', 'one-time conversion done'),
  e('qvu_purged_orig_v1', 'json-bool', 'storage/migrations', 'one-time conversion done'),
  e('qvu_retention_off_v1', 'json-bool', 'storage/migrations', 'one-time conversion done'),
  e('qvu_pinterest_client', 'removed', 'storage/migrations', 'removed at every start'),
  e('qvu_pinterest_token', 'removed', 'storage/migrations', 'removed at every start'),
  e('qvu_pinterest_lib', 'removed', 'storage/migrations', 'removed at every start'),
  e('__qvu_storage_health__', 'text', 'storage/migrations', 'write probe, removed at once'),
  e('__qvu_health__', 'text', 'storage/migrations', 'write probe, removed at once'),
] as const);

type Table = (typeof KEY_TABLE)[number];
/** A literal key of the table (prefix entries give their prefix). */
export type StorageKey = Table['key'];
export type ExactKey = Extract<Table, { match: 'exact' }>['key'];
export type KeyPrefix = Extract<Table, { match: 'prefix' }>['key'];

/** Keys by name for code that needs them, typed so a typo fails to compile. */
export function key<K extends ExactKey>(k: K): K {
  return k;
}

/** Builds a per-board or per-plugin key from one of the table's prefixes. */
export function keyFor(prefix: KeyPrefix, id: string): string {
  return prefix + id;
}

/** The table entry that governs a key: an exact entry, else the longest prefix. */
export function keyEntry(k: string): KeyEntry | null {
  let best: KeyEntry | null = null;
  for (const entry of KEY_TABLE as readonly KeyEntry[]) {
    if (entry.match === 'exact') {
      if (entry.key === k) return entry;
    } else if (
      k.startsWith(entry.key) &&
      k.length > entry.key.length &&
      (!best || entry.key.length > best.key.length)
    ) {
      best = entry;
    }
  }
  return best;
}

/** Key prefixes inside the object store (never in the key space). */
export const OBJECT_KEY_PREFIXES = Object.freeze({
  imageBlob: 'imgblob_',
  ref: 'ref_',
  output: 'out_',
  outputOriginal: 'out_orig_',
  log: 'log:',
} as const);
