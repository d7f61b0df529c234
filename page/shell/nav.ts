/**
 * The shell's navigation state: the main view and the open tabs, kept in the
 * page's key space, and the tab rules applied to the boards the page holds.
 * Board switching, saving and closing are injected.
 */
import type { BoardLike } from '../storage/workspaceList';
import { closeTab, startTabs, startView, tabIdsOf, withTab, type MainView } from './tabs';

export const VIEW_KEY = 'qvu_shell_view';
export const TABS_KEY = 'qvu_tabs_open';

type Answer = { ok: boolean; error?: string; cancelled?: boolean };

export interface ShellNavDeps {
  readView(): unknown;
  writeView(v: MainView): void;
  readTabs(): unknown;
  writeTabs(ids: string[]): void;
  boards(): readonly BoardLike[];
  activeId(): string;
  switchBoard(id: string): Promise<Answer>;
  /** Asks and saves first when the board has unsaved changes; `next` is shown when `id` is on screen (null: none). */
  closeBoard(id: string, opts: { next?: string | null }): Promise<Answer>;
  toast(type: 'ok' | 'err' | 'info', text: string): void;
}

export interface ShellNavState {
  view: MainView;
  tabs: readonly string[];
  started: boolean;
}

export function createShellNav(d: ShellNavDeps) {
  let state: ShellNavState = { view: startView(d.readView()), tabs: [], started: false };
  const listeners = new Set<() => void>();
  const set = (patch: Partial<ShellNavState>) => {
    state = { ...state, ...patch };
    if (patch.tabs) d.writeTabs([...patch.tabs]);
    if (patch.view) d.writeView(patch.view);
    for (const fn of [...listeners]) fn();
  };
  const fail = (r: Answer) => {
    if (!r.ok && !r.cancelled && r.error) d.toast('err', r.error);
  };

  return {
    state: () => state,
    subscribe(fn: () => void) {
      listeners.add(fn);
      return () => {
        listeners.delete(fn);
      };
    },
    /** Once the boards are read from storage: the stored tabs that still name a live board. */
    start() {
      if (state.started) return;
      const active = d.activeId();
      const tabs = startTabs(d.boards(), tabIdsOf(d.readTabs()), active);
      // The board the boot put on screen has its tab too. A start writes nothing: the next one filters the same way.
      state = {
        ...state,
        started: true,
        tabs: d.boards().some((b) => b.id === active && !b.deleted) ? withTab(tabs, active) : tabs,
      };
      for (const fn of [...listeners]) fn();
    },
    setView(view: MainView) {
      if (view !== state.view) set({ view });
    },
    /** Any switch of the active board (tab, library, another window's sync) gives it a tab. */
    noteActive(id: string) {
      if (state.started && id && !state.tabs.includes(id) && d.boards().some((b) => b.id === id && !b.deleted))
        set({ tabs: withTab(state.tabs, id) });
    },
    /** Shows a board on the canvas, with its tab. */
    async open(id: string): Promise<Answer> {
      const had = state.tabs.includes(id);
      set({ tabs: withTab(state.tabs, id), view: 'canvas' });
      const r = id === d.activeId() ? { ok: true } : await d.switchBoard(id);
      fail(r);
      // A board that could not be opened gets no tab of its own.
      if (!r.ok && !had && d.activeId() !== id) set({ tabs: state.tabs.filter((t) => t !== id) });
      return r;
    },
    /** Closes a tab; it stays when the question is cancelled or the save before closing fails. */
    async close(id: string): Promise<Answer> {
      const { tabs, next } = closeTab(state.tabs, id);
      const onScreen = id === d.activeId();
      const r = await d.closeBoard(id, onScreen ? { next } : {});
      fail(r);
      if (!r.ok) return r;
      set({ tabs: state.tabs.filter((t) => tabs.includes(t)) });
      if (onScreen && next === null && state.view === 'canvas') set({ view: 'home' });
      return r;
    },
    /** A board left the live list (to the bin, or purged): its tab goes without a question. */
    async forget(id: string): Promise<void> {
      const { tabs, next } = closeTab(state.tabs, id);
      if (state.tabs.includes(id)) set({ tabs });
      if (id !== d.activeId()) return;
      // The canvas never keeps a board from the bin: the next tab, else the first live board, takes its place.
      const other = next ?? d.boards().find((b) => b.id !== id && !b.deleted)?.id;
      if (!other) return;
      set({ tabs: withTab(state.tabs, other) });
      fail(await d.switchBoard(other));
    },
  };
}

export type ShellNav = ReturnType<typeof createShellNav>;
