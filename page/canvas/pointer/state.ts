/**
 * What the pointer's gesture handlers share: the host they drive, the one
 * gesture in progress and the held modifiers, in a record that lives as long
 * as the view's listeners.
 */
import type { CanvasFacade } from '../../document/facade';
import { clientToWorld, type MeasuredH, type Point, type Rect, type Viewport } from '../geometry';
import type { EdgeCandidatePlan, MarqueeMode } from '../gestures';
import type { HistorySnapshot } from '../../document/history';
import type { HotkeyBindings, HotkeyHandlers } from '../hotkeys';
import type { CanvasEdge, CanvasGroup, CanvasNode, GroupPad } from '../../document/model';
import type { CardEntryPoints, ConnTarget } from '../nodes';
import type { EdgeCurve } from '../edgePaths';
import type { ConnectMenu } from '../connectMenu';

export type CanvasTool = 'select' | 'pan';

export interface PointerHost {
  canvas(): HTMLElement | null;
  live(): Viewport;
  graph(): { nodes: readonly CanvasNode[]; edges: readonly CanvasEdge[]; groups: readonly CanvasGroup[] };
  measured(): MeasuredH;
  /** Nodes whose boxes overlap a world rectangle strictly, in board order. */
  nodesIn(r: Rect): readonly CanvasNode[];
  /** The topmost card painted without an element (far out) under a world point, else null. */
  paintedAt(p: Point): CanvasNode | null;
  /** The topmost group frame painted without an element under a world point, else null. */
  paintedGroupAt(p: Point): CanvasGroup | null;
  /** An edge without a hit path (neither end has a card element) passing near a world point. */
  paintedEdgeAt(p: Point): string | null;
  facade: CanvasFacade;
  history: { capture(): HistorySnapshot; push(captured?: HistorySnapshot): void };
  /** "" when the edge source → target may be drawn, else the reason. */
  connectReason(sourceId: string, targetId: string): string;
  panTo(vp: Viewport, panStart: Viewport): void;
  panEnd(vp: Viewport): void;
  selection(): readonly string[];
  /** Whether the selection came from clicking a group frame. */
  selectionFromGroup(): boolean;
  select(ids: readonly string[], fromGroup?: boolean): void;
  /** A marquee's selection, committed at the next frame in one render with its repaint. */
  commitMarquee(ids: readonly string[]): void;
  selectEdge(id: string | null): void;
  /** Shows a selection while a marquee runs, without rendering the view; `select` settles it. */
  previewSelection(ids: readonly string[]): void;
  tool(): CanvasTool;
  devTools(): boolean;
  /**
   * Node moves in the DOM only; null puts the committed positions back. `landed`: the positions of the
   * last move were just committed as they are.
   */
  dragMove(pos: ReadonlyMap<string, Point> | null, landed?: boolean): void;
  setResizing(id: string | null): void;
  /** A frame's box during a frame resize; null puts the committed one back. */
  frameMove(groupId: string, box: Rect | null): void;
  /** The marquee in canvas coordinates; null hides it. */
  setMarquee(r: Rect | null): void;
  setConnection(line: { path: EdgeCurve; refused: boolean } | null, target: ConnTarget | null): void;
  setCandidate(c: EdgeCandidatePlan | null): void;
  openConnectMenu(menu: ConnectMenu): void;
  openContextMenu(at: { client: Point; world: Point; nodeId: string | null }): void;
  /** Closes the topmost transient UI; false when none was open. */
  closeTransient(): boolean;
  bindings(): HotkeyBindings;
  /** The view's hotkey actions; the pointer adds cancel, pan and detach. */
  hotkeys(): HotkeyHandlers;
  zoomToNode(id: string): void;
  editBody(node: CanvasNode): void;
  editTitle(id: string): void;
  /** Text fields tell the history that the user is typing. */
  noteTyping(): void;
}

