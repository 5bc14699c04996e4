import { browser } from '$app/environment';
import { i18n } from '$lib/i18n/i18n.svelte';

// The page is drawn only in the web view; the build emits one prerendered shell.
export const ssr = false;
export const prerender = true;

// The page mounts once the start-up language's table is in, so its first frame
// already speaks that language.
export async function load() {
  if (browser) await i18n.init();
}
