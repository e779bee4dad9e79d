import { defineConfig } from 'vitest/config';

// Measures the built history page in Chromium and prints the figures; needs `npm run build` first.
// Nothing here fails on a time: the figures go to bench/RESULTS.md.
export default defineConfig({
  test: {
    include: ['bench/**/*.bench-run.ts'],
    testTimeout: 300_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
