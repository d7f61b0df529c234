/**
 * Node groups on the board and the saved-group library.
 */
import { groupDisplayName, newGroupName } from '../../document/board';
import { nodeMapOf } from '../../document/graphIndex';
import { isImageProducer } from '../../document/kinds';
import type { CanvasGroup, CanvasNode, GroupPad } from '../../document/model';
import { addMemberToGroup, groupOfNode, joinGroupTarget, removeNodeFromGroup } from '../../document/ops';
import { graphIds, uid as defaultUid } from '../../document/uid';
import { copyData, copyNodesWithEdges, type EditCommands } from './commands';
import type { GroupWrite, Notice, SavedGroupEntry, WorkbenchContext } from './ports';

export const GROUP_MSG = Object.freeze({
  tooFew: '请先框选 / 多选至少 2 个节点再编组（Shift 拖拽框选）',
  snapTooFew: '组内节点不足，无法收藏',
  noNodes: '没有可收藏的节点',
  degraded: '已收藏节点组，但 IndexedDB 不可用，已降级保存',
  failed: '收藏节点组失败',
  noStore: '节点组库尚未就绪，暂不能收藏或读取节点组',
  noImages: '图片存储尚未就绪，含大图的节点组暂不能收藏',
});

const padOrNull = (pad: GroupPad | undefined): GroupPad | null =>
  pad && (pad.t || pad.r || pad.b || pad.l) ? { ...pad } : null;

const BIG = 3000;
const isBig = (v: unknown): v is string => typeof v === 'string' && v.length > BIG && v.startsWith('data:');

