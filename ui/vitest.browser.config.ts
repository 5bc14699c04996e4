import { defineConfig } from 'vitest/config';

// The browser tests drive Chromium from Node; they share one browser per file and
// run the files one after another.
export default defineConfig({
  test: {
    include: ['tests/browser/**/*.e2e.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 30000,
    hookTimeout: 60000,
    // A bound on a hang, not a judgement of speed: on a busy machine the page may
    // take seconds to boot, and one second of polling fails tests that are right.
    expect: { poll: { timeout: 15000 } }
  }
});
