// Globals of page/canvas, published by the registry.
export const canvasGlobals = {};
