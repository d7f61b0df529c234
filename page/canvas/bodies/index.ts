/**
 * The body of each node kind. Kinds missing here get the plain text body
 * until their own arrives.
 */
import type { BodyComponent } from './types';
import { GenBody } from './GenBody';
import { LayerBody } from './LayerBody';
import { OutBody } from './OutBody';
import { RefBody } from './RefBody';

export const BODIES: Readonly<Record<string, BodyComponent>> = {
  // text kinds

  // generation kinds
  gen: GenBody,
  layer: LayerBody,

  // picture kinds
  ref: RefBody,
  out: OutBody,
};

export type { BodyComponent, CardEntryPoints, NodeBodyProps } from './types';
export { textFieldOf } from './TextBody';
