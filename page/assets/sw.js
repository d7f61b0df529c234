// Offline cache of the web build: keeps a waiting new version until the page
// asks for it, and caches images from other origins (bounded). Only answers
// known to be good are kept: an error kept here would be shown for good.
const IMG_CACHE = 'qvu-img-v1';
const IMG_MAX = 300;

// Origins that refused a CORS request while the network was up. Their answers
// are opaque (the status cannot be read), so they are passed through uncached.
// Held in memory only: a restarted worker asks them again.
const noCors = new Set();

self.addEventListener('install', () => {
  // Stay waiting until the page posts "skipWaiting".
});

self.addEventListener('message', (event) => {
  if (event.data === 'skipWaiting') self.skipWaiting();
});

self.addEventListener('activate', (event) => {
  event.waitUntil(self.clients.claim());
});

async function trim(cache) {
  const keys = await cache.keys();
  for (let i = 0; i < keys.length - IMG_MAX; i++) await cache.delete(keys[i]);
}

const good = (res) => !!res && res.type !== 'opaque' && res.ok && res.status === 200;

/**
 * A plain <img> asks without CORS and gets an opaque answer, which may hide a
 * 404 or 500. Asking with CORS (no credentials) first makes the status
 * readable; when the host refuses or the answer is not good, the page's own
 * request is made and its answer passed through.
 */
async function fetchReadable(req, url) {
  if (req.mode !== 'no-cors' || noCors.has(url.origin)) return fetch(req);
  let res = null;
  try {
    res = await fetch(url.href, { mode: 'cors', credentials: 'omit', referrerPolicy: req.referrerPolicy });
  } catch {
    // refused by CORS, or offline: the page's request below tells which
  }
  if (good(res)) return res;
  const plain = await fetch(req);
  if (!res) noCors.add(url.origin);
  return plain;
}

self.addEventListener('fetch', (event) => {
  const req = event.request;
  if (req.method !== 'GET' || req.destination !== 'image') return;
  const url = new URL(req.url);
  if (url.origin === self.location.origin || url.protocol !== 'https:') return;
  event.respondWith(
    (async () => {
      const cache = await caches.open(IMG_CACHE);
      const hit = await cache.match(req);
      if (hit && hit.type !== 'opaque') return hit;
      // Opaque entries were kept by an earlier version and may hold an error.
      if (hit) await cache.delete(req);
      const res = await fetchReadable(req, url);
      if (good(res)) {
        await cache.put(req.url, res.clone());
        trim(cache).catch(() => {});
      }
      return res;
    })(),
  );
});