export interface CanvasPointer {
  entry: CardEntryPoints;
  /** Whether a gesture is in progress. */
  busy(): boolean;
  /** Drops the gesture in progress without committing anything. */
  abort(): void;
  held(): { pan: boolean; detach: boolean };
  detach(): void;
}

export type Starts = Map<string, Point>;
export type Gesture =
  | { kind: 'move'; pointerId: number; sx: number; sy: number; starts: Starts; active: boolean; single: string | null }
  | {
      kind: 'resize';
      pointerId: number;
      sx: number;
      sy: number;
      nodeId: string;
      start: { w: number; h: number };
      last: { w: number; h: number };
      before: HistorySnapshot;
    }
  | {
      kind: 'groupResize';
      pointerId: number;
      sx: number;
      sy: number;
      groupId: string;
      dir: string;
      start: GroupPad | undefined;
      pad: GroupPad;
    }
  | {
      kind: 'conn';
      pointerId: number;
      sx: number;
      sy: number;
      fromId: string;
      batchSrcId?: string;
      reverse: boolean;
      target: ConnTarget | null;
    }
  | { kind: 'box'; pointerId: number; sx: number; sy: number; mode: MarqueeMode; start: readonly string[] }
  | { kind: 'pan'; pointerId: number; sx: number; sy: number; start: Viewport };

export type GestureOf<K extends Gesture['kind']> = Extract<Gesture, { kind: K }>;

/** The latest pointer position, in client coordinates. */
export interface Sample {
  x: number;
  y: number;
  alt: boolean;
}

export interface PointerState {
  readonly host: PointerHost;
  /** The canvas as it was when the listeners were attached. */
  readonly canvas: HTMLElement | null;
  g: Gesture | null;
  /** The pending animation frame, 0 when none. */
  frame: number;
  last: Sample | null;
  spaceDown: boolean;
  altDown: boolean;
  /** The edge detach or insert the drag would make, as last published. */
  candidate: EdgeCandidatePlan | null;
  /** Starts a gesture, dropping the one in progress. */
  begin(next: Gesture): void;
  /** Drops the gesture in progress without committing anything. */
  abort(): void;
}

/** One gesture's part: its frame update, its release and its cancel. */
export interface GestureHandler<G extends Gesture> {
  step(s: PointerState, cur: G, p: Sample, dx: number, dy: number): void;
  release(s: PointerState, cur: G, p: Sample): void;
  /** Puts back what the gesture showed or changed on the way. */
  abort(s: PointerState, cur: G): void;
}

const FIELD_SEL = 'input, textarea, select, [contenteditable=""], [contenteditable="true"]';

export const isTextField = (t: EventTarget | null): boolean => t instanceof Element && !!t.closest(FIELD_SEL);

export const scale = (s: PointerState) => s.host.live().scale || 1;
type ClientRect = Pick<DOMRect, 'left' | 'top' | 'width' | 'height'>;
// Read once per gesture: the canvas does not move under a held pointer, and a
// read after each frame's render would force a style and layout pass per move.
const rectOfGesture = new WeakMap<Gesture, ClientRect>();
export const canvasRect = (s: PointerState): ClientRect => {
  const known = s.g && rectOfGesture.get(s.g);
  if (known) return known;
  const r = s.host.canvas()?.getBoundingClientRect() ?? { left: 0, top: 0, width: 0, height: 0 };
  if (s.g) rectOfGesture.set(s.g, r);
  return r;
};
export const toWorld = (s: PointerState, x: number, y: number): Point => {
  const w = clientToWorld(x, y, canvasRect(s), s.host.live());
  return { x: w.x, y: w.y };
};

export function publishCandidate(s: PointerState, next: EdgeCandidatePlan | null): void {
  const { candidate } = s;
  const same =
    next === candidate ||
    (!!next && !!candidate && next.kind === candidate.kind && next.edgeIds.join() === candidate.edgeIds.join());
  if (same) return;
  s.candidate = next;
  s.host.setCandidate(next);
}
