/**
 * Bytes the desktop host keeps for the page (a fetched picture, a clipboard
 * image) come behind a one-time route of the app scheme instead of inside a
 * bridge reply: the page reads the route once with `fetch`.
 */
const ROUTE = /^qvu:\/\/app\/__fetched\/[A-Za-z0-9_-]+$/;

export const isHostRoute = (v: unknown): v is string => typeof v === 'string' && ROUTE.test(v);

export type RouteFetch = (url: string, init?: RequestInit) => Promise<Response>;

/** The route's bytes; a used, expired or unknown route fails with its status. */
export async function readHostRoute(route: unknown, fetchImpl: RouteFetch = (u, i) => fetch(u, i)): Promise<Blob> {
  if (!isHostRoute(route)) throw new Error('宿主返回的数据地址无效');
  const r = await fetchImpl(route, { cache: 'no-store' });
  if (!r.ok) throw new Error('HTTP ' + r.status);
  return r.blob();
}
