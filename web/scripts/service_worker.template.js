// The form's service worker (scope /app/): keeps the shell so the page opens without a network and shows
// the connection status. Pages: network first, the kept copy when the network fails. Hashed assets: the
// kept copy first. The relay's API is never touched.
const version = __SHELL_VERSION__;
const shellFiles = __SHELL_FILES__;
const cachePrefix = 'quillpost-shell-';
const cacheName = cachePrefix + version;
const scope = new URL(self.registration.scope);
const indexUrl = scope.href;

self.addEventListener('install', (event) => {
  event.waitUntil(
    caches.open(cacheName).then((cache) =>
      cache.addAll(shellFiles.map((file) => new Request(new URL(file, scope).href, { cache: 'reload' }))),
    ),
  );
});

// An older shell is removed only when this version takes over, which happens once no page of the older
// one is open (no skipWaiting), so an open page never loses the lazily loaded parts it was built with.
self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((keys) => keys.filter((key) => key.startsWith(cachePrefix) && key !== cacheName))
      .then((old) => Promise.all(old.map((key) => caches.delete(key))))
      .then(() => self.clients.claim()),
  );
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  if (url.origin !== scope.origin || !url.pathname.startsWith(scope.pathname)) return;
  if (url.pathname.startsWith('/api/')) return;
  if (request.mode === 'navigate') event.respondWith(networkFirst(request, indexUrl));
  else if (url.pathname.startsWith(scope.pathname + 'assets/')) event.respondWith(cacheFirst(request));
  else event.respondWith(networkFirst(request, request));
});

async function networkFirst(request, keptAs) {
  try {
    const response = await fetch(request);
    if (response.ok && response.type === 'basic') {
      const copy = response.clone();
      caches.open(cacheName).then((cache) => cache.put(keptAs, copy)).catch(() => {});
    }
    return response;
  } catch (error) {
    const kept = await caches.match(keptAs);
    if (kept) return kept;
    throw error;
  }
}

async function cacheFirst(request) {
  const kept = await caches.match(request);
  if (kept) return kept;
  const response = await fetch(request);
  if (response.ok && response.type === 'basic') {
    const copy = response.clone();
    caches.open(cacheName).then((cache) => cache.put(request, copy)).catch(() => {});
  }
  return response;
}
