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
  /** A keystroke in the body's text field. */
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
}

export type BodyComponent = (p: NodeBodyProps) => ReactElement | null;
