/**
 * Canvas hotkeys: the default bindings, how a binding text matches a key
 * event, and the order in which actions are tried.
 */

export const HOTKEY_DEFAULTS = Object.freeze({
  cancel: 'Escape',
  selectAll: 'Ctrl+A',
  save: 'Ctrl+S',
  exportCanvas: 'Ctrl+Shift+S',
  help: '?',
  toggleLibrary: 'N',
  toggleLeftDock: 'T',
  fitView: 'Shift+F',
  fitSelection: 'F',
  toggleEnabled: 'M',
  refine: 'Shift+M',
  resetView: 'Home',
  zoomIn: '+',
  zoomOut: '-',
  pan: 'Space',
  detach: 'Alt',
  group: 'Ctrl+G',
  ungroup: 'Ctrl+Shift+G',
  undo: 'Ctrl+Z',
  redo: 'Ctrl+Y',
  copy: 'Ctrl+C',
  cut: 'Ctrl+X',
  paste: 'Ctrl+V',
  pasteGroup: 'Ctrl+Shift+V',
  duplicate: 'Ctrl+D',
  delete: 'Delete',
  rename: 'F2',
  toolSelect: 'V',
  toolPan: 'H',
  expandEdit: 'Ctrl+E',
});

export type HotkeyAction = keyof typeof HOTKEY_DEFAULTS;
export type HotkeyBindings = Readonly<Record<HotkeyAction, string>>;

/** The order actions are tried in; the first that matches and acts wins. */
export const HOTKEY_ORDER: readonly HotkeyAction[] = Object.freeze([
  'cancel',
  'selectAll',
  'save',
  'exportCanvas',
  'help',
  'toggleLibrary',
  'toggleLeftDock',
  'fitSelection',
  'refine',
  'fitView',
  'toggleEnabled',
  'resetView',
  'zoomIn',
  'zoomOut',
  'pan',
  'toolPan',
  'toolSelect',
  'detach',
  'group',
  'ungroup',
  'undo',
  'redo',
  'cut',
  'pasteGroup',
  'paste',
  'duplicate',
  'delete',
  'expandEdit',
  'rename',
] as const);

/** Actions tried only when the key is not the copy binding (the copy event handles that one). */
export const AFTER_COPY_CHECK: ReadonlySet<HotkeyAction> = new Set([
  'cut',
  'pasteGroup',
  'paste',
  'duplicate',
  'delete',
  'expandEdit',
  'rename',
]);

