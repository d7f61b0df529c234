/**
 * The two dock columns as data: the panel catalogue, the stored state read
 * over the defaults, the repair that keeps it consistent with the panels
 * that exist, resizing and moving panels. Plain values in and out.
 */

export type DockSide = 'left' | 'right';

export interface DockColumn {
  open: boolean;
  w: number;
  list: string[];
  removed: string[];
  active: string;
}

export interface DockState {
  left: DockColumn;
  right: DockColumn;
}

export interface DockPanel {
  id: string;
  title: string;
  icon: string;
  pluginId: string;
  hint?: string;
  side?: DockSide;
}

export type PanelMap = Readonly<Record<string, DockPanel>>;

export const DOCK_KEY = 'qvu.dock.v1';
export const RAIL_W = 52;
export const MIN_W = 100;
export const KEEP_ONE_PANEL = '该栏至少保留一个面板';

const NOT_INSTALLED = (what: string) => `${what}插件未安装 · 设置 → 插件 → 市场安装`;

export const ALL: readonly DockPanel[] = Object.freeze([
  { id: 'groups', title: '节点组', icon: 'group', pluginId: 'grouplib', hint: NOT_INSTALLED('节点组') },
  { id: 'browser', title: '浏览器', icon: 'globe', pluginId: 'browser' },
  { id: 'styles', title: '风格库', icon: 'palette', pluginId: 'style-source' },
  { id: 'prompts', title: '提示词库', icon: 'book', pluginId: 'promptlib', hint: NOT_INSTALLED('提示词库') },
  { id: 'gallery', title: '图库', icon: 'ref', pluginId: 'gallery', hint: NOT_INSTALLED('图库') },
]);

export const DEFAULTS: DockState = Object.freeze({
  left: { open: true, w: 318, list: ['groups', 'browser', 'styles'], removed: [], active: 'browser' },
  right: { open: true, w: 330, list: ['prompts', 'gallery'], removed: [], active: 'gallery' },
}) as DockState;

export interface PluginInfo {
  id: string;
  enabled?: boolean;
  installed?: boolean;
}

export interface DeclaredPanel {
  id: string;
  pluginId: string;
  title?: string;
  icon?: string;
  side?: string;
}

/**
 * The panels that exist: with no plugin listed every catalogue panel;
 * otherwise only those whose plugin is installed and enabled, plus the
 * panels plugins declare that the catalogue does not hold.
 */
export function buildPanels(plugins: readonly PluginInfo[], declared: readonly DeclaredPanel[] = []): PanelMap {
  const usable = new Set(plugins.filter((p) => p.installed !== false && p.enabled !== false).map((p) => p.id));
  const all = plugins.length === 0;
  const out: Record<string, DockPanel> = {};
  for (const p of ALL) if (all || usable.has(p.pluginId)) out[p.id] = { ...p };
  const known = new Set(ALL.map((p) => p.pluginId));
  for (const d of declared) {
    if (!d || typeof d.id !== 'string' || typeof d.pluginId !== 'string' || known.has(d.pluginId)) continue;
    if (!all && !usable.has(d.pluginId)) continue;
    const id = `plugin:${d.pluginId}:${d.id}`;
    out[id] = {
      id,
      pluginId: d.pluginId,
      title: d.title || d.id,
      icon: d.icon || 'puzzle',
      side: d.side === 'left' ? 'left' : 'right',
    };
  }
  return out;
}

const ids = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

function column(raw: unknown, d: DockColumn): DockColumn {
  const c = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  const w = typeof c.w === 'number' && Number.isFinite(c.w) ? Math.max(MIN_W, Math.round(c.w)) : d.w;
  const list = ids(c.list).length ? ids(c.list) : [...d.list];
  const active =
    typeof c.active === 'string' && list.includes(c.active)
      ? c.active
      : list.includes(d.active)
        ? d.active
        : (list[0] ?? '');
  return { open: typeof c.open === 'boolean' ? c.open : true, w, list, removed: ids(c.removed), active };
}

/** The stored text over the defaults, field by field; unreadable text gives the defaults. */
export function loadDock(text: unknown, defaults: DockState = DEFAULTS): DockState {
  let raw: unknown = null;
  if (typeof text === 'string') {
    try {
      raw = JSON.parse(text);
    } catch {
      raw = null;
    }
  }
  const o = raw && typeof raw === 'object' && !Array.isArray(raw) ? (raw as Record<string, unknown>) : {};
  return { left: column(o.left, defaults.left), right: column(o.right, defaults.right) };
}

