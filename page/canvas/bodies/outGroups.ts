/**
 * The result groups an output node shows: one group per producer and task,
 * the newest entry of each variant, successful pictures only. Groups of tasks
 * the producer no longer has go last and are counted apart.
 */
import { resultPictureOf } from '../../generation/results';

export interface OutProducer {
  id: string;
  x: number;
  y: number;
  /** The producer's current tasks, in task order. */
  tasks: readonly { id: string; title?: string }[];
  /** The stored result entries. */
  result: unknown;
}

export interface OutItem {
  /** The stored picture: an address or an image reference. */
  src: unknown;
  width: number | null;
  height: number | null;
  producerId: string;
  taskId: string;
  vi: number;
}

export interface OutGroup {
  key: string;
  producerId: string;
  taskId: string;
  /** The label with its repeat mark. */
  label: string;
  /** "▸ 组 k/count · label". */
  title: string;
  /** The task is not among the producer's current ones. */
  stale: boolean;
  items: OutItem[];
}

export interface OutGroups {
  groups: OutGroup[];
  /** Pictures in groups of changed tasks. */
  staleCount: number;
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const side = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : null);
const hasPicture = (v: unknown): boolean => (typeof v === 'string' ? v !== '' : isObj(v));

/** Canvas order of producers: top to bottom, then left to right. */
type Placed = Pick<OutProducer, 'id' | 'x' | 'y'>;
export const producerOrder = (a: Placed, b: Placed): number =>
  a.y - b.y || a.x - b.x || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

/** The mark a label gets on its n-th occurrence (1-based). */
export function repeatMark(n: number): string {
  if (n <= 1) return '';
  return ' ' + (['②', '③', '④'][n - 2] ?? '⑤');
}

/** An entry's label without a trailing " · " and number. */
export const baseLabel = (label: unknown): string => text(label).replace(/\s*·\s*\d+$/, '');

/** Size caption: width × height, "?" for an unknown side. */
export const sizeCaption = (w: number | null, h: number | null): string => (w ?? '?') + '×' + (h ?? '?');

interface Pending {
  producerId: string;
  taskId: string;
  stale: boolean;
  order: number;
  newestAt: number;
  rawLabel: string;
  variants: Map<number, Obj>;
}

export function outGroups(producers: readonly OutProducer[]): OutGroups {
  const known: Pending[] = [];
  const unknown: Pending[] = [];
  for (const p of [...producers].sort(producerOrder)) {
    const taskIndex = new Map(p.tasks.map((t, i) => [t.id, i] as const));
    const byTask = new Map<string, Pending>();
    const entries = Array.isArray(p.result) ? p.result : [];
    for (const e of entries) {
      if (!isObj(e)) continue;
      const taskId = typeof e.promptId === 'string' ? e.promptId : String(e.promptId ?? '');
      const vi = Math.max(0, Math.floor(num(e.vi)));
      let g = byTask.get(taskId);
      if (!g) {
        const idx = taskIndex.get(taskId);
        g = {
          producerId: p.id,
          taskId,
          stale: idx === undefined,
          order: idx ?? 0,
          newestAt: -Infinity,
          rawLabel: '',
          variants: new Map(),
        };
        byTask.set(taskId, g);
      }
      const prev = g.variants.get(vi);
      // The newest entry of a variant wins; a tie keeps the later one in the list.
      if (!prev || num(e.at) >= num(prev.at)) g.variants.set(vi, e);
    }
    const mine = [...byTask.values()];
    for (const g of mine) {
      let newest: Obj | null = null;
      for (const e of g.variants.values()) if (!newest || num(e.at) >= num(newest.at)) newest = e;
      g.newestAt = newest ? num(newest.at) : 0;
      const task = p.tasks[taskIndexOf(p, g.taskId)];
      g.rawLabel = text(task?.title) || text(newest?.taskTitle) || baseLabel(newest?.label) || '结果';
    }
    known.push(...mine.filter((g) => !g.stale).sort((a, b) => a.order - b.order));
    unknown.push(...mine.filter((g) => g.stale).sort((a, b) => a.newestAt - b.newestAt));
  }
  const built: Omit<OutGroup, 'title' | 'label'>[] = [];
  const labels: string[] = [];
  for (const g of [...known, ...unknown]) {
    const items: OutItem[] = [];
    for (const vi of [...g.variants.keys()].sort((a, b) => a - b)) {
      const e = g.variants.get(vi)!;
      const list = Array.isArray(e.items) ? e.items : [];
      for (const it of list) {
        const src = isObj(it) && it.ok === true && hasPicture(it.url) ? it.url : resultPictureOf(it);
        if (!src || !isObj(it)) continue;
        items.push({
          src,
          width: side(it.width),
          height: side(it.height),
          producerId: g.producerId,
          taskId: g.taskId,
          vi,
        });
      }
    }
    if (!items.length) continue;
    built.push({
      key: g.producerId + '::' + g.taskId,
      producerId: g.producerId,
      taskId: g.taskId,
      stale: g.stale,
      items,
    });
    labels.push(g.rawLabel);
  }
  const seen = new Map<string, number>();
  const count = built.length;
  const groups: OutGroup[] = built.map((g, i) => {
    const n = (seen.get(labels[i]) ?? 0) + 1;
    seen.set(labels[i], n);
    const label = labels[i] + repeatMark(n);
    return { ...g, label, title: '▸ 组 ' + (i + 1) + '/' + count + ' · ' + label };
  });
  const staleCount = groups.filter((g) => g.stale).reduce((s, g) => s + g.items.length, 0);
  return { groups, staleCount };
}

function taskIndexOf(p: OutProducer, id: string): number {
  return p.tasks.findIndex((t) => t.id === id);
}

/** Every picture of the groups, in the order shown. */
export const outItems = (r: OutGroups): OutItem[] => r.groups.flatMap((g) => g.items);
