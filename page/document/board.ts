/**
 * Board list and session records: the defaults a fresh installation starts
 * from, the repairs a loaded list gets, and the display names.
 */
import {
  DEFAULT_BOARD_ID,
  DEFAULT_BOARD_NAME,
  type Board,
  type BoardList,
  type CanvasEdge,
  type CanvasGroup,
  type CanvasNode,
} from './model';

export const BOARD_LIST_SCHEMA = 1;

export const newBoardName = (boardCount: number): string => `工作台 ${boardCount + 1}`;
export const boardDisplayName = (b: Pick<Board, 'name'> | null | undefined): string =>
  b?.name ? b.name : '未命名画布';
export const newGroupName = (groupCount: number): string => `分组 ${groupCount + 1}`;
export const groupDisplayName = (g: Pick<CanvasGroup, 'name'> | null | undefined): string =>
  g?.name ? g.name : '分组';
export const boardCategoryName = (category: unknown): string =>
  typeof category === 'string' && category ? category : '未分类';

export function defaultBoard(): Board {
  return { id: DEFAULT_BOARD_ID, name: DEFAULT_BOARD_NAME, nodes: [], edges: [], groups: [] };
}

export function defaultBoardList(): BoardList {
  return { schemaVersion: BOARD_LIST_SCHEMA, workspaces: [defaultBoard()], activeId: DEFAULT_BOARD_ID, rev: 1 };
}

/**
 * A loaded list made usable: a missing or empty list becomes the fresh
 * installation's; an active id that names no board points at the first.
 */
export function normalizeBoardList(value: unknown): BoardList {
  const v = (value && typeof value === 'object' ? value : {}) as Partial<BoardList>;
  const boards = Array.isArray(v.workspaces)
    ? v.workspaces.filter((b): b is Board => !!b && typeof b === 'object' && typeof b.id === 'string' && b.id !== '')
    : [];
  if (boards.length === 0) return defaultBoardList();
  const activeId = boards.some((b) => b.id === v.activeId) ? (v.activeId as string) : boards[0].id;
  const rev = typeof v.rev === 'number' && Number.isInteger(v.rev) && v.rev > 0 ? v.rev : 1;
  const schemaVersion = typeof v.schemaVersion === 'number' ? v.schemaVersion : BOARD_LIST_SCHEMA;
  return { ...v, schemaVersion, workspaces: boards, activeId, rev };
}

export interface CanvasHistory {
  stack: unknown[];
  idx: number;
}

export interface CanvasSession {
  wsId: string;
  nodes: readonly CanvasNode[];
  edges: readonly CanvasEdge[];
  groups: readonly CanvasGroup[];
  viewport: { x: number; y: number; scale: number } | null;
  history: CanvasHistory;
  historyWsId: string;
  sel: string[];
  selEdge: string | null;
  measuredH: Record<string, number>;
  dirty: boolean;
  editedAt?: number;
}

export function makeCanvasSession(wsId: string): CanvasSession {
  return {
    wsId,
    nodes: [],
    edges: [],
    groups: [],
    viewport: null,
    history: { stack: [], idx: -1 },
    historyWsId: wsId,
    sel: [],
    selEdge: null,
    measuredH: {},
    dirty: false,
  };
}
