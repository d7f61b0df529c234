/**
 * What the library view does to boards: each operation goes through the
 * page's board store and tells the user when it fails. Tabs follow boards
 * that leave the live list.
 */
import { QVUWorkspaces } from '../storage/workspacePage';
import type { BoardLike } from '../storage/workspaceList';
import { ask } from './confirm';
import type { ShellNav } from './nav';

type Answer = { ok: boolean; error?: string; id?: string } | { ok: false; error: string };

export const KEEP_ONE = '至少保留一个画布';

const toast = (type: 'ok' | 'err' | 'info', text: string) =>
  window.dispatchEvent(new CustomEvent('qvu:toast', { detail: { type, text } }));

async function report<T extends Answer>(p: Promise<T> | T): Promise<T> {
  const r = await p;
  if (!r.ok && r.error) toast('err', r.error);
  return r;
}

export function createLibraryActions(nav: ShellNav, boards: () => readonly BoardLike[]) {
  const nameOf = (id: string) => boards().find((b) => b.id === id)?.name || '未命名画布';
  return {
    async create(category: string): Promise<string | null> {
      const r = await report(QVUWorkspaces.create() as Promise<Answer>);
      if (!r.ok || !r.id) return null;
      if (category) await report(QVUWorkspaces.assignCategory(r.id, category) as Promise<Answer>);
      return r.id;
    },
    rename: (id: string, name: string) => report(QVUWorkspaces.rename(id, name) as Promise<Answer>),
    toggleStar: (id: string) => report(QVUWorkspaces.toggleStar(id) as Promise<Answer>),
    setCategory: (id: string, category: string) =>
      report(QVUWorkspaces.assignCategory(id, category) as Promise<Answer>),
    /** To the bin; the last live board stays, or nothing would be left to show. */
    async trash(id: string): Promise<boolean> {
      if (!boards().some((b) => b.id !== id && !b.deleted)) {
        toast('err', KEEP_ONE);
        return false;
      }
      await nav.forget(id);
      const r = await report(QVUWorkspaces.setDeleted(id, true) as Promise<Answer>);
      if (r.ok) toast('ok', `「${nameOf(id)}」已移到回收站`);
      return r.ok;
    },
    restore: async (id: string) => (await report(QVUWorkspaces.setDeleted(id, false) as Promise<Answer>)).ok,
    async purge(id: string): Promise<boolean> {
      const yes = await ask({
        title: '彻底删除',
        text: `彻底删除「${nameOf(id)}」？此操作无法撤销。`,
        okText: '彻底删除',
      });
      if (!yes) return false;
      const r = await report(QVUWorkspaces.purgeWs(id) as Answer);
      if (r.ok) await nav.forget(id);
      return r.ok;
    },
    async emptyTrash(): Promise<boolean> {
      const n = boards().filter((b) => b.deleted).length;
      if (!n) return false;
      const yes = await ask({
        title: '清空回收站',
        text: `彻底删除回收站中的 ${n} 个画布？此操作无法撤销。`,
        okText: '清空',
      });
      if (!yes) return false;
      return (await report(QVUWorkspaces.emptyTrash() as Answer)).ok;
    },
  };
}

export type LibraryActions = ReturnType<typeof createLibraryActions>;
