/**
 * Start-up of the workbench: its ports, the text flow and drops, and its
 * actions plugged into the canvas's action record.
 */
import { injectCanvasActions } from '../actions';
import { canvasFacade, canvasHistory } from '../active';
import { openPromptExpand } from '../editor/expand';
import { openNodePalette } from '../nodePalette';
import { renameNode } from '../renameNode';
import { clipboardActions, copyImageWithNotice, startClipboard } from './clipboardPage';
import { plugWorkbench, startWorkbench, workbenchActions, workbenchContext } from './page';
import { boardPorts, groupStorePort, imagesPort, pageBoardIo, type BoardIo } from './wiring';
import { chooseRefPicture, downloadPictures, plugPictureImport } from '../bodies/pictures';
import { resultUrlsOf } from './commands';
import { plugPreviewCopy } from '../preview/ImagePreview';
import { openNodePreview } from '../preview/open';

export function startPageWorkbench(io: BoardIo = pageBoardIo): () => void {
  plugWorkbench({ ...boardPorts(io), images: imagesPort, groupStore: groupStorePort() });
  const stop = startWorkbench({ history: canvasHistory });
  plugPictureImport(() => workbenchContext().admission ?? null);
  plugPreviewCopy(copyImageWithNotice);
  const unplug = injectCanvasActions({
    ...workbenchActions(),
    ...clipboardActions(),
    openImagePreview: (id, at) => openNodePreview(id, at),
    expandEdit: (id) => openPromptExpand(id),
    renameNode: (id) => renameNode(id),
    openPalette: (id) => openNodePalette(id),
    replaceRef: (id) => chooseRefPicture(id),
    downloadOut: (id) => {
      const g = canvasFacade().snapshot();
      return downloadPictures(resultUrlsOf(id, g.nodes, g.edges));
    },
  });
  const stopClip = startClipboard();
  return () => {
    stopClip();
    unplug();
    stop();
  };
}
