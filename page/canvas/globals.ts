// Globals of page/canvas, published by the registry.
import { QVUHistoryStore } from './history';
import { QVUCanvasNormalize } from './normalize';
import { QVUCanvasOps } from './ops';
import { QVUCanvasStore } from './store';
import { QVUCanvasText } from './text';

export const canvasGlobals = { QVUCanvasStore, QVUCanvasNormalize, QVUCanvasOps, QVUCanvasText, QVUHistoryStore };