export function createGroupCommands(ctx: WorkbenchContext, edit: EditCommands) {
  const { facade, history } = ctx;
  const uid = ctx.uid ?? defaultUid;
  const graph = () => facade.snapshot();
  const notify = (type: Notice['type'], text: string) => ctx.notify({ type, text });
  let savedCache: { list: SavedGroupEntry[]; folders: unknown[] } | null = null;

  const groupOf = (nodeId: string): CanvasGroup | null => groupOfNode(graph().groups, nodeId);

  function makeGroup(selected?: readonly string[] | null): string | null {
    const g = graph();
    const map = nodeMapOf(g.nodes);
    const ids = (selected ?? ctx.selection()).filter((id) => map.has(id));
    if (ids.length < 2) {
      notify('err', GROUP_MSG.tooFew);
      return null;
    }
    history.pushHistory();
    const group: CanvasGroup = {
      id: uid('g', graphIds(g.groups)),
      name: newGroupName(g.groups.length),
      memberIds: [...ids],
    };
    facade.updateGroups([...g.groups, group], { reason: 'group' });
    notify('ok', `▦ 已编组 ${ids.length} 个节点`);
    return group.id;
  }

  function ungroup(groupId: string): boolean {
    const g = graph();
    if (!g.groups.some((x) => x.id === groupId)) return false;
    history.pushHistory();
    facade.updateGroups(
      g.groups.filter((x) => x.id !== groupId),
      { reason: 'ungroup' },
    );
    return true;
  }

  async function ungroupNode(nodeId: string): Promise<boolean> {
    const g = graph();
    if (!groupOfNode(g.groups, nodeId)) return false;
    history.pushHistory();
    const r = removeNodeFromGroup(g.groups, nodeId);
    facade.updateGroups(r.groups, { persist: false, reason: 'ungroup-node' });
    notify('ok', r.message);
    await ctx.saveNow();
    return true;
  }

  function joinGroupOf(nodeId: string): boolean {
    const g = graph();
    const target = joinGroupTarget(g.edges, g.groups, nodeId);
    if (!target) return false;
    history.pushHistory();
    facade.updateGroups(addMemberToGroup(g.groups, target.id, nodeId), { reason: 'join-group' });
    notify('ok', `▦ 已并入「${groupDisplayName(target)}」`);
    return true;
  }

  function renameGroup(groupId: string, name: string): boolean {
    const g = graph();
    const grp = g.groups.find((x) => x.id === groupId);
    const next = String(name ?? '').trim();
    if (!grp || !next || next === grp.name) return false;
    history.pushHistory();
    facade.updateGroups(
      g.groups.map((x) => (x === grp ? { ...x, name: next } : x)),
      { reason: 'rename-group' },
    );
    notify('ok', `▦ 节点组已重命名为「${next}」`);
    return true;
  }

  function duplicateGroup(group: CanvasGroup): string | null {
    const g = graph();
    const map = nodeMapOf(g.nodes);
    const members = group.memberIds.map((id) => map.get(id)).filter((n): n is CanvasNode => !!n);
    if (members.length < 2) return null;
    history.pushHistory();
    const off = edit.copyOffset(members) ?? { dx: 40, dy: 40, pan: null };
    const copies = copyNodesWithEdges(
      members,
      g.edges,
      off.dx,
      off.dy,
      true,
      graphIds(g.nodes),
      graphIds(g.edges),
      uid,
    );
    const name = groupDisplayName(group);
    const copy: CanvasGroup = {
      id: uid('g', graphIds(g.groups)),
      name: name + ' 副本',
      memberIds: copies.nodes.map((n) => n.id),
    };
    if (group.pad) copy.pad = { ...group.pad };
    facade.commitCanvas([...g.nodes, ...copies.nodes], [...g.edges, ...copies.edges], [...g.groups, copy]);
    ctx.select(copy.memberIds);
    if (off.pan) ctx.setViewport(off.pan);
    notify('ok', `已复制节点组「${name}」（${copies.nodes.length} 节点）`);
    return copy.id;
  }

  /** Big pictures of saved nodes go to the image store; the entry keeps references. */
  async function storeBigValues(nodes: CanvasNode[]): Promise<CanvasNode[] | null> {
    const needs = nodes.some((n) => isBig(n.data?.data) || isBig(n.data?.url));
    if (!needs) return nodes;
    if (!ctx.images) return null;
    const out: CanvasNode[] = [];
    for (const n of nodes) {
      let data = n.data;
      for (const f of ['data', 'url'] as const) {
        const v = data[f];
        if (!isBig(v)) continue;
        const ref = await ctx.images.write(v);
        if (!ref) return null;
        data = { ...data, [f]: ref };
      }
      out.push(data === n.data ? n : { ...n, data });
    }
    return out;
  }

  async function readLibrary(): Promise<{ list: SavedGroupEntry[]; folders: unknown[] } | null> {
    if (!ctx.groupStore) return null;
    const r = await ctx.groupStore.read();
    savedCache = { list: Array.isArray(r?.list) ? r.list : [], folders: Array.isArray(r?.folders) ? r.folders : [] };
    return savedCache;
  }

  function reportWrite(w: GroupWrite, okText: string): boolean {
    if (w.ok && w.degraded) {
      notify('err', GROUP_MSG.degraded);
      return true;
    }
    if (w.ok) {
      notify('ok', okText);
      return true;
    }
    notify('err', w.error || GROUP_MSG.failed);
    return false;
  }

  async function storeEntry(
    entry: Omit<SavedGroupEntry, 'nodes'> & { nodes: CanvasNode[] },
    replace: boolean,
    okText: string,
  ): Promise<boolean> {
    if (!ctx.groupStore) {
      notify('err', GROUP_MSG.noStore);
      return false;
    }
    try {
      const nodes = await storeBigValues(entry.nodes);
      if (!nodes) {
        notify('err', ctx.images ? GROUP_MSG.failed : GROUP_MSG.noImages);
        return false;
      }
      const lib = await readLibrary();
      const list = lib?.list ?? [];
      const next = replace
        ? [...list.filter((x) => x.id !== entry.id), { ...entry, nodes }]
        : [...list, { ...entry, nodes }];
      const w = await ctx.groupStore.write(next, lib?.folders ?? []);
      if (w.ok) savedCache = { list: next, folders: lib?.folders ?? [] };
      return reportWrite(w, okText);
    } catch (e) {
      notify('err', (e as Error)?.message || GROUP_MSG.failed);
      return false;
    }
  }

  function entryParts(members: readonly CanvasNode[]) {
    const ids = new Set(members.map((n) => n.id));
    const nodes = members.map((n) => ({ ...n, data: copyData(n, true) }));
    const edges = graph()
      .edges.filter((e) => ids.has(e.from) && ids.has(e.to))
      .map((e) => ({ id: uid('e'), from: e.from, to: e.to }));
    return { nodes, edges };
  }

  async function saveGroupSnapshot(group: CanvasGroup): Promise<boolean> {
    const map = nodeMapOf(graph().nodes);
    const members = group.memberIds.map((id) => map.get(id)).filter((n): n is CanvasNode => !!n);
    if (members.length < 2) {
      notify('err', GROUP_MSG.snapTooFew);
      return false;
    }
    const name = groupDisplayName(group);
    const now = ctx.now?.() ?? Date.now();
    return storeEntry(
      { id: group.id, name, ...entryParts(members), savedAt: now, group: '', pad: padOrNull(group.pad) },
      true,
      `已收藏节点组「${name}」`,
    );
  }

  /** The name offered for a selection: its first node's title, else the next "节点组 N". */
  async function groupNameProposal(members: readonly CanvasNode[]): Promise<string> {
    const firstTitle = typeof members[0]?.data?.title === 'string' ? members[0].data.title.trim() : '';
    if (firstTitle) return firstTitle;
    const count = savedCache?.list.length ?? (await readLibrary())?.list.length ?? 0;
    return `节点组 ${count + 1}`;
  }

  /** The proposal for the selection's ids, for the question that asks for the name. */
  function selectionNameProposal(ids: readonly string[]): Promise<string> {
    const map = nodeMapOf(graph().nodes);
    return groupNameProposal((ids ?? []).map((id) => map.get(id)).filter((n): n is CanvasNode => !!n));
  }

  async function saveSelectionAsGroup(ids: readonly string[], name?: string | null): Promise<boolean> {
    const g = graph();
    const map = nodeMapOf(g.nodes);
    const members = (ids ?? []).map((id) => map.get(id)).filter((n): n is CanvasNode => !!n);
    if (!members.length) {
      notify('err', GROUP_MSG.noNodes);
      return false;
    }
    if (!ctx.groupStore) {
      notify('err', GROUP_MSG.noStore);
      return false;
    }
    const label = String(name ?? '').trim() || (await groupNameProposal(members));
    const want = new Set(members.map((n) => n.id));
    const exact = g.groups.find((x) => x.memberIds.length === want.size && x.memberIds.every((id) => want.has(id)));
    const now = ctx.now?.() ?? Date.now();
    return storeEntry(
      { id: uid('g'), name: label, ...entryParts(members), savedAt: now, group: '', pad: padOrNull(exact?.pad) },
      false,
      `已收藏选中节点为节点组「${label}」`,
    );
  }

  async function instantiateGroup(entry: SavedGroupEntry, x: number, y: number): Promise<string | null> {
    if (!entry || !Array.isArray(entry.nodes) || !entry.nodes.length) return null;
    let nodes: readonly CanvasNode[] = entry.nodes;
    if (ctx.images) nodes = await ctx.images.hydrateNodes(entry.nodes.map((n) => ({ ...n, data: { ...n.data } })));
    let minX = Infinity,
      minY = Infinity;
    for (const n of nodes) {
      if (n.x < minX) minX = n.x;
      if (n.y < minY) minY = n.y;
    }
    const g = graph();
    const copies = copyNodesWithEdges(
      nodes,
      Array.isArray(entry.edges) ? entry.edges : [],
      Math.round(x - minX),
      Math.round(y - minY),
      true,
      graphIds(g.nodes),
      graphIds(g.edges),
      uid,
    );
    const name = groupDisplayName(entry);
    const grp: CanvasGroup = { id: uid('g', graphIds(g.groups)), name, memberIds: copies.nodes.map((n) => n.id) };
    if (entry.pad) grp.pad = { ...entry.pad };
    history.pushHistory();
    facade.commitCanvas([...g.nodes, ...copies.nodes], [...g.edges, ...copies.edges], [...g.groups, grp]);
    ctx.select(grp.memberIds);
    notify('ok', `▦ 已实例化节点组「${name}」`);
    return grp.id;
  }

  async function loadSavedGroups(): Promise<{ list: SavedGroupEntry[]; folders: unknown[] } | null> {
    if (!ctx.groupStore) {
      notify('err', GROUP_MSG.noStore);
      return null;
    }
    return readLibrary();
  }

  const savedGroup = (id: string): SavedGroupEntry | null => savedCache?.list.find((x) => x.id === id) ?? null;

  return {
    groupOf,
    makeGroup,
    ungroup,
    ungroupNode,
    joinGroupOf,
    renameGroup,
    duplicateGroup,
    saveGroupSnapshot,
    saveSelectionAsGroup,
    selectionNameProposal,
    instantiateGroup,
    loadSavedGroups,
    savedGroup,
    isProducer: isImageProducer,
  };
}

export type GroupCommands = ReturnType<typeof createGroupCommands>;
