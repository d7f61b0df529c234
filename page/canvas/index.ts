/** The canvas document model, as the rest of the page imports it. */
export * from './model';
export * from './uid';
export * from './kinds';
export * from './graphIndex';
export * from './board';
export { QVUCanvasStore, type CanvasState, type CanvasStoreApi, type CommitMeta, type DraftState, type GraphInput, type StoreListener } from './store';
export { createCanvasFacade, type CanvasFacade, type CanvasFacadeDeps, type CommitOptions, type Positions } from './facade';
export { QVUCanvasNormalize, createCanvasNormalizer, detectColorCheck, type NormalizeDeps, type Normalizer } from './normalize';
export * from './connect';
export * from './ops';
export * from './text';
export * from './history';
export * from './historyCommands';
