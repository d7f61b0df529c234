// Full board-list save in the page: real local storage, the store's own record texts.
import type { Board } from '../../page/document/model';
import { QVUStorageLocal } from '../../page/storage/local';
import { createWorkspaceStore } from '../../page/storage/workspaceStore';
import { generateBoard } from '../lib/board-gen';

interface Figure {
  name: string;
  size: number;
  median: number;
  p95: number;
  samples: number;
}

const stat = (xs: number[]) => {
  const s = xs.slice().sort((a, b) => a - b);
  return { median: s[Math.floor(s.length / 2)], p95: s[Math.min(s.length - 1, Math.floor(s.length * 0.95))] };
};

async function runBoardsBench(sizes: number[] = [1000, 5000], runs = 25): Promise<Figure[]> {
  const out: Figure[] = [];
  for (const size of sizes) {
    localStorage.clear();
    const local = QVUStorageLocal.create({ storage: localStorage });
    const setTimes: number[] = [];
    const keys = {
      ...local,
      rawSet: (k: string, v: unknown) => {
        const t0 = performance.now();
        const r = local.rawSet(k, v);
        setTimes.push(performance.now() - t0);
        return r;
      },
    };
    // Stored, then read back as the page does at start: the engine's strings are then the ones an opened board holds.
    await createWorkspaceStore({ keys: local }).save({
      workspaces: [
        { id: 'ws_big', name: 'big', ...generateBoard({ nodes: size, seed: 7 }) },
        { id: 'ws_small', name: 'small', ...generateBoard({ nodes: 20, seed: 3 }) },
      ],
      activeId: 'ws_big',
    });
    const store = createWorkspaceStore({ keys });
    const tr = performance.now();
    const read = store.read();
    const readMs = performance.now() - tr;
    if (!read.ok || !read.list) throw new Error('stored boards did not read back');
    const [big, small] = read.list.workspaces as Board[];
    const changed: number[] = [];
    const unchanged: number[] = [];
    let nodes = big.nodes;
    // The first save after opening serialises every element once; later ones reuse those texts.
    const t0 = performance.now();
    await store.save({ workspaces: [big, small], activeId: 'ws_big' });
    const first = performance.now() - t0;
    setTimes.length = 0;
    for (let i = 0; i < runs; i++) {
      // One text edit on the big board: the signature differs, the board is written.
      nodes = nodes.map((n, j) => (j === i % nodes.length ? { ...n, data: { ...n.data, text: `edit ${i}` } } : n));
      const list = [{ ...big, nodes }, small];
      let t = performance.now();
      const a = await store.save({ workspaces: list, activeId: 'ws_big' });
      changed.push(performance.now() - t);
      if (!a.ok) throw new Error(a.error);
      // Nothing changed: both boards are skipped, only the index is written.
      t = performance.now();
      await store.save({ workspaces: list, activeId: 'ws_big' });
      unchanged.push(performance.now() - t);
    }
    out.push({ name: 'reading the list (opening)', size, median: readMs, p95: readMs, samples: 1 });
    out.push({ name: 'first save after opening', size, median: first, p95: first, samples: 1 });
    out.push({ name: 'full save, board changed', size, ...stat(changed), samples: runs });
    out.push({ name: '  of which the board write', size, ...stat(setTimes), samples: setTimes.length });
    out.push({ name: 'full save, nothing changed', size, ...stat(unchanged), samples: runs });
    const chars = (localStorage.getItem('qvu_ws_ws_big') ?? '').length;
    out.push({ name: 'stored board (kchars)', size, median: chars / 1000, p95: chars / 1000, samples: 1 });
  }
  return out;
}

(globalThis as { runBoardsBench?: typeof runBoardsBench }).runBoardsBench = runBoardsBench;
