/**
 * Start-up of the workbench: its ports, the text flow and drops, and its
 * actions plugged into the canvas's action record.
 */
import { injectCanvasActions } from '../actions';
import { canvasHistory } from '../active';
import { openPromptExpand } from '../editor/expand';
import { openNodePalette } from '../nodePalette';
import { renameNode } from '../renameNode';
import { clipboardActions, startClipboard } from './clipboardPage';
import { plugWorkbench, startWorkbench, workbenchActions } from './page';
import { boardPorts, groupStorePort, imagesPort, pageBoardIo, type BoardIo } from './wiring';

export function startPageWorkbench(io: BoardIo = pageBoardIo): () => void {
  plugWorkbench({ ...boardPorts(io), images: imagesPort, groupStore: groupStorePort() });
  const stop = startWorkbench({ history: canvasHistory });
  const unplug = injectCanvasActions({
    ...workbenchActions(),
    ...clipboardActions(),
    expandEdit: (id) => openPromptExpand(id),
    renameNode: (id) => renameNode(id),
    openPalette: (id) => openNodePalette(id),
  });
  const stopClip = startClipboard();
  return () => {
    stopClip();
    unplug();
    stop();
  };
}
