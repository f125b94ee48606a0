/// <reference types="vitest" />
import { readFileSync } from 'node:fs';
import { defineConfig } from 'vite';

// The web form carries the same version as the desktop app and the relay: one number, kept in CMake.
const versionFile = readFileSync(new URL('../cmake/quillpost_version.cmake', import.meta.url), 'utf8');
const version = /set\(QUILLPOST_VERSION\s+([0-9.]+)\)/.exec(versionFile)?.[1];
if (!version) throw new Error('QUILLPOST_VERSION not found in cmake/quillpost_version.cmake');
const build = process.env.QUILLPOST_BUILD_NUMBER ?? '1';

export default defineConfig({
  // Served by quill_relay under /app/; every asset name carries a content hash (cached as immutable).
  base: '/app/',
  define: {
    __QUILLPOST_VERSION__: JSON.stringify(version),
    __QUILLPOST_BUILD__: JSON.stringify(build),
  },
  build: {
    outDir: process.env.QUILLPOST_WEB_OUT ?? 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // No inline scripts or styles may be needed: the relay's Content-Security-Policy forbids them.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  worker: { format: 'es' },
  test: {
    environment: 'jsdom',
    include: ['tests/unit/**/*.test.ts'],
  },
});
