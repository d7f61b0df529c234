/**
 * The body of each node kind. Kinds missing here get the plain text body
 * until their own arrives.
 */
import type { BodyComponent } from './types';
import { GenBody } from './GenBody';
import { LayerBody } from './LayerBody';
import { OutBody } from './OutBody';
import { RefBody } from './RefBody';
import { BatchBody, CombineBody, LlmBody, PromptBody, RelayBody, TextOutBody } from './textBodies';

export const BODIES: Readonly<Record<string, BodyComponent>> = {
  // text kinds
  prompt: PromptBody,
  textout: TextOutBody,
  combine: CombineBody,
  llm: LlmBody,
  batch: BatchBody,
  relay: RelayBody,

  // generation kinds
  gen: GenBody,
  layer: LayerBody,

  // picture kinds
  ref: RefBody,
  out: OutBody,
};

export type { BodyComponent, CardEntryPoints, NodeBodyProps } from './types';
export { textFieldOf } from './TextBody';
export { BodyTextArea, TEXT_COMMIT_MS } from './BodyTextArea';
