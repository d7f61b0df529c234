/** What sits over the canvas: the bottom toolbar, the open menu and the shortcut help. */
import type { Dispatch, ReactElement, SetStateAction } from 'react';
import { canvasActions } from '../actions';
import { BottomToolbar, ConnectMenuView, ContextMenuView, ShortcutHelp } from '../overlays';
import type { CanvasTool } from '../pointer';
import type { useCanvasMenus } from './useCanvasMenus';
import { readBindings } from './useCanvasHotkeys';

interface CanvasOverlaysProps {
  tool: CanvasTool;
  setTool: Dispatch<SetStateAction<CanvasTool>>;
  add: (kind: string) => void;
  zoom: (dir: 'in' | 'out') => void;
  fit: () => void;
  menus: ReturnType<typeof useCanvasMenus>;
}

export function CanvasOverlays({ tool, setTool, add, zoom, fit, menus }: CanvasOverlaysProps): ReactElement {
  const { ctxMenu, setCtxMenu, connMenu, setConnMenu, helpOpen, setHelpOpen, pickConnect, ctxItems } = menus;
  return (
    <>
      <BottomToolbar
        tool={tool}
        setTool={setTool}
        add={add}
        addPlugin={(kind) => {
          canvasActions().addPluginNode(kind);
        }}
        zoom={zoom}
        fit={fit}
      />
      {ctxMenu && ctxItems ? (
        <ContextMenuView at={ctxMenu.client} items={ctxItems} onClose={() => setCtxMenu(null)} />
      ) : null}
      {connMenu ? <ConnectMenuView menu={connMenu} onPick={pickConnect} onClose={() => setConnMenu(null)} /> : null}
      {helpOpen ? <ShortcutHelp bindings={readBindings()} onClose={() => setHelpOpen(false)} /> : null}
    </>
  );
}
