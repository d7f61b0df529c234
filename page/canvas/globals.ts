// Globals of page/canvas, published by the registry.
import { QVUUIConnectMenu } from './connectMenu';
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
  QVUWorkbenchLogic: { ...QVUWorkbenchLogic, page: QVUWorkbenchPage.page, plug: QVUWorkbenchPage.plug },
};
