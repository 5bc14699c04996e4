import { defineConfig } from 'vitest/config';

// The browser tests drive Chromium from Node; they share one browser per file and
// run the files one after another.
export default defineConfig({
  test: {
    include: ['tests/browser/**/*.e2e.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 30000,
    hookTimeout: 60000
  }
});
