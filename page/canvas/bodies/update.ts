/** A body's edit of its node: one patch merged into the node's data, one undo step. */
import type { NodeData } from '../../document/model';
import { canvasHistory } from '../active';
import { UNDO_KEYS } from '../historyCommands';

const DEBOUNCED: ReadonlySet<string> = new Set(UNDO_KEYS);

export function updateNodeData(id: string, patch: NodeData): boolean {
  const h = canvasHistory();
  // Fields the history records on its own get their (debounced) step there; the rest get one here.
  if (!Object.keys(patch).some((k) => DEBOUNCED.has(k))) h.pushHistory();
  return h.updateNode(id, patch);
}
