// Globals of page/storage, published by the registry.
export const storageGlobals = {};
