/**
 * The shell's state over the page: navigation and tabs over the board list
 * and the board save, and the theme over the key space. Created once the
 * storage is open.
 */
import { QVUCanvasSave } from '../canvas/savePage';
import { key } from '../lib/keys';
import type { WorkspaceState } from '../runtime/bootBoards';
import { THEME_KEY, type ThemeMode } from '../runtime/theme';
import { storageSession } from '../storage/session';
import { apply } from './appearance';
import { createShellNav, type ShellNav } from './nav';
import { createThemeControl, type ThemeControl } from './themeMode';

export interface ShellPage {
  nav: ShellNav;
  theme: ThemeControl;
  workspace: WorkspaceState;
}

const toast = (type: 'ok' | 'err' | 'info', text: string) =>
  window.dispatchEvent(new CustomEvent('qvu:toast', { detail: { type, text } }));

export function createShellPage(workspace: WorkspaceState): ShellPage {
  const keys = () => storageSession().keys;
  const nav = createShellNav({
    readView: () => keys().rawGet(key('qvu_shell_view'), null),
    writeView: (v) => keys().rawSet(key('qvu_shell_view'), v),
    readTabs: () => keys().get(key('qvu_tabs_open'), null),
    writeTabs: (ids) => keys().set(key('qvu_tabs_open'), ids),
    boards: () => workspace.view().list?.workspaces ?? [],
    activeId: () => workspace.view().activeId,
    async switchBoard(id) {
      const r = await QVUCanvasSave.switchBoard(id, { fromHome: true });
      // Once the board is on screen a failed save is the save's own notice, not a failed switch.
      return workspace.view().activeId === id ? { ok: true } : r;
    },
    closeBoard: (id, opts) => QVUCanvasSave.closeBoard(id, opts),
    toast,
  });
  const follow = (v: ReturnType<WorkspaceState['view']>) => {
    // Never over the placeholder shown while the list loads: its one board is not the user's list.
    if (!v.loaded || !v.fromStorage) return;
    nav.start();
    nav.noteActive(v.activeId);
  };
  follow(workspace.view());
  workspace.subscribe(follow);
  // The appearance lives in the settings record; it is applied for the theme in force after every switch.
  const appearance = (dark: boolean) => apply(keys().get(key('qvu_web_cfg'), null), dark);
  const theme = createThemeControl({
    read: () => keys().rawGet(THEME_KEY, null),
    write: (mode: ThemeMode) => keys().rawSet(THEME_KEY, mode),
    applied: appearance,
  });
  appearance(theme.dark());
  return { nav, theme, workspace };
}
