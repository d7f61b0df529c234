/**
 * How many new card elements a frame may build. A card with its full body
 * (selects, result grids, pictures) costs a hundred times a reduced one, and
 * what it costs depends on the machine: the budget learns the cost per card
 * from the renders it lets through and keeps each frame's share near a few
 * milliseconds. Cards it holds back are painted on the edge surface meanwhile.
 */
import type { LodMode } from '../geometry';

/** Milliseconds of rendering and committing new cards one frame may spend. */
export const FRAME_MOUNT_MS = 5;
/** New cards a frame takes whatever they cost, so a board always fills in. */
export const MIN_PER_FRAME = 2;

type Costed = Exclude<LodMode, 'plain'>;

export interface MountBudget {
  /** The first `n` of `fresh` (nearest first) this frame builds. */
  take<T>(fresh: readonly T[], modeOf: (n: T) => Costed): T[];
  /** The render that built the last batch took `ms`. */
  measured(ms: number): void;
  /** Per-card estimate, for tests and benches. */
  cost(mode: Costed): number;
}

export function createMountBudget(frameMs = FRAME_MOUNT_MS): MountBudget {
  const est: Record<Costed, number> = { full: 1.5, lite: 0.04 };
  let predicted = 0;
  return {
    take(fresh, modeOf) {
      const out: (typeof fresh)[number][] = [];
      let spent = 0;
      for (const n of fresh) {
        const c = est[modeOf(n)];
        if (out.length >= MIN_PER_FRAME && spent + c > frameMs) break;
        spent += c;
        out.push(n);
      }
      predicted = spent;
      return out;
    },
    measured(ms) {
      if (!(predicted > 0) || !Number.isFinite(ms) || ms < 0) return;
      // Halfway towards what was seen: one slow frame (a collection, a busy machine) moves it, never flips it.
      const k = Math.min(8, Math.max(0.125, ms / predicted));
      const f = 1 + 0.5 * (k - 1);
      est.full = Math.min(50, Math.max(0.05, est.full * f));
      est.lite = Math.min(5, Math.max(0.002, est.lite * f));
      predicted = 0;
    },
    cost: (mode) => est[mode],
  };
}
