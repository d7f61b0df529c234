// Globals of page/runtime, published by the registry.
export const runtimeGlobals = {};
