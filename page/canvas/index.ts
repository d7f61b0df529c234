/** The canvas document model, as the rest of the page imports it. */
export * from '../document/model';
export * from '../document/uid';
export * from '../document/kinds';
export * from '../document/graphIndex';
export * from '../document/board';
export {
  QVUCanvasStore,
  type CanvasState,
  type CanvasStoreApi,
  type CommitMeta,
  type DraftState,
  type GraphInput,
  type StoreListener,
} from '../document/store';
export {
  createCanvasFacade,
  type CanvasFacade,
  type CanvasFacadeDeps,
  type CommitOptions,
  type Positions,
} from '../document/facade';
export {
  QVUCanvasNormalize,
  createCanvasNormalizer,
  detectColorCheck,
  type NormalizeDeps,
  type Normalizer,
} from '../document/normalize';
export * from '../document/connect';
export * from '../document/ops';
export * from '../document/text';
export * from '../document/history';
export * from './historyCommands';
