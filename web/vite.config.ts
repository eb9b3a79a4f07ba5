import { defineConfig } from 'vitest/config';
import preact from '@preact/preset-vite';

export default defineConfig({
  plugins: [preact()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Every asset is served from the host's table, never inlined into a module.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2022',
  },
  test: {
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    environment: 'node',
    // Each test opens its own migrated database; on a loaded two-core machine the first tests of a
    // file can take several seconds while sql.js and the migrations warm up.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
