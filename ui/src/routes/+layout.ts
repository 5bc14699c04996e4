// The page is drawn only in the web view; the build emits one prerendered shell.
export const ssr = false;
export const prerender = true;
