/** The rename dialog of a node: proposes its title (or the kind's), stores the trimmed answer as one history step. */
import { nodeTypeTitle } from '../document/kinds';
import { activeBoardId, canvasFacade, canvasHistory } from './active';
import { askText } from './askText';

export async function renameNode(nodeId: string): Promise<boolean> {
  const node = canvasFacade()
    .snapshot()
    .nodes.find((n) => n.id === nodeId);
  if (!node) return false;
  const board = activeBoardId();
  const own = typeof node.data.title === 'string' ? node.data.title.trim() : '';
  const name = await askText({ title: '重命名节点', value: own || nodeTypeTitle(node.type), placeholder: '节点标题' });
  if (name === null || activeBoardId() !== board) return false;
  const cur = canvasFacade()
    .snapshot()
    .nodes.find((n) => n.id === nodeId);
  if (!cur || cur.data.title === name) return false;
  const h = canvasHistory();
  h.pushHistory();
  return h.updateNode(nodeId, { title: name });
}
