// The two catalogs one click sets up, offered by the first-run dialog and by the
// catalog settings alike: the managed clone and the catalog bundled with the
// program, each with its icon and the notice that says it is in use.
import Package from '@lucide/svelte/icons/package';
import Sparkles from '@lucide/svelte/icons/sparkles';
import type { Component } from 'svelte';
import type { CorpusMeta } from '$lib/bridge';
import type { TextKey } from '$lib/i18n/en';
import { catalogStore } from '$lib/stores/catalog.svelte';

export const QUICK_CATALOGS = {
  managed: { icon: Sparkles, run: () => catalogStore.provisionManaged(), done: 'catalog.setupManaged' },
  bundled: { icon: Package, run: () => catalogStore.useBundled(), done: 'catalog.usingBundled' }
} as const satisfies Record<
  string,
  { icon: Component<{ size?: number }>; run: () => Promise<CorpusMeta>; done: TextKey }
>;

export type QuickCatalog = keyof typeof QUICK_CATALOGS;
