import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

// Builds the scan bench page alone, with the scanner's Worker and .wasm as the app bundles them.
export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  base: './',
  logLevel: 'warn',
  build: {
    outDir: process.env.SCAN_BENCH_OUT ?? fileURLToPath(new URL('./dist', import.meta.url)),
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: { input: fileURLToPath(new URL('./scan_bench.html', import.meta.url)) },
  },
  worker: { format: 'es' },
});
