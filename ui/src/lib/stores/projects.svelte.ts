// The project folders the user registered, kept in local storage, merged with the
// project folders that installed rows name. The back end keeps no copy: each
// reconcile reads the same storage entry and scans those folders.
import { openDialog } from '$lib/bridge';
import { i18n } from '$lib/i18n/i18n.svelte';
import { installStore, type InstallStore } from './install.svelte';
import { readTextList, writeKey } from '$lib/base/storage';
import { STORAGE_KEYS } from '$lib/base/storage-keys';

export interface ProjectEntry {
  path: string;
  label: string;
  /** Distinct agents installed in the folder (rows in state "removed" do not count). */
  installedCount: number;
}

/** The last component of a folder path, split at "/" and "\"; the path itself when that is empty. */
export function folderLabel(path: string): string {
  const last =
    path
      .replace(/[/\\]+$/, '')
      .split(/[/\\]/)
      .pop() ?? '';
  return last === '' ? path : last;
}

export class ProjectsRegistry {
  registered = $state.raw<string[]>([]);
  hydrated = false;

  list = $derived.by<ProjectEntry[]>(() => {
    const folders = new Map<string, Set<string>>(this.registered.map((path) => [path, new Set()]));
    for (const row of this.#installs.installed) {
      if (row.state === 'removed' || !row.projectPath) continue;
      let slugs = folders.get(row.projectPath);
      if (!slugs) folders.set(row.projectPath, (slugs = new Set()));
      slugs.add(row.slug);
    }
    const collator = new Intl.Collator(i18n.locale);
    return [...folders]
      .map(([path, slugs]) => ({ path, label: folderLabel(path), installedCount: slugs.size }))
      .sort((a, b) => collator.compare(a.label, b.label));
  });

  #installs: InstallStore;

  constructor(installs: InstallStore = installStore) {
    this.#installs = installs;
  }

  hydrate(): void {
    if (this.hydrated) return;
    this.hydrated = true;
    const stored = readTextList(STORAGE_KEYS.projects);
    if (stored) this.registered = [...new Set(stored)];
  }

  persist(): void {
    writeKey(STORAGE_KEYS.projects, JSON.stringify(this.registered));
  }

  async refresh(): Promise<void> {
    this.hydrate();
    await this.#installs.reconcile();
  }

  register(path: string): void {
    if (this.registered.includes(path)) return;
    this.registered = [...this.registered, path];
    this.persist();
    // A reconcile under way was sent without this folder: the next refresh must not join it.
    this.#installs.noteChange();
  }

  unregister(path: string): void {
    this.registered = this.registered.filter((item) => item !== path);
    this.persist();
    this.#installs.noteChange();
  }

  /** Asks for a folder and registers it; answers the path, or null when cancelled. Callers refresh. */
  async addViaPicker(): Promise<string | null> {
    const answer = await openDialog({ directory: true, title: i18n.t('projects.chooseFolderTitle') });
    const path = typeof answer === 'string' ? answer : Array.isArray(answer) ? (answer[0] ?? null) : null;
    if (path !== null) this.register(path);
    return path;
  }
}

export const projectsRegistry = new ProjectsRegistry();
