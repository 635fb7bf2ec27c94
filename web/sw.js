// The page's service worker: it keeps the page's own files, so that after one visit the page
// opens and works with no network. Each request goes to the network first, so that a new
// version of the page is seen at once, and is answered from the kept copy when the network
// fails. It never sees an archive: those are read from their File in the page's worker.
'use strict';

const CACHE = 'ulb-page-1';
// Everything the page loads; the service worker is not ready until every one is kept.
const FILES = ['./', 'index.html', 'style.css', 'app.js', 'archive-view.js', 'entry-viewer.js',
  'found-view.js', 'format.js', 'make-view.js', 'worker-client.js', 'worker.js', 'ulb-wasm.js',
  'ulb-wasm.wasm', 'vendor/fflate.js', 'vendor/fflate.LICENSE.txt', 'manifest.webmanifest',
  'icon.svg', 'sample.ulb'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((name) => name !== CACHE).map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(CACHE);
    try {
      const response = await fetch(request);
      if (response.ok) await cache.put(request, response.clone());
      return response;
    } catch (error) {
      // ?sample and the like are the page itself.
      const kept = await cache.match(request, { ignoreSearch: true });
      if (kept) return kept;
      throw error;
    }
  })());
});
