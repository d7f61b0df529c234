/** What the canvas's keys do, and the bindings that map keys to them. */
import { useCallback, useRef, type Dispatch, type MutableRefObject, type SetStateAction } from 'react';
import { nodeMapOf } from '../../document/graphIndex';
import type { CanvasState } from '../../document/store';
import { storageSession } from '../../storage/session';
import { canvasActions } from '../actions';
import { RESET_VIEW } from '../geometry';
import type { HistoryCommands } from '../historyCommands';
import { hotkeyBindings, type HotkeyBindings, type HotkeyHandlers } from '../hotkeys';
import type { CanvasTool } from '../pointer';
import type { useFraming } from './useFraming';
import type { useSelection } from './useSelection';
import type { useViewport } from './useViewport';

/** The bindings in force, read at the moment of use so a settings change applies at once. */
export function readBindings(): HotkeyBindings {
  try {
    const cfg = storageSession().keys.get<{ canvas?: { hotkeys?: unknown } } | null>('qvu_web_cfg', null);
    return hotkeyBindings(cfg?.canvas?.hotkeys);
  } catch {
    return hotkeyBindings(null);
  }
}

/** The key handlers, read through a ref so that the pointer wiring is not attached again when they change. */
export function useCanvasHotkeys(
  viewport: ReturnType<typeof useViewport>,
  selection: ReturnType<typeof useSelection>,
  framing: ReturnType<typeof useFraming>,
  graphRef: MutableRefObject<CanvasState>,
  history: HistoryCommands,
  setHelpOpen: Dispatch<SetStateAction<boolean>>,
  setTool: Dispatch<SetStateAction<CanvasTool>>,
  setTitleEditId: Dispatch<SetStateAction<string | null>>,
) {
  const { cancelAnim, commitViewport } = viewport;
  const { selRef, selEdgeRef, select } = selection;
  const { fitSelection, doFit, zoomBy } = framing;

  const hotkeys = useCallback((): HotkeyHandlers => {
    const actions = canvasActions();
    const ids = selRef.current;
    const single = ids.length === 1 ? ids[0] : null;
    const dock = (side: 'left' | 'right') => () => {
      window.dispatchEvent(new CustomEvent('qvu:dock-toggle', { detail: { side } }));
    };
    return {
      selectAll: () => select(graphRef.current.nodes.map((n) => n.id)),
      save: () => {
        actions.save();
      },
      exportCanvas: () => {
        actions.exportCanvas();
      },
      help: () => setHelpOpen(true),
      toggleLibrary: dock('right'),
      toggleLeftDock: dock('left'),
      fitSelection: () => fitSelection(),
      refine: () => {
        actions.refineSelection(ids);
      },
      fitView: () => doFit(),
      toggleEnabled: () => {
        actions.toggleEnabled(ids);
      },
      resetView: () => {
        cancelAnim();
        commitViewport({ ...RESET_VIEW });
      },
      zoomIn: () => zoomBy('in'),
      zoomOut: () => zoomBy('out'),
      toolPan: () => setTool('pan'),
      toolSelect: () => setTool('select'),
      group: () => {
        actions.makeGroup(ids);
      },
      ungroup: () => {
        const gr = graphRef.current.groups.find((x) => x.memberIds.some((id) => ids.includes(id)));
        if (gr) actions.ungroup(gr.id);
      },
      undo: () => {
        history.undo();
      },
      redo: () => {
        history.redo();
      },
      cut: () => {
        if (String(window.getSelection?.() ?? '') !== '') return 'keep-default';
        return actions.cut(ids) ? true : 'keep-default';
      },
      pasteGroup: () => {
        actions.pasteGroup();
      },
      paste: () => {
        actions.paste();
        return 'keep-default';
      },
      duplicate: () => {
        actions.duplicateNodes(ids);
      },
      delete: () => {
        if (selEdgeRef.current) {
          actions.deleteEdge(selEdgeRef.current);
          return true;
        }
        if (!ids.length) return false;
        actions.deleteNodes(ids);
        return true;
      },
      expandEdit: () => {
        const n = single ? nodeMapOf(graphRef.current.nodes).get(single) : null;
        if (!n || n.type !== 'prompt') return false;
        actions.expandEdit(n.id);
        return true;
      },
      rename: () => {
        if (!single) return false;
        setTitleEditId(single);
        return true;
      },
    };
  }, [
    selRef,
    select,
    graphRef,
    setHelpOpen,
    fitSelection,
    doFit,
    cancelAnim,
    commitViewport,
    zoomBy,
    setTool,
    history,
    selEdgeRef,
    setTitleEditId,
  ]);
  const hotkeysRef = useRef(hotkeys);
  hotkeysRef.current = hotkeys;
  return hotkeysRef;
}
