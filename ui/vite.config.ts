import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';
import { buildDefines } from './build-config.js';

export default defineConfig({
  plugins: [sveltekit()],
  define: buildDefines(),
  build: { sourcemap: false },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
    setupFiles: ['src/test-setup.ts']
  },
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined
});
