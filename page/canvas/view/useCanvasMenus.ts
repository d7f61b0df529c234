/**
 * The context menu, the connect menu (a connection dropped on empty canvas)
 * and the shortcut help, and closing whichever transient thing is open.
 */
import { useCallback, useRef, useState, type Dispatch, type MutableRefObject, type SetStateAction } from 'react';
import { nodeMapOf } from '../../document/graphIndex';
import type { CanvasFacade } from '../../document/facade';
import type { CanvasGroup, CanvasNode } from '../../document/model';
import { storageSession } from '../../storage/session';
import { canvasActions } from '../actions';
import { pick, type ConnectMenu } from '../connectMenu';
import { contextMenuItems } from '../contextMenu';
import type { Point } from '../geometry';
import type { HistoryCommands } from '../historyCommands';
import type { CanvasTool } from '../pointer';

export interface ContextAt {
  client: Point;
  world: Point;
  nodeId: string | null;
}

const DEV_TOOLS_VALUE = 'quellbar';
export function devToolsOn(): boolean {
  try {
    return storageSession().keys.rawGet('qvu_tools', null) === DEV_TOOLS_VALUE;
  } catch {
    return false;
  }
}

export function useCanvasMenus(
  toolRef: MutableRefObject<CanvasTool>,
  setTool: Dispatch<SetStateAction<CanvasTool>>,
  facade: CanvasFacade,
  history: HistoryCommands,
  select: (ids: readonly string[]) => void,
  setTitleEditId: Dispatch<SetStateAction<string | null>>,
  nodeMap: ReadonlyMap<string, CanvasNode>,
  sel: readonly string[],
  groups: readonly CanvasGroup[],
) {
  const [ctxMenu, setCtxMenu] = useState<ContextAt | null>(null);
  const [connMenu, setConnMenu] = useState<ConnectMenu | null>(null);
  const [helpOpen, setHelpOpen] = useState(false);
  const open = useRef({ ctxMenu, connMenu, helpOpen });
  open.current = { ctxMenu, connMenu, helpOpen };

  const closeTransient = useCallback((): boolean => {
    const o = open.current;
    const actions = canvasActions();
    if (o.connMenu) {
      setConnMenu(null);
      return true;
    }
    if (o.ctxMenu) {
      setCtxMenu(null);
      return true;
    }
    if (actions.closeMoreMenu()) return true;
    if (actions.closeSettings()) return true;
    if (o.helpOpen) {
      setHelpOpen(false);
      return true;
    }
    if (toolRef.current === 'pan') {
      setTool('select');
      return true;
    }
    return false;
  }, [setTool, toolRef]);

  const pickConnect = useCallback(
    (kind: string) => {
      const menu = connMenu;
      setConnMenu(null);
      if (!menu) return;
      pick(menu, kind, {
        graph: () => facade.snapshot(),
        pushHistory: () => history.pushHistory(),
        commit: (nodes, edges) => {
          facade.replace(nodes, edges, undefined, { reason: 'connect-menu' });
        },
        select: (ids) => select(ids),
      });
    },
    [connMenu, facade, history, select],
  );

  const ctxItems = ctxMenu
    ? contextMenuItems({
        world: ctxMenu.world,
        node: ctxMenu.nodeId ? (nodeMap.get(ctxMenu.nodeId) ?? null) : null,
        selection: sel,
        groups,
        devTools: devToolsOn(),
        actions: canvasActions(),
        rename: (id) => {
          select([id]);
          setTitleEditId(id);
        },
        restoreOriginal: (id) => {
          const n = nodeMapOf(facade.snapshot().nodes).get(id);
          if (!n || typeof n.data.orig !== 'string' || !n.data.orig) return;
          history.pushHistory();
          history.updateNode(id, { data: n.data.orig, url: '', orig: '' });
        },
      })
    : null;

  return {
    ctxMenu,
    setCtxMenu,
    connMenu,
    setConnMenu,
    helpOpen,
    setHelpOpen,
    closeTransient,
    pickConnect,
    ctxItems,
  };
}
