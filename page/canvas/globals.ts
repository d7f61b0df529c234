// Globals of page/canvas, published by the registry.
import { QVUUIConnectMenu } from './connectMenu';
import { QVUUIGenConfigPanel } from './bodies/genConfig';
import { QVUHistoryStore } from '../document/history';
import { QVUCanvasPointer } from './pointerGlobal';
import { QVUCanvasNormalize } from '../document/normalize';
import { QVUCanvasOps } from '../document/ops';
import { QVUCanvasFile } from './canvasFilePage';
import { QVUCanvasSave } from './savePage';
import { QVUCanvasStore } from '../document/store';
import { QVUCanvasText } from '../document/text';
import { QVUWorkbenchPage } from './workbench/page';
import { QVUWorkbenchLogic } from './workbench/index';
import {
  QVUClipboardCopy,
  QVUClipboardPaste,
  QVUPasteOnce,
  bindCopy,
  unbindCopy,
  writeRecord,
} from './workbench/clipboardPage';
import { QVUClipboardKind } from '../clipboard/kind';
import { QVUNativeClipboard, writeToEvent } from '../clipboard/system';
import { decode, decodeText, encodeText, htmlFor, MARK, plainFor } from '../clipboard/record';

const QVUClipboardGraph = {
  MARK,
  encodeText,
  decodeText,
  htmlFor,
  plainFor,
  decode,
  write: writeRecord,
  writeToEvent,
  matchPlain: (text: string) => QVUClipboardPaste.commands().matchPlain(text),
  bindCopy,
  unbindCopy,
};
import { QVUNodeRuns } from './runs';
import { QVUResultDownloadOverlay, QVUResultImg } from './bodies/ResultThumb';
import { QVUCanvasEdges, QVUCanvasGeometry, QVUCanvasGrid, QVUCanvasNodes, QVUCanvasView } from './viewGlobals';

export const canvasGlobals = {
  QVUCanvasStore,
  QVUCanvasNormalize,
  QVUCanvasOps,
  QVUCanvasText,
  QVUHistoryStore,
  QVUCanvasSave,
  QVUCanvasFile,
  QVUCanvasGeometry,
  QVUCanvasGrid,
  QVUCanvasNodes,
  QVUCanvasEdges,
  QVUCanvasView,
  QVUCanvasPointer,
  QVUUIConnectMenu,
  QVUUIGenConfigPanel,
  QVUClipboardGraph,
  QVUClipboardKind,
  QVUClipboardPaste,
  QVUClipboardCopy,
  QVUPasteOnce,
  QVUNativeClipboard,
  QVUResultImg,
  QVUResultDownloadOverlay,
  QVUWorkbenchLogic: {
    ...QVUWorkbenchLogic,
    ...QVUNodeRuns,
    page: QVUWorkbenchPage.page,
    plug: QVUWorkbenchPage.plug,
  },
};
