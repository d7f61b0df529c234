/**
 * The frame around the canvas: the rail, the main view, and in the canvas
 * view the tabs, the top bar and the docks. The canvas stays mounted under
 * the other views (hidden and inert) so its boards keep their views.
 */
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { CanvasView } from '../canvas/CanvasView';
import { canvasActions } from '../canvas/actions';
import { QVUCanvasView } from '../canvas/active';
import { ShortcutHelp } from '../canvas/overlays';
import { readBindings } from '../canvas/view/useCanvasHotkeys';
import { key } from '../lib/keys';
import { QVUDesktop } from '../platform/desktop';
import { storageSession } from '../storage/session';
import { CanvasTopBar } from './CanvasTopBar';
import { DockArea } from './DockArea';
import { LibraryView } from './LibraryView';
import { NavRail } from './NavRail';
import { LandingView, PluginsView } from './PlaceViews';
import { ProductNav } from './ProductNav';
import { startPrivateTools } from './settings/devTools';
import { SettingsModal } from './settings/SettingsModal';
import { createLibraryActions } from './libraryActions';
import type { ShellPage } from './shellPage';
import { tabsOf, type MainView } from './tabs';
import { TopActions, type BoardMenuItem } from './TopActions';
import { useCounts } from './useCanvasStatus';
import { WorkspaceTabs } from './WorkspaceTabs';

const CATS_KEY = key('qvu_home_cats');

function readCats(): string[] {
  try {
    const v = storageSession().keys.get<unknown>(CATS_KEY, []);
    return Array.isArray(v) ? v.filter((c): c is string => typeof c === 'string' && c !== '') : [];
  } catch {
    return [];
  }
}

export function Shell({ page, version }: { page: ShellPage; version: string }) {
  const { nav, theme, workspace } = page;
  const state = useSyncExternalStore(nav.subscribe, nav.state);
  const ws = useSyncExternalStore(workspace.subscribe, workspace.view);
  const dark = useSyncExternalStore(theme.subscribe, theme.dark);
  const { nodes } = useCounts();
  const [help, setHelp] = useState(false);
  const [settings, setSettings] = useState<string | null>(null);
  const [cats, setCats] = useState(readCats);
  const stage = useRef<HTMLDivElement>(null);
  const boards = useMemo(() => ws.list?.workspaces ?? [], [ws.list]);
  const boardsRef = useRef(boards);
  boardsRef.current = boards;
  const actions = useMemo(() => createLibraryActions(nav, () => boardsRef.current), [nav]);
  const view = state.view;
  const onCanvas = view === 'canvas';
  const active = boards.find((b) => b.id === ws.activeId);

  useLayoutEffect(() => {
    stage.current?.toggleAttribute('inert', !onCanvas);
    document.documentElement.dataset.qvuView = view;
  }, [onCanvas, view]);
  useEffect(() => startPrivateTools(), []);
  // The canvas's framing waits for this: docks, tabs and top bar have their sizes now.
  useLayoutEffect(() => {
    const root = document.documentElement;
    root.dataset.qvuShell = 'ready';
    return () => {
      delete root.dataset.qvuShell;
    };
  }, []);

  const setView = useCallback(
    (v: MainView) => {
      nav.setView(v);
      // The board on screen always has its tab, also after its last tab was closed.
      if (v === 'canvas') nav.noteActive(workspace.view().activeId);
    },
    [nav, workspace],
  );
  const open = useCallback((id: string) => void nav.open(id), [nav]);
  const newBoard = useCallback(async () => {
    const id = await actions.create('');
    if (id) await nav.open(id);
  }, [actions, nav]);
  const rename = useCallback((name: string) => void actions.rename(ws.activeId, name), [actions, ws.activeId]);
  const addCategory = useCallback((name: string) => {
    setCats((c) => {
      const next = c.includes(name) ? c : [...c, name];
      storageSession().keys.set(CATS_KEY, next);
      return next;
    });
  }, []);

  const menu: BoardMenuItem[] = [
    { label: '新建画布', run: () => void newBoard() },
    { label: '保存画布', run: () => void canvasActions().save() },
    { label: '适配视图', run: () => QVUCanvasView.isMounted() && QVUCanvasView.doFit() },
    { label: '导出画布', run: () => void canvasActions().exportCanvas() },
    { label: '画布库', run: () => setView('home') },
  ];
  const productNav = (
    <ProductNav
      view={view}
      dark={dark}
      onView={setView}
      onHotkeys={() => setHelp(true)}
      onTheme={() => theme.toggle()}
      onSettings={() => setSettings('general')}
    />
  );
  const cls = ['qvu-overlay', `qvu-view-${view}`, nodes > 0 ? 'has-minimap' : ''].join(' ').trim();
  return (
    <div className={cls} data-testid="qvu-main">
      <NavRail
        view={view}
        dark={dark}
        version={version}
        onView={setView}
        onHotkeys={() => setHelp(true)}
        onTheme={() => theme.toggle()}
        onSettings={() => setSettings('general')}
      />
      <div className="qvu-stage" ref={stage} aria-hidden={!onCanvas}>
        <CanvasView />
        <div className="qvu-chrome">
          <WorkspaceTabs
            tabs={tabsOf(boards, state.tabs)}
            activeId={ws.activeId}
            onOpen={open}
            onClose={(id) => void nav.close(id)}
            onNew={() => void newBoard()}
            actions={
              <TopActions
                dark={dark}
                onTheme={() => theme.toggle()}
                onSettings={() => setSettings('gen')}
                items={menu}
              />
            }
          />
          <CanvasTopBar name={active?.name ?? ''} onRename={rename} />
        </div>
        <DockArea shown={onCanvas} />
        <small className="qvu-build-tag">
          {QVUDesktop.isDesktopShell() ? '桌面端' : '网页端'} · {version}
        </small>
      </div>
      {view === 'home' ? (
        <LibraryView
          boards={boards}
          activeId={ws.activeId}
          actions={actions}
          extraCategories={cats}
          onAddCategory={addCategory}
          onOpen={open}
          nav={productNav}
        />
      ) : null}
      {view === 'landing' ? (
        <LandingView nav={productNav} onLibrary={() => setView('home')} onNew={() => void newBoard()} />
      ) : null}
      {view === 'plugins' ? <PluginsView /> : null}
      {settings !== null ? (
        <SettingsModal initialTab={settings} theme={theme} version={version} onClose={() => setSettings(null)} />
      ) : null}
      {help ? <ShortcutHelp bindings={readBindings()} onClose={() => setHelp(false)} /> : null}
    </div>
  );
}
