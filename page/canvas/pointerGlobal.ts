/** The canvas's input module as published: gestures, hotkeys and the action ports. */
import { canvasActions, injectCanvasActions } from './actions';
import {
  DRAG_THRESHOLD,
  RESIZE_MIN_H,
  RESIZE_MIN_W,
  edgeCandidate,
  marqueeSelection,
  pressSelection,
} from './gestures';
import { HOTKEY_DEFAULTS, HOTKEY_ORDER, dispatchHotkey, hotkeyBindings, hotkeyMatches } from './hotkeys';
import { attachCanvasPointer } from './pointer';

export const QVUCanvasPointer = Object.freeze({
  attachCanvasPointer,
  HOTKEY_DEFAULTS,
  HOTKEY_ORDER,
  hotkeyMatches,
  hotkeyBindings,
  dispatchHotkey,
  DRAG_THRESHOLD,
  RESIZE_MIN_W,
  RESIZE_MIN_H,
  marqueeSelection,
  pressSelection,
  edgeCandidate,
  injectActions: injectCanvasActions,
  actions: canvasActions,
});
