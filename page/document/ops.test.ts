import { describe, expect, it } from 'vitest';
import type { CanvasEdge, CanvasGroup, CanvasNode, NodeData } from './model';
import {
  addMemberToGroup,
  connectedGroupIds,
  deleteEdgeOf,
  deleteNodesOf,
  joinGroupTarget,
  removeNodeFromGroup,
} from './ops';

const node = (id: string, type: string, data: NodeData = {}): CanvasNode => ({ id, type, x: 0, y: 0, data });
const edge = (id: string, from: string, to: string): CanvasEdge => ({ id, from, to });
const group = (id: string, ...memberIds: string[]): CanvasGroup => ({ id, name: id, memberIds });

describe('deleteNodesOf', () => {
  const nodes = [
    node('c', 'combine'),
    node('t', 'textout', { text: 'from c' }),
    node('t2', 'textout', { text: 'two inputs' }),
    node('l', 'llm'),
    node('solo', 'textout', { text: 'typed' }),
    node('x', 'prompt'),
  ];
  const edges = [edge('e1', 'c', 't'), edge('e2', 'c', 't2'), edge('e3', 'l', 't2'), edge('e4', 'x', 'l')];
  const groups = [group('g1', 'c', 'x'), group('g2', 'c', 't', 'l'), group('g3', 't2', 'solo')];

  it('removes the nodes, their edges, clears orphaned texts and shrinks groups', () => {
    const r = deleteNodesOf(nodes, edges, groups, ['c']);
    expect(r.nodes.map((n) => n.id)).toEqual(['t', 't2', 'l', 'solo', 'x']);
    expect(r.edges.map((e) => e.id)).toEqual(['e3', 'e4']);
    expect(r.nodes.find((n) => n.id === 't')?.data.text).toBe('');
    // Still fed by the polish node: keeps its text, and its identity.
    expect(r.nodes.find((n) => n.id === 't2')).toBe(nodes[2]);
    expect(r.groups).toEqual([group('g2', 't', 'l'), groups[2]]);
    expect(r.groups[1]).toBe(groups[2]);
    expect(nodes[1].data.text).toBe('from c');
  });

  it('an unrelated deletion leaves a standalone text alone and keeps untouched arrays', () => {
    const r = deleteNodesOf(nodes, edges, groups, ['x']);
    expect(r.nodes.find((n) => n.id === 'solo')).toBe(nodes[4]);
    expect(r.groups.map((g) => g.id)).toEqual(['g2', 'g3']);
    const none = deleteNodesOf(nodes, edges, groups, []);
    expect([none.nodes, none.edges, none.groups]).toEqual([nodes, edges, groups]);
    expect(deleteNodesOf(nodes, edges, groups, ['nope']).edges).toBe(edges);
  });

  it('deleting one member of a two-member group removes the group', () => {
    expect(deleteNodesOf(nodes, edges, [group('g', 'x', 'solo')], ['solo']).groups).toEqual([]);
  });
});

describe('deleteEdgeOf', () => {
  it('clears the target text only when no edge into it is left', () => {
    const nodes = [node('a', 'combine'), node('b', 'llm'), node('t', 'textout', { text: 'joined' })];
    const edges = [edge('e1', 'a', 't'), edge('e2', 'b', 't')];
    const first = deleteEdgeOf(nodes, edges, 'e1');
    expect(first.nodes).toBe(nodes);
    const second = deleteEdgeOf(first.nodes, first.edges, 'e2');
    expect(second.edges).toEqual([]);
    expect(second.nodes[2].data.text).toBe('');
    expect(deleteEdgeOf(nodes, edges, 'nope')).toEqual({ nodes, edges });
  });
});

describe('groups', () => {
  const groups = [group('small', 'a', 'b'), group('big', 'c', 'd', 'e'), group('other', 'f', 'g')];
  const edges = [
    edge('e1', 'a', 'n'),
    edge('e2', 'n', 'c'),
    edge('e3', 'b', 'n'),
    edge('e4', 'x', 'y'),
    edge('e5', 'f', 'n'),
  ];

  it('connectedGroupIds follows edge order both ways without repeats', () => {
    expect(connectedGroupIds(edges, groups, 'n')).toEqual(['small', 'big', 'other']);
    expect(connectedGroupIds(edges, groups, 'lonely')).toEqual([]);
  });

  it('joining picks the largest neighbouring group, the first on ties', () => {
    expect(joinGroupTarget(edges, groups, 'n')?.id).toBe('big');
    expect(joinGroupTarget([edge('e1', 'f', 'n'), edge('e2', 'a', 'n')], groups, 'n')?.id).toBe('other');
    expect(joinGroupTarget([], groups, 'n')).toBeNull();
  });

  it('addMemberToGroup appends once', () => {
    const r = addMemberToGroup(groups, 'small', 'n');
    expect(r[0].memberIds).toEqual(['a', 'b', 'n']);
    expect(r[1]).toBe(groups[1]);
    expect(addMemberToGroup(r, 'small', 'n')).toBe(r);
    expect(addMemberToGroup(groups, 'nope', 'n')).toBe(groups);
  });

  it('removing a node keeps a group of two or more, else dissolves it', () => {
    expect(removeNodeFromGroup(groups, 'c')).toMatchObject({ outcome: 'removed', message: '已把该节点移出节点组' });
    expect(removeNodeFromGroup(groups, 'c').groups[1].memberIds).toEqual(['d', 'e']);
    const r = removeNodeFromGroup(groups, 'a');
    expect(r).toMatchObject({ outcome: 'dissolved', message: '节点组只剩 1 个节点，已自动解散' });
    expect(r.groups.map((g) => g.id)).toEqual(['big', 'other']);
    expect(removeNodeFromGroup(groups, 'zz')).toEqual({ groups, outcome: 'none', message: '' });
  });
});
