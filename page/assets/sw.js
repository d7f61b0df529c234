// Offline cache of the web build: keeps a waiting new version until the page
// asks for it, and caches images from other origins (bounded).
const IMG_CACHE = 'qvu-img-v1';
const IMG_MAX = 300;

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

self.addEventListener('fetch', (event) => {
  const req = event.request;
  if (req.method !== 'GET' || req.destination !== 'image') return;
  const url = new URL(req.url);
  if (url.origin === self.location.origin || url.protocol !== 'https:') return;
  event.respondWith(
    (async () => {
      const cache = await caches.open(IMG_CACHE);
      const hit = await cache.match(req);
      if (hit) return hit;
      const res = await fetch(req);
      if (res.ok || res.type === 'opaque') {
        await cache.put(req, res.clone());
        trim(cache).catch(() => {});
      }
      return res;
    })(),
  );
});
