import { defineConfig } from 'vitest/config';

// Drives the built dist/ in Debian's Chromium; one browser for the whole file.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/browser/**/*.test.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
