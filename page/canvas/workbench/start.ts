/**
 * Start-up of the workbench: its ports, the text flow and drops, and its
 * actions plugged into the canvas's action record.
 */
import { injectCanvasActions } from '../actions';
import { canvasHistory } from '../active';
import { clipboardActions, startClipboard } from './clipboardPage';
import { plugWorkbench, startWorkbench, workbenchActions } from './page';
import { boardPorts, groupStorePort, imagesPort, pageBoardIo, type BoardIo } from './wiring';
import { copyImageWithNotice } from './clipboardPage';
import { plugPictureImport } from '../bodies/pictures';
import { plugPreviewCopy } from '../preview/ImagePreview';
import { openNodePreview } from '../preview/open';
import { workbenchContext } from './page';

export function startPageWorkbench(io: BoardIo = pageBoardIo): () => void {
  plugWorkbench({ ...boardPorts(io), images: imagesPort, groupStore: groupStorePort() });
  const stop = startWorkbench({ history: canvasHistory });
  plugPictureImport(() => workbenchContext().admission ?? null);
  plugPreviewCopy(copyImageWithNotice);
  const unplug = injectCanvasActions({
    ...workbenchActions(),
    ...clipboardActions(),
    openImagePreview: (id, at) => openNodePreview(id, at),
  });
  const stopClip = startClipboard();
  return () => {
    stopClip();
    unplug();
    stop();
  };
}
