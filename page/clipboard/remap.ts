/** A pasted record as new board records: fresh ids, mapped ends and members, unique group names. */
import { sameEdgeExists } from '../document/connect';
import { isImageProducer } from '../document/kinds';
import type { CanvasEdge, CanvasGroup, CanvasNode } from '../document/model';
import type { UidSource } from '../document/uid';
import type { ClipRecord } from './record';

export const GROUP_FALLBACK_NAME = '分组';

/** name（副本）, or name（副本 n） with the smallest free n from 2 when that is taken. */
export function copyGroupName(name: string, taken: ReadonlySet<string>): string {
  const base = name || GROUP_FALLBACK_NAME;
  const first = base + '（副本）';
  if (!taken.has(first)) return first;
  for (let n = 2; ; n++) {
    const next = base + '（副本 ' + n + '）';
    if (!taken.has(next)) return next;
  }
}

export interface RemapOptions {
  uid: UidSource;
  /** Ids already on the board. */
  takenIds: ReadonlySet<string>;
  /** Group names already on the board. */
  groupNames: ReadonlySet<string>;
  dx: number;
  dy: number;
}

export function remapRecord(
  rec: Pick<ClipRecord, 'nodes' | 'edges' | 'groups'>,
  opts: RemapOptions,
): { nodes: CanvasNode[]; edges: CanvasEdge[]; groups: CanvasGroup[] } {
  const taken = new Set(opts.takenIds);
  const fresh = (prefix: string) => {
    const id = opts.uid(prefix, taken);
    taken.add(id);
    return id;
  };
  const ids = new Map<string, string>();
  const nodes: CanvasNode[] = [];
  for (const n of rec.nodes) {
    if (ids.has(n.id)) continue;
    const id = fresh('n');
    ids.set(n.id, id);
    const data = { ...n.data };
    if (isImageProducer(n) && 'result' in data) delete data.result;
    nodes.push({ ...n, id, x: n.x + opts.dx, y: n.y + opts.dy, data });
  }
  const edges: CanvasEdge[] = [];
  for (const e of rec.edges) {
    const from = ids.get(e.from);
    const to = ids.get(e.to);
    if (!from || !to) continue;
    const batchSrcId = e.batchSrcId ? ids.get(e.batchSrcId) : undefined;
    // A fan-out whose source was not copied collapses onto its pair: keep one edge.
    if (sameEdgeExists(edges, from, to, batchSrcId)) continue;
    edges.push(batchSrcId ? { id: fresh('e'), from, to, batchSrcId } : { id: fresh('e'), from, to });
  }
  const names = new Set(opts.groupNames);
  const groups: CanvasGroup[] = [];
  for (const g of rec.groups) {
    const memberIds = [...new Set(g.memberIds.map((m) => ids.get(m)).filter((m): m is string => !!m))];
    if (memberIds.length < 2) continue;
    const name = copyGroupName(g.name, names);
    names.add(name);
    const out: CanvasGroup = { id: fresh('g'), name, memberIds };
    if (g.pad) out.pad = { ...g.pad };
    groups.push(out);
  }
  return { nodes, edges, groups };
}
