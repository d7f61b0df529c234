/**
 * QVUWorkbenchLogic: the command set the canvas, cards, menus and plugins
 * call, built over one page context.
 */
import { requireDeps } from '../../lib/inject';
import { createCanvasBridge, type BridgeExtras } from './bridge';
import { copyNodesWithEdges, createEditCommands, demoGraph, replacementPatch, DEMO_PROMPT, MSG } from './commands';
import {
  beginOwnDrag,
  createDropCommands,
  DRAG_TYPES,
  DROP_MSG,
  DROP_OFFSET,
  dropDataOf,
  endOwnDrag,
  refNameOf,
} from './drop';
import { createGroupCommands, GROUP_MSG } from './groups';
import type { WorkbenchContext } from './ports';
import { isSvgAddress, svgSizeOf } from './svg';
import { combinedText, combineSourcePairs, runTextFlow, DEFAULT_COMBINE_SEP } from './textFlow';
import { tidyPositions } from './tidy';

const REQUIRED: (keyof WorkbenchContext)[] = [
  'facade',
  'history',
  'boardId',
  'selection',
  'select',
  'selectEdge',
  'placeContext',
  'measured',
  'liveViewport',
  'canvasRect',
  'setViewport',
  'doFit',
  'notify',
  'toast',
  'saveNow',
  'readSavedNode',
  'layoutLocked',
];

export function createWorkbenchCommands(input: WorkbenchContext, extras: BridgeExtras = {}) {
  const ctx = requireDeps<WorkbenchContext>('QVUWorkbenchLogic', input, REQUIRED);
  const edit = createEditCommands(ctx);
  const groups = createGroupCommands(ctx, edit);
  const drop = createDropCommands(ctx, edit, groups);
  const bridge = createCanvasBridge(ctx, edit, extras);
  return { ...edit, ...groups, ...drop, bridge };
}

export type WorkbenchCommands = ReturnType<typeof createWorkbenchCommands>;

export const QVUWorkbenchLogic = Object.freeze({
  createWorkbenchCommands,
  runTextFlow,
  combinedText,
  combineSourcePairs,
  tidyPositions,
  replacementPatch,
  copyNodesWithEdges,
  refNameOf,
  isSvgAddress,
  svgSizeOf,
  dropDataOf,
  beginOwnDrag,
  endOwnDrag,
  DRAG_TYPES,
  DROP_OFFSET,
  DEFAULT_COMBINE_SEP,
  DEMO_PROMPT,
  demoGraph,
  MESSAGES: Object.freeze({ ...MSG, ...GROUP_MSG, ...DROP_MSG }),
});

export type { WorkbenchContext } from './ports';
