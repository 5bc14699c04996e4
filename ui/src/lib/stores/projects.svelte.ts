// The project folders the user registered, kept in local storage, merged with the
// project folders that installed rows name. The back end keeps no copy: each
// reconcile reads the same storage entry and scans those folders.
import { invoke, openDialog } from '$lib/bridge';
import { i18n } from '$lib/i18n/i18n.svelte';
import { installStore, type InstallStore } from './install.svelte';
import { readTextList, writeKey } from '$lib/base/storage';
import { STORAGE_KEYS } from '$lib/base/storage-keys';
import { toasts } from '$lib/base/toasts.svelte';

export interface ProjectEntry {
  path: string;
  /** The folder's name, or as much of its path as tells it from another of that name. */
  label: string;
  /** Distinct agents installed in the folder (rows in state "removed" do not count). */
  installedCount: number;
  /** The folder is not on the disk (moved, deleted, or a path typed wrong). */
  missing: boolean;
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

const components = (path: string) => path.replace(/[/\\]+$/, '').split(/[/\\]/);

/**
 * Labels that tell folders apart: each folder's name, and where two share a name,
 * as many of the last components of their paths as make each one different
 * ("shop/webshop" and "old/webshop"), up to the whole path.
 */
export function distinctLabels(paths: readonly string[]): string[] {
  const labels = paths.map(folderLabel);
  const depth = paths.map(() => 1);
  for (let round = 0; round < 64; round += 1) {
    const seen = new Map<string, number[]>();
    labels.forEach((label, index) => seen.set(label, [...(seen.get(label) ?? []), index]));
    let changed = false;
    for (const indexes of seen.values()) {
      if (indexes.length < 2) continue;
      for (const index of indexes) {
        const parts = components(paths[index]);
        if (depth[index] >= parts.length) continue;
        depth[index] += 1;
        labels[index] = depth[index] >= parts.length ? paths[index] : parts.slice(-depth[index]).join('/');
        changed = true;
      }
    }
    if (!changed) break;
  }
  return labels;
}

export class ProjectsRegistry {
  registered = $state.raw<string[]>([]);
  hydrated = false;
  /** Folders the back end found missing at the last look; unknown ones count as there. */
  missing = $state.raw<ReadonlySet<string>>(new Set());

  list = $derived.by<ProjectEntry[]>(() => {
    const folders = new Map<string, Set<string>>(this.registered.map((path) => [path, new Set()]));
    for (const row of this.#installs.installed) {
      if (row.state === 'removed' || !row.projectPath) continue;
      let slugs = folders.get(row.projectPath);
      if (!slugs) folders.set(row.projectPath, (slugs = new Set()));
      // Installs of agents the catalog lacks keep the folder listed, not counted.
      if (this.#installs.inCatalog(row.slug)) slugs.add(row.slug);
    }
    const paths = [...folders.keys()];
    const labels = distinctLabels(paths);
    const collator = new Intl.Collator(i18n.locale);
    return paths
      .map((path, index) => ({
        path,
        label: labels[index],
        installedCount: folders.get(path)!.size,
        missing: this.missing.has(path)
      }))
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
    await Promise.all([this.#installs.reconcile(), this.checkFolders()]);
  }

  /** Asks the back end which of the known folders are on the disk; a failed look changes nothing. */
  async checkFolders(): Promise<void> {
    const rows = await this.#look(this.registered);
    if (rows) this.missing = new Set(rows.filter((row) => row.exists === false).map((row) => row.path));
  }

  /** Whether a folder is on the disk; true when the back end cannot say. */
  async folderExists(path: string): Promise<boolean> {
    const rows = await this.#look([path]);
    return rows?.find((row) => row.path === path)?.exists !== false;
  }

  /** The folders among `paths` that are not on the disk; none when the back end cannot say. */
  async missingOf(paths: readonly string[]): Promise<Set<string>> {
    const wanted = new Set(paths);
    const rows = await this.#look([...wanted]);
    return new Set((rows ?? []).filter((row) => row.exists === false && wanted.has(row.path)).map((row) => row.path));
  }

  async #look(paths: readonly string[]) {
    try {
      const rows = await invoke('projects_list', { projectRoots: [...paths] });
      return Array.isArray(rows) ? rows : null;
    } catch {
      return null;
    }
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

  /**
   * Asks for a folder and registers it; answers the path, or null when cancelled.
   * A folder that is not on the disk (a name typed wrong in the picker) is refused
   * with a notice, as if cancelled. Callers refresh.
   */
  async addViaPicker(): Promise<string | null> {
    const answer = await openDialog({ directory: true, title: i18n.t('projects.chooseFolderTitle') });
    const path = typeof answer === 'string' ? answer : Array.isArray(answer) ? (answer[0] ?? null) : null;
    if (path === null) return null;
    if (!(await this.folderExists(path))) {
      toasts.error(i18n.t('projects.folderMissing'), i18n.t('projects.folderMissingBody', { path }));
      return null;
    }
    this.register(path);
    if (this.missing.has(path)) this.missing = new Set([...this.missing].filter((item) => item !== path));
    return path;
  }
}

export const projectsRegistry = new ProjectsRegistry();