export interface KeyLike {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

interface Parsed {
  key: string;
  ctrl: boolean;
  meta: boolean;
  alt: boolean;
  shift: boolean;
}

const MODIFIER_KEYS: Readonly<Record<string, keyof Omit<Parsed, 'key'>>> = {
  alt: 'alt',
  shift: 'shift',
  control: 'ctrl',
  ctrl: 'ctrl',
  meta: 'meta',
};
const parsedCache = new Map<string, Parsed | null>();

function parse(binding: string): Parsed | null {
  let p = parsedCache.get(binding);
  if (p !== undefined) return p;
  const b = binding.trim().toLowerCase();
  p = null;
  if (b) {
    // A trailing "+" names the plus key itself ("+", "Ctrl++").
    const plus = b.endsWith('+');
    const parts = (plus ? b.slice(0, -1) : b)
      .split('+')
      .map((s) => s.trim())
      .filter(Boolean);
    const key = plus ? '+' : (parts.pop() ?? '');
    if (key)
      p = {
        key,
        ctrl: parts.includes('ctrl'),
        meta: parts.includes('meta') || parts.includes('cmd'),
        alt: parts.includes('alt'),
        shift: parts.includes('shift'),
      };
  }
  parsedCache.set(binding, p);
  return p;
}

function keyIs(e: KeyLike, key: string): boolean {
  const k = (e.key || '').toLowerCase();
  if (key === 'space') return k === 'space' || e.key === ' ' || e.code === 'Space';
  if (key === 'ctrl') return k === 'control';
  return k === key;
}

/** Whether a key event matches a binding text ("Ctrl+Shift+S", "?", "+"). An empty binding matches nothing. */
export function hotkeyMatches(e: KeyLike, binding: string | null | undefined): boolean {
  if (typeof binding !== 'string') return false;
  const b = parse(binding);
  if (!b || !keyIs(e, b.key)) return false;
  // A binding that is itself a modifier ("Alt") is held with that modifier down.
  const self = MODIFIER_KEYS[b.key];
  if (b.meta && !e.metaKey) return false;
  if (b.ctrl) {
    if (!e.ctrlKey && !e.metaKey) return false;
  } else if (!b.meta && self !== 'ctrl' && self !== 'meta' && (e.ctrlKey || e.metaKey)) {
    return false;
  }
  if (self !== 'alt' && e.altKey !== b.alt) return false;
  // "?" and "+" need Shift on many layouts: Shift is not asked of single printable non-letters.
  const shiftFree = self === 'shift' || (b.key.length === 1 && b.key.toLowerCase() === b.key.toUpperCase());
  if (!shiftFree && e.shiftKey !== b.shift) return false;
  return true;
}

/** Whether a key release is the release of a held binding (modifiers are not asked). */
export function hotkeyReleased(e: KeyLike, binding: string | null | undefined): boolean {
  if (typeof binding !== 'string') return false;
  const b = parse(binding);
  return !!b && keyIs(e, b.key);
}

/** The bindings in force: the defaults overridden per action by the configuration (an empty text disables). */
export function hotkeyBindings(overrides: unknown): HotkeyBindings {
  const out: Record<string, string> = { ...HOTKEY_DEFAULTS };
  if (overrides && typeof overrides === 'object') {
    for (const k of Object.keys(HOTKEY_DEFAULTS)) {
      const v = (overrides as Record<string, unknown>)[k];
      if (typeof v === 'string') out[k] = v;
    }
  }
  return out as HotkeyBindings;
}

/**
 * What a handler answers: false lets later actions be tried; "keep-default"
 * acts but leaves the browser's default alone; anything else acts and
 * suppresses the default.
 */
export type HotkeyOutcome = boolean | void | 'keep-default';
export type HotkeyHandlers = Partial<Record<HotkeyAction, (e: KeyLike) => HotkeyOutcome>>;

/** Second bindings users of every editor expect; each holds only while no action is bound to its keys. */
const ALSO_BOUND: Partial<Record<HotkeyAction, string>> = { redo: 'Ctrl+Shift+Z' };

const sameBinding = (a: string, b: string) =>
  a.replace(/\s+/g, '').toLowerCase() === b.replace(/\s+/g, '').toLowerCase();

function alsoMatches(e: KeyLike, action: HotkeyAction, bindings: HotkeyBindings): boolean {
  const extra = ALSO_BOUND[action];
  if (!extra || !hotkeyMatches(e, extra)) return false;
  return !Object.values(bindings).some((b) => typeof b === 'string' && sameBinding(b, extra));
}

/** Whether the page runs on macOS, where menus name ⌘ instead of Ctrl. */
export function isMacPlatform(): boolean {
  const nav = (globalThis as { navigator?: { platform?: string; userAgentData?: { platform?: string } } }).navigator;
  const p = nav?.userAgentData?.platform || nav?.platform || '';
  return /mac/i.test(p);
}

/** A binding as menus show it: "Ctrl+Shift+Z" here, "⌘⇧Z" on macOS. */
export function bindingLabel(binding: string, mac = isMacPlatform()): string {
  if (!mac) return binding;
  const sym: Record<string, string> = { ctrl: '⌘', cmd: '⌘', meta: '⌘', shift: '⇧', alt: '⌥' };
  return binding
    .split(/\+(?!$)/)
    .map((part) => sym[part.trim().toLowerCase()] ?? part.trim())
    .join('');
}

/** Tries the actions in order; answers the one that acted, or null. */
export function dispatchHotkey(
  e: KeyLike & { preventDefault?(): void },
  bindings: HotkeyBindings,
  handlers: HotkeyHandlers,
): HotkeyAction | null {
  const isCopy = hotkeyMatches(e, bindings.copy);
  for (const action of HOTKEY_ORDER) {
    if (isCopy && AFTER_COPY_CHECK.has(action)) continue;
    const fn = handlers[action];
    if (!fn || !(hotkeyMatches(e, bindings[action]) || alsoMatches(e, action, bindings))) continue;
    const out = fn(e);
    if (out === false) continue;
    if (out !== 'keep-default') e.preventDefault?.();
    return action;
  }
  return null;
}
