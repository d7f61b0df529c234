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
import { createShellNav, type ShellNav } from './nav';
import { createThemeControl, type ThemeControl } from './themeMode';

export interface ShellPage {
  nav: ShellNav;
  theme: ThemeControl;
  workspace: WorkspaceState;
}

const toast = (type: 'ok' | 'err' | 'info', text: string) =>
  window.dispatchEvent(new CustomEvent('qvu:toast', { detail: { type, text } }));

export function createShellPage(workspace: WorkspaceState, applied?: (dark: boolean) => void): ShellPage {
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
    if (!v.loaded) return;
    nav.start();
    nav.noteActive(v.activeId);
  };
  follow(workspace.view());
  workspace.subscribe(follow);
  const theme = createThemeControl({
    read: () => keys().rawGet(THEME_KEY, null),
    write: (mode: ThemeMode) => keys().rawSet(THEME_KEY, mode),
    applied,
  });
  return { nav, theme, workspace };
}
