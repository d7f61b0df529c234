// Globals of page/generation, published by the registry.
import { QVUStorageConfigShape } from './configShape';
import { QVUDefaultGenModel } from './defaultGen';
import { QVUServiceConfig } from './page';
import { QVUProviderPing } from './ping';

export const generationGlobals = { QVUStorageConfigShape, QVUDefaultGenModel, QVUProviderPing, QVUServiceConfig };
