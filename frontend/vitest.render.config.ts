import { defineConfig } from 'vitest/config';

// Drives the built page in Chromium; needs `npm run build` first.
export default defineConfig({
  test: {
    include: ['tests/render/**/*.test.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
