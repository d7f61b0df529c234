/**
 * What the node actions need from the rest of the page. The canvas, history
 * and notices are always there; the subsystems that arrive later (runs,
 * canvas files, gallery, image admission, the image store, the saved-group
 * library, plugin kinds) are optional ports, and an action that needs a
 * missing one says so instead of pretending to succeed.
 */
import type { CanvasFacade } from '../../document/facade';
import type { MeasuredH, Point, Viewport } from '../geometry';
import type { HistoryCommands } from '../historyCommands';
import type { CanvasEdge, CanvasGroup, CanvasNode, GroupPad, NodeData } from '../../document/model';
import type { PlaceContext } from '../placement';
import type { UidSource } from '../../document/uid';

export type NoticeType = 'ok' | 'err' | 'info';
export interface Notice {
  type: NoticeType;
  text: string;
}

export type Outcome = { ok: true } | { ok: false; error: string };

/** A stored image reference (`{__blob}`, `{__file}`, `{__cache}`). */
export type ImageRefValue = Record<string, string>;

export interface RunsPort {
  /** Cancels every run of the node (generation, polishing, layering). */
  cancel(nodeId: string): void;
}

export interface ImagesPort {
  /** Stores a data URL; its reference, or null when nothing could keep it. */
  write(dataUrl: string): Promise<ImageRefValue | null>;
  /** A data URL for a stored reference (or the value itself); "" when unreadable. */
  resolveDataUrl(value: unknown): Promise<string>;
  /** Identity of a picture (blob key: hash and size) whether inline or stored; "" when unknown. */
  identity(value: unknown): Promise<string>;
  /** Resolves image references inside saved-group nodes. */
  hydrateNodes(nodes: CanvasNode[]): Promise<readonly CanvasNode[]>;
}

export type AdmitResult = { ok: true; value: unknown } | { ok: false; reason: string };

export interface AdmissionPort {
  /** Whether the file is a picture the page accepts. */
  isImage(file: File): boolean;
  /** Imports a picture read as a data URL; the value to keep in the node. */
  importDataUrl(dataUrl: string, name: string): Promise<AdmitResult>;
  /** Why a file is refused, "" for the default text. */
  refusal?(file: File): string;
}

export interface GalleryEntry {
  url?: string;
  name?: string;
  src?: string;
  local?: string | null;
}
export interface GalleryPort {
  byUrlOrName(value: string): GalleryEntry | null;
  byName(name: string): GalleryEntry | null;
  /** The entry's local copy as an image value, else null. */
  localOf(entry: GalleryEntry): Promise<unknown>;
}

export interface SavedGroupEntry {
  id: string;
  name: string;
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  savedAt: number;
  group: string;
  pad: GroupPad | null;
}

export type GroupWrite = { ok: true; degraded?: boolean } | { ok: false; error?: string };

export interface GroupStorePort {
  read(): Promise<{ list: SavedGroupEntry[]; folders: unknown[] }>;
  write(list: SavedGroupEntry[], folders: unknown[]): Promise<GroupWrite>;
}

export interface CanvasFilePort {
  /** Imports a canvas file in append mode with its top-left at the point. */
  importFile(file: File, at: Point): Promise<Outcome>;
}

export interface PluginVariant {
  pluginId: string;
  width?: number;
  defaults?: NodeData;
}
export interface PluginKindsPort {
  variant(variantId: string): PluginVariant | null;
}

export interface WorkbenchContext {
  facade: CanvasFacade;
  history: Pick<HistoryCommands, 'pushHistory' | 'pushHistoryDebounced' | 'updateNode'>;
  boardId(): string;
  selection(): readonly string[];
  select(ids: readonly string[]): void;
  selectEdge(id: string | null): void;
  /** Placement context read now; `drop` leaves the dock out of the panels. */
  placeContext(purpose: 'spot' | 'drop' | 'copy'): PlaceContext;
  measured(): MeasuredH;
  liveViewport(): Viewport;
  canvasRect(): { left: number; top: number } | null;
  setViewport(vp: Viewport): void;
  doFit(): void;
  notify(n: Notice): void;
  toast(n: Notice): void;
  /** Writes the active board now. */
  saveNow(): Promise<Outcome> | Outcome;
  /** The stored copy of a node of a board, read back from storage. */
  readSavedNode(boardId: string, nodeId: string): Promise<CanvasNode | null>;
  layoutLocked(boardId: string): boolean;
  /** Releases focus and text selection after a drop. */
  releaseFocus?(): void;
  fetchImpl?: typeof fetch;
  /** SVG blob → PNG data URL, longer edge at most `max`. */
  rasterizeSvg?(blob: Blob, max: number): Promise<string>;
  uid?: UidSource;
  now?(): number;
  setTimer?(fn: () => void, ms: number): unknown;
  runs?: RunsPort | null;
  images?: ImagesPort | null;
  admission?: AdmissionPort | null;
  gallery?: GalleryPort | null;
  groupStore?: GroupStorePort | null;
  canvasFile?: CanvasFilePort | null;
  pluginKinds?: PluginKindsPort | null;
  /** Data a new node of a kind starts with on top of the kind's own defaults (a configuration node's default model). */
  kindDefaults?(kind: string): NodeData | null;
}

export type GroupsArray = readonly CanvasGroup[];
