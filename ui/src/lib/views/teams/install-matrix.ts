// The install matrix belongs to the Agents section's views. Teams and Runbooks open
// it when the page is built with it; until then their deploy buttons stay disabled.
import type { Component } from 'svelte';

export interface InstallMatrixProps {
  title: string;
  agentSlugs: readonly string[];
  onClose: () => void;
}

const modules = import.meta.glob<Component<InstallMatrixProps>>('../install/InstallMatrix.svelte', {
  eager: true,
  import: 'default'
});

export const InstallMatrix: Component<InstallMatrixProps> | null = Object.values(modules)[0] ?? null;
