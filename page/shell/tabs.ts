/**
 * The tab strip's rules over plain ids: which tabs survive a start, where a
 * switch puts its board, and which board takes over when a tab closes.
 */
import type { BoardLike } from '../storage/workspaceList';

export const UNTITLED = '未命名画布';

const live = (list: readonly BoardLike[]) => new Set(list.filter((b) => !b.deleted).map((b) => b.id));

/** Stored ids of open tabs, read from any value: only unique text ids. */
export function tabIdsOf(raw: unknown): string[] {
  let v = raw;
  if (typeof v === 'string') {
    try {
      v = JSON.parse(v);
    } catch {
      return [];
    }
  }
  if (!Array.isArray(v)) return [];
  return [...new Set(v.filter((x): x is string => typeof x === 'string' && x !== ''))];
}

/** At start: boards that exist and are not in the bin; with none left, the active board, else the first live one. */
export function startTabs(list: readonly BoardLike[], stored: readonly string[], activeId: string): string[] {
  const ok = live(list);
  const kept = stored.filter((id) => ok.has(id));
  if (kept.length) return kept;
  if (ok.has(activeId)) return [activeId];
  const first = list.find((b) => !b.deleted);
  return first ? [first.id] : [];
}

/** A switch to a board opens its tab at the end when it has none. */
export const withTab = (tabs: readonly string[], id: string): string[] =>
  tabs.includes(id) ? [...tabs] : [...tabs, id];

/**
 * The strip after closing `id`, and the board to show when the closed tab
 * was the one on screen: the tab left of it, else the first remaining one;
 * null when no tab is left (the library shows).
 */
export function closeTab(tabs: readonly string[], id: string): { tabs: string[]; next: string | null } {
  const at = tabs.indexOf(id);
  const rest = tabs.filter((t) => t !== id);
  if (!rest.length) return { tabs: rest, next: null };
  const next = at > 0 ? tabs[at - 1] : rest[0];
  return { tabs: rest, next };
}

/** The tabs to draw: ids whose board exists, with their names. */
export function tabsOf(list: readonly BoardLike[], tabs: readonly string[]): { id: string; name: string }[] {
  const byId = new Map(list.map((b) => [b.id, b] as const));
  return tabs.flatMap((id) => {
    const b = byId.get(id);
    return b && !b.deleted ? [{ id, name: (typeof b.name === 'string' && b.name.trim()) || UNTITLED }] : [];
  });
}

/** What a board's runs say on its tab; "idle" draws no dot. */
export type RunMark = 'idle' | 'running' | 'ok' | 'err';

export const RUN_DOT: Readonly<Record<RunMark, string>> = {
  idle: '',
  running: 'qvu-tab-dot',
  ok: 'qvu-tab-dot-ok',
  err: 'qvu-tab-dot-err',
};
const RUN_TITLE: Readonly<Record<RunMark, string>> = {
  idle: '',
  running: '（生成中）',
  ok: '（生成完成）',
  err: '（生成失败）',
};

export const tabTitle = (name: string, mark: RunMark): string => name + RUN_TITLE[mark];

/** The main view to start on: only the canvas is restored. */
export type MainView = 'home' | 'canvas' | 'plugins' | 'landing';
export const startView = (stored: unknown): MainView => (stored === 'canvas' ? 'canvas' : 'home');
