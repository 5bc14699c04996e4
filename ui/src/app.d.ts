// See https://svelte.dev/docs/kit/types#app.d.ts
declare global {
  namespace App {}
  /** The release manifest address the build was configured with (see build-config.js). */
  const __DUZOZA_UPDATE_ENDPOINT__: string;
}
export {};
