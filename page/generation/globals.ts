// Globals of page/generation, published by the registry.
import { QVUStorageConfigShape } from './configShape';
import { QVUDefaultGenModel } from './defaultGen';
import { QVUServiceConfig } from './page';
import { QVUGenerationEndpoint } from './generationEndpoint';
import { QVUProviderPing } from './ping';
import { QVUGenerationRequestShape } from './requestShape';
import { QVUGenerationSizePolicy } from './sizePolicy';
import { QVUWTaskGraph } from './taskGraph';
import { QVUTaskGraphPage } from './tasks';
import { QVUGenerationResults } from './results';
import { QVUGenerationScheduler } from './scheduler';
import { QVUGenerationState } from './runRecords';

export const generationGlobals = {
  QVUStorageConfigShape,
  QVUDefaultGenModel,
  QVUProviderPing,
  QVUServiceConfig,
  QVUGenerationSizePolicy,
  QVUGenerationRequestShape,
  QVUGenerationEndpoint,
  QVUWTaskGraph,
  QVUTaskGraphPage,
  QVUGenerationResults,
  QVUGenerationScheduler,
  QVUGenerationState,
};
