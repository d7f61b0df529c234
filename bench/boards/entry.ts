// Full board-list save in the page: real localStorage, SubtleCrypto signatures.
import type { Board } from '../../page/canvas/model';
import { QVUStorageLocal } from '../../page/storage/local';
import { createWorkspaceStore } from '../../page/storage/workspaceStore';
import { generateBoard } from '../lib/board-gen';

interface Figure { name: string; size: number; median: number; p95: number; samples: number }

const stat = (xs: number[]) => {
  const s = xs.slice().sort((a, b) => a - b);
  return { median: s[Math.floor(s.length / 2)], p95: s[Math.min(s.length - 1, Math.floor(s.length * 0.95))] };
};

async function runBoardsBench(sizes: number[] = [1000, 5000], runs = 15): Promise<Figure[]> {
  const out: Figure[] = [];
  for (const size of sizes) {
    localStorage.clear();
    const local = QVUStorageLocal.create({ storage: localStorage });
    const setTimes: number[] = [];
    const keys = { ...local, rawSet: (k: string, v: unknown) => { const t0 = performance.now(); const r = local.rawSet(k, v); setTimes.push(performance.now() - t0); return r; } };
    const store = createWorkspaceStore({ keys });
    const big: Board = { id: 'ws_big', name: 'big', ...generateBoard({ nodes: size, seed: 7 }) };
    const small: Board = { id: 'ws_small', name: 'small', ...generateBoard({ nodes: 20, seed: 3 }) };
    const changed: number[] = [];
    const unchanged: number[] = [];
    let nodes = big.nodes;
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
    out.push({ name: 'full save, board changed', size, ...stat(changed), samples: runs });
    out.push({ name: '  of which the board write', size, ...stat(setTimes), samples: setTimes.length });
    out.push({ name: 'full save, nothing changed', size, ...stat(unchanged), samples: runs });
    const chars = (localStorage.getItem('qvu_ws_ws_big') ?? '').length;
    out.push({ name: 'stored board (kchars)', size, median: chars / 1000, p95: chars / 1000, samples: 1 });
  }
  return out;
}

(globalThis as { runBoardsBench?: typeof runBoardsBench }).runBoardsBench = runBoardsBench;
