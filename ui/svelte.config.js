import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    // One boot document; every other path falls back to it inside the shell,
    // where the client router draws the 404 view.
    adapter: adapter({ pages: 'build', assets: 'build', strict: true }),
    // Module addresses must be absolute: the shell answers unknown paths with
    // the boot document, so a relative "./_app" would break on "/x/y".
    paths: { relative: false },
    // Split, so that the sections and overlays load when first shown; the
    // build config gathers the first screen's code into one chunk.
    output: { preloadStrategy: 'modulepreload', bundleStrategy: 'split' }
  }
};

export default config;
