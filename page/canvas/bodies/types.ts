/** What a node body gets from its card. */
import type { MouseEvent as RMouseEvent, PointerEvent as RPointerEvent, ReactElement } from 'react';
import type { CanvasEdge, CanvasNode } from '../../document/model';

/** Pointer entry points a card hands its presses to; the canvas's pointer handling supplies them. */
export interface CardEntryPoints {
  headDown?(e: RPointerEvent, node: CanvasNode): void;
  bodyDown?(e: RPointerEvent, node: CanvasNode): void;
  portDown?(e: RPointerEvent, node: CanvasNode, dir: 'in' | 'out', batchSrcId?: string): void;
  resizeDown?(e: RPointerEvent, node: CanvasNode): void;
  headDoubleClick?(e: RMouseEvent, node: CanvasNode): void;
  titleDoubleClick?(e: RMouseEvent, node: CanvasNode): void;
  bodyDoubleClick?(e: RMouseEvent, node: CanvasNode): void;
  /** The title field closed: the text to store, or null when cancelled. */
  titleDone?(node: CanvasNode, title: string | null): void;
  /** A body's text field commits its text. */
  textInput?(node: CanvasNode, field: string, value: string): void;
  textDone?(node: CanvasNode): void;
}

export interface NodeBodyProps {
  node: CanvasNode;
  nodes: readonly CanvasNode[];
  edges: readonly CanvasEdge[];
  selected: boolean;
  editing?: boolean;
  entry?: CardEntryPoints;
  busy?: unknown;
  progress?: unknown;
  config?: unknown;
  thumbRev?: number;
  /** What the kind's `derive` answered for this render (absent for kinds without one). */
  derived?: readonly unknown[];
}

/**
 * What a body reads from the rest of the board, worked out once per render of
 * the layer. Items are compared one by one (an array item element by element):
 * while they stay the same, a change elsewhere on the board leaves the card be.
 * A body without it is redrawn whenever the node or edge arrays change.
 */
export type DeriveFn = (
  node: CanvasNode,
  nodes: readonly CanvasNode[],
  edges: readonly CanvasEdge[],
) => readonly unknown[];

export type BodyComponent = ((p: NodeBodyProps) => ReactElement | null) & { derive?: DeriveFn };