const sameCol = (a: DockColumn, b: DockColumn) =>
  a.open === b.open &&
  a.w === b.w &&
  a.active === b.active &&
  a.list.join('\n') === b.list.join('\n') &&
  a.removed.join('\n') === b.removed.join('\n');

const pickActive = (c: DockColumn, panels: PanelMap): string =>
  c.list.includes(c.active) ? c.active : (c.list.find((id) => panels[id]) ?? c.list[0] ?? '');

/** The state made consistent with the panels that exist; the same object when nothing changed. */
export function sanitize(state: DockState, panels: PanelMap, defaults: DockState = DEFAULTS): DockState {
  const next: DockState = { left: { ...state.left }, right: { ...state.right } };
  for (const side of ['left', 'right'] as const) {
    const other = side === 'left' ? 'right' : 'left';
    const c = next[side];
    const list = [...new Set(c.list)];
    for (const id of defaults[side].list)
      if (panels[id] && !list.includes(id) && !c.removed.includes(id) && !state[other].list.includes(id)) list.push(id);
    c.list = list;
    c.active = pickActive(c, panels);
  }
  for (const p of Object.values(panels)) {
    if (!p.id.startsWith('plugin:')) continue;
    if (next.left.list.includes(p.id) || next.right.list.includes(p.id)) continue;
    const c = next[p.side ?? 'right'];
    if (c.removed.includes(p.id)) continue;
    c.list = [...c.list, p.id];
    if (!c.active) c.active = p.id;
  }
  const dup = next.right.list.filter((id) => next.left.list.includes(id));
  if (dup.length) {
    next.right.list = next.right.list.filter((id) => !dup.includes(id));
    next.right.active = pickActive(next.right, panels);
  }
  return sameCol(next.left, state.left) && sameCol(next.right, state.right) ? state : next;
}

/** A column is drawn when open and listing at least one panel that exists. */
export const drawn = (c: DockColumn, panels: PanelMap): boolean => c.open && c.list.some((id) => panels[id]);

/** The room the docks take from the window: the rail and the left column, the right column. */
export function insetsOf(state: DockState, panels: PanelMap): { left: number; right: number } {
  return {
    left: RAIL_W + (drawn(state.left, panels) ? state.left.w : 0),
    right: drawn(state.right, panels) ? state.right.w : 0,
  };
}

/** The width during a resize: the left column grows to the right, the right one to the left. */
export const resizedWidth = (side: DockSide, startW: number, travel: number): number =>
  Math.max(MIN_W, Math.round(side === 'left' ? startW + travel : startW - travel));

/** The insertion index: how many buttons have their centre left of the pointer. */
export const dropIndex = (centres: readonly number[], x: number): number => centres.filter((c) => c < x).length;

/** Moves a panel to a column at an index; the only panel of a column cannot leave it. */
export function movePanel(
  state: DockState,
  id: string,
  to: DockSide,
  index: number,
  panels: PanelMap,
): { ok: true; state: DockState } | { ok: false; error: string } {
  const from: DockSide | null = state.left.list.includes(id) ? 'left' : state.right.list.includes(id) ? 'right' : null;
  if (!from) return { ok: false, error: '面板不存在' };
  if (from !== to && state[from].list.length <= 1) return { ok: false, error: KEEP_ONE_PANEL };
  const next: DockState = { left: { ...state.left }, right: { ...state.right } };
  const src = next[from];
  const at = src.list.indexOf(id);
  src.list = src.list.filter((x) => x !== id);
  const dst = next[to];
  const i = Math.max(0, Math.min(dst.list.length, from === to && index > at ? index - 1 : index));
  dst.list = [...dst.list.slice(0, i), id, ...dst.list.slice(i)];
  dst.active = id;
  if (from !== to) src.active = pickActive(src, panels);
  return { ok: true, state: next };
}

/**
 * Whether stored text must be written back: it does not read as a dock
 * state, or a field it holds reads differently. Missing fields are not
 * damage: they take the defaults without a write.
 */
export function needsRepair(text: unknown, state: DockState): boolean {
  if (typeof text !== 'string') return false;
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return true;
  }
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return true;
  for (const side of ['left', 'right'] as const) {
    const col = (raw as Record<string, unknown>)[side];
    if (col === undefined) continue;
    if (!col || typeof col !== 'object' || Array.isArray(col)) return true;
    for (const [k, v] of Object.entries(col))
      if (k in state[side] && JSON.stringify(v) !== JSON.stringify(state[side][k as keyof DockColumn])) return true;
  }
  return false;
}
