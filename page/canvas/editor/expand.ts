/** The large editor on a prompt node: opened from the float bar or the keys, its text stored on close. */
import { activeBoardId, canvasFacade, canvasHistory } from '../active';
import { openPromptEditor } from './promptEditor';

export function openPromptExpand(nodeId: string): boolean {
  if (typeof document === 'undefined') return false;
  const node = canvasFacade()
    .snapshot()
    .nodes.find((n) => n.id === nodeId);
  if (!node || node.type !== 'prompt') return false;
  const board = activeBoardId();
  openPromptEditor({
    text: typeof node.data.text === 'string' ? node.data.text : '',
    onClose(text, changed) {
      // Another board in front by now has no such node to write to.
      if (!changed || activeBoardId() !== board) return;
      const cur = canvasFacade()
        .snapshot()
        .nodes.find((n) => n.id === nodeId);
      if (!cur || (cur.data.text ?? '') === text) return;
      const h = canvasHistory();
      h.pushHistory();
      h.updateNode(nodeId, { text });
    },
  });
  return true;
}
