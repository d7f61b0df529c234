/** Test-only switches the browser suite sets on the page (never set by the app). */
export interface CardTestHooks {
  /** Renders of each card's frame, by node id. */
  cardRenders?: Record<string, number>;
  /** Renders of bodies that also redraw on their own, by node id. */
  bodyRenders?: Record<string, number>;
  /** A kind whose body throws. */
  bodyFault?: string;
}

export const testHooks = (): CardTestHooks | undefined =>
  (globalThis as { __qvuCardTest?: CardTestHooks }).__qvuCardTest;

export function countBodyRender(id: string): void {
  const counts = testHooks()?.bodyRenders;
  if (counts) counts[id] = (counts[id] ?? 0) + 1;
}
