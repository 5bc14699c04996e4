// The one gateway to installing: what is installed where, the tools and their
// versions, the default install targets, and every install-changing command.
import {
  invoke,
  errorText,
  BackendError,
  type AgentDiff,
  type InstallRecord,
  type InstalledAgent,
  type ToolInfo
} from '$lib/bridge';
import type { BackupRestore } from '$lib/bridge/commands';
import { backupRestore } from '$lib/bridge/wrappers';
import { i18n } from '$lib/i18n/i18n.svelte';
import { installTargets } from '$lib/registry/tools';
import {
  ACTIVITY_TARGETS_CAP,
  activityLog,
  failedInstallLine,
  type ActivityBackup,
  type ActivityLog,
  type ActivityTarget
} from './activity.svelte';
import { corpusStore, type CorpusStore } from './corpus.svelte';
import { ReplyOrder } from '$lib/base/reply-order';
import { readTextList, writeKey } from '$lib/base/storage';
import { STORAGE_KEYS } from '$lib/base/storage-keys';

export const DEFAULT_TARGET = 'claudeCode';

/** Asks for a fresh look this close together are one rescan, sent once they stop. */
export const RESCAN_SOON_MS = 300;

export type BulkKind = 'install' | 'update' | 'track' | 'uninstall';

export interface InstallItem {
  slug: string;
  tool: string;
  projectPath: string | null;
}

/** One item of a bulk run that failed, with the reason shown for it. */
export interface BulkFailure {
  item: InstallItem;
  reason: string;
}

export interface BulkOutcome {
  ok: number;
  fail: number;
  /** The failed items in run order. */
  failures: BulkFailure[];
  /** Where the run copied the files it replaced. */
  backups: string[];
}

/**
 * Whether a failure is the back end's refusal of an agent the active catalog
 * lacks (InvalidArgument "not in this catalog: {slug}"): a name that is not
 * there, not a failed file operation.
 */
export function isNotInCatalog(failure: unknown): boolean {
  const error = BackendError.from(failure);
  return error.code === 'invalid_argument' && (error.detail ?? '').startsWith('not in this catalog');
}

/** The reason shown for a failed item: an agent not in this catalog says so in the state's own word. */
export function failureReason(failure: unknown): string {
  return isNotInCatalog(failure) ? i18n.t('state.notInCatalog') : errorText(failure);
}

/** The copies of replaced files an answer names (none for the commands that answer nothing). */
function backupsOf(answer: unknown): string[] {
  const backups = (answer as { backups?: unknown } | null)?.backups;
  return Array.isArray(backups) ? backups.filter((path): path is string => typeof path === 'string') : [];
}

/** The journal's record of the copies an action on one install kept. */
function keptCopies(paths: readonly string[], { slug, tool, projectPath }: InstallItem): ActivityBackup[] {
  return paths.map((path) => ({ path, slug, tool, projectPath }));
}

const BULK_COMMAND = {
  install: 'install_agent',
  uninstall: 'uninstall_agent',
  track: 'track_agent',
  update: 'update_agent'
} as const;

function storedProjectRoots(): string[] {
  return readTextList(STORAGE_KEYS.projects) ?? [];
}

interface RunningReconcile {
  promise: Promise<void>;
  /** The change count when its command was sent: it reflects every change up to there. */
  sentAt: number;
}

export class InstallStore {
  installed = $state.raw<InstalledAgent[]>([]);
  tools = $state.raw<ToolInfo[]>([]);
  versions = $state.raw<Record<string, string | null>>({});
  busy = $state<string | null>(null);
  selectedTools = $state.raw<string[]>([]);

  /** The rows of each slug, in the order received; the lists, dots and pills read it. */
  bySlug = $derived.by(() => {
    const map = new Map<string, InstalledAgent[]>();
    for (const row of this.installed) {
      const rows = map.get(row.slug);
      if (rows) rows.push(row);
      else map.set(row.slug, [row]);
    }
    return map;
  });

  /**
   * The rows of agents the active catalog has: what counts, lenses and charts count.
   * Until the catalog has loaded every row counts, so nothing flashes as missing.
   */
  catalogRows = $derived(this.installed.filter((row) => this.inCatalog(row.slug)));

  #activity: ActivityLog;
  #corpus: CorpusStore;
  #running: RunningReconcile | null = null;
  #queued: Promise<void> | null = null;
  /**
   * Counts what a reconcile sent earlier may have missed: install changes the back end
   * has finished, changes to the folders it scans, and requests for a fresh look at the
   * disk. A reconcile answers for the count it was sent at.
   */
  #changes = 0;
  #soon: ReturnType<typeof setTimeout> | null = null;
  #toolsOrder = new ReplyOrder();
  #versionsOrder = new ReplyOrder();

  constructor(activity: ActivityLog = activityLog, corpus: CorpusStore = corpusStore) {
    this.#activity = activity;
    this.#corpus = corpus;
  }

  // Loading -----------------------------------------------------------------------

  /**
   * One reconcile at a time. A caller joins the one under way when nothing it could
   * have missed happened since it was sent; otherwise one more runs after it and every
   * such caller shares that one.
   */
  reconcile(): Promise<void> {
    if (this.#running && this.#running.sentAt === this.#changes) return this.#running.promise;
    if (this.#running) {
      this.#queued ??= this.#running.promise.then(() => {
        this.#queued = null;
        return this.reconcile();
      });
      return this.#queued;
    }
    const sentAt = this.#changes;
    const promise = (async () => {
      try {
        this.installed = await invoke('installs_reconcile', { projectRoots: storedProjectRoots() });
      } catch {
        // The previous rows stand; sections show them until the next reconcile.
      } finally {
        this.#running = null;
      }
    })();
    this.#running = { promise, sentAt };
    return promise;
  }

  /**
   * A reconcile that sees the disk as it is now. The user may have edited a file after
   * the reconcile under way was sent, so this never settles for that one's answer.
   */
  rescan(): Promise<void> {
    this.noteChange();
    return this.reconcile();
  }

  /**
   * A rescan once the user has settled on what to look at: a section or a detail
   * just opened shows the disk as it is, a file edited by hand as edited. Moving
   * on quickly (keys held through a list) asks for one rescan, not one a step.
   */
  rescanSoon(): void {
    if (this.#soon) clearTimeout(this.#soon);
    this.#soon = setTimeout(() => {
      this.#soon = null;
      void this.rescan();
    }, RESCAN_SOON_MS);
  }

  /**
   * Rescans the installs each time the window gets the focus back, so a file edited
   * in another program reads as changed when the user returns. Answers the function
   * that stops it.
   */
  rescanOnFocus(target: Pick<Window, 'addEventListener' | 'removeEventListener'> = window): () => void {
    const listener = () => void this.rescan();
    target.addEventListener('focus', listener);
    return () => target.removeEventListener('focus', listener);
  }

  /**
   * Creates a tool's user-level agents folder, so that a tool the user has but
   * whose folder is not there yet is detected; answers the folder made.
   */
  async createToolFolder(tool: string): Promise<string> {
    const made = await invoke('tool_folder_create', { tool });
    await this.loadTools();
    return made;
  }

  /** Something a reconcile reads changed outside this store (the registered project folders). */
  noteChange(): void {
    this.#changes += 1;
  }

  // Replies come back from the back end's workers in any order: an older answer that
  // arrives after a newer one is dropped.
  async loadTools(): Promise<void> {
    const ticket = this.#toolsOrder.send();
    let tools: ToolInfo[] = [];
    try {
      tools = await invoke('tools_list');
    } catch {
      // An empty list: no tool shows as detected.
    }
    if (this.#toolsOrder.take(ticket)) this.tools = tools;
  }

  async loadVersions(): Promise<void> {
    const ticket = this.#versionsOrder.send();
    try {
      const rows = await invoke('tool_versions');
      if (this.#versionsOrder.take(ticket))
        this.versions = Object.fromEntries(rows.map((row) => [row.tool, row.version]));
    } catch {
      // Keep the versions already shown.
    }
  }

  loadSelection(): void {
    const known = new Set(installTargets.map((target) => target.id));
    const ids = (readTextList(STORAGE_KEYS.installSelection) ?? []).filter((id) => known.has(id));
    this.selectedTools = ids.length > 0 ? ids : [DEFAULT_TARGET];
  }

  // Queries -----------------------------------------------------------------------

  forSlug(slug: string): InstalledAgent[] {
    return this.bySlug.get(slug) ?? [];
  }

  /**
   * Whether the active catalog has the agent of an install. An install of an agent
   * it lacks (one from another catalog, or one removed from this one) is shown as
   * not in this catalog: the back end has nothing to compare it with, so the sync
   * state it reports says nothing.
   */
  inCatalog(slug: string): boolean {
    return !this.#corpus.loaded || this.#corpus.bySlug.has(slug);
  }

  /** The name of an install's agent: the active catalog's, else the one the back end sent. */
  nameOf(row: Pick<InstalledAgent, 'slug' | 'name'>): string {
    return this.#corpus.bySlug.get(row.slug)?.name ?? row.name;
  }

  versionOf(toolId: string): string | null {
    return this.versions[toolId] ?? null;
  }

  toolLabel(toolId: string): string {
    return installTargets.find((target) => target.id === toolId)?.label ?? toolId;
  }

  isSelected(toolId: string): boolean {
    return this.selectedTools.includes(toolId);
  }

  // Operations --------------------------------------------------------------------

  toggleSelected(toolId: string): void {
    const adding = !this.isSelected(toolId);
    this.selectedTools = adding ? [...this.selectedTools, toolId] : this.selectedTools.filter((id) => id !== toolId);
    writeKey(STORAGE_KEYS.installSelection, JSON.stringify(this.selectedTools));
    this.#activity.log({
      action: 'switch',
      tool: toolId,
      scope: 'user',
      outcome: 'ok',
      event: { kind: 'defaultTarget', added: adding }
    });
  }

  // Each answers the copies the back end kept of the files it replaced.
  uninstall(slug: string, tool: string, projectPath: string | null = null): Promise<string[]> {
    return this.#single('uninstall', 'uninstall_agent', slug, tool, projectPath);
  }

  update(slug: string, tool: string, projectPath: string | null = null): Promise<string[]> {
    return this.#single('update', 'update_agent', slug, tool, projectPath);
  }

  track(slug: string, tool: string, projectPath: string | null = null): Promise<string[]> {
    return this.#single('track', 'track_agent', slug, tool, projectPath);
  }

  async #single(
    action: 'uninstall' | 'update' | 'track',
    command: 'uninstall_agent' | 'update_agent' | 'track_agent',
    slug: string,
    tool: string,
    projectPath: string | null
  ): Promise<string[]> {
    this.busy = `${slug}:${tool}`;
    const entry = this.#journalEntry(action, { slug, tool, projectPath });
    try {
      let answer: unknown;
      try {
        answer = await invoke(command, { slug, tool, projectPath });
      } catch (failure) {
        this.#activity.log({ ...entry, outcome: 'error', detail: errorText(failure) });
        throw failure;
      }
      this.noteChange();
      await this.reconcile();
      if (action === 'uninstall') void this.loadTools();
      const backups = backupsOf(answer);
      const kept = keptCopies(backups, { slug, tool, projectPath });
      this.#activity.log({ ...entry, outcome: 'ok', ...(kept.length > 0 ? { backups: kept } : {}) });
      return backups;
    } finally {
      this.busy = null;
    }
  }

  /** The catalog's name of an agent, when the catalog has it. */
  #agentName(slug: string): string | undefined {
    return this.#corpus.agents.find((agent) => agent.slug === slug)?.name;
  }

  /** What the journal says of an action on one install, before its outcome. */
  #journalEntry(action: 'uninstall' | 'update' | 'track' | 'restore', install: InstallItem) {
    const { slug, tool, projectPath } = install;
    const agentName = this.#agentName(slug);
    return {
      action,
      agentSlug: slug,
      ...(agentName !== undefined ? { agentName } : {}),
      tool,
      scope: projectPath ? ('project' as const) : ('user' as const),
      ...(projectPath ? { projectPath } : {})
    };
  }

  /** The text that names one failed item and its reason, for notices and the journal. */
  failureLine({ item, reason }: BulkFailure): string {
    return failedInstallLine(
      this.#agentName(item.slug) ?? item.slug,
      this.toolLabel(item.tool),
      item.projectPath,
      reason
    );
  }

  async bulk(kind: BulkKind, items: InstallItem[]): Promise<BulkOutcome> {
    const command = BULK_COMMAND[kind];
    let ok = 0;
    const done = new Set<string>();
    const failures: BulkFailure[] = [];
    const backups: string[] = [];
    // What the journal keeps of the run: each install it touched, each copy it made.
    const targets: ActivityTarget[] = [];
    const kept: ActivityBackup[] = [];
    const target = (item: InstallItem, failure?: { failure: unknown }): ActivityTarget => {
      const name = this.#agentName(item.slug);
      // An agent the catalog lacks is said in the words of the moment it is read.
      const why =
        failure &&
        (isNotInCatalog(failure.failure) ? { notInCatalog: true as const } : { reason: errorText(failure.failure) });
      return {
        slug: item.slug,
        ...(name !== undefined ? { name } : {}),
        tool: item.tool,
        projectPath: item.projectPath,
        outcome: failure === undefined ? 'ok' : 'error',
        ...why
      };
    };
    for (const item of items) {
      try {
        const made = backupsOf(
          await invoke(command, { slug: item.slug, tool: item.tool, projectPath: item.projectPath })
        );
        backups.push(...made);
        kept.push(...keptCopies(made, item));
        ok += 1;
        done.add(item.slug);
        if (targets.length < ACTIVITY_TARGETS_CAP) targets.push(target(item));
      } catch (failure) {
        failures.push({ item, reason: failureReason(failure) });
        if (targets.length < ACTIVITY_TARGETS_CAP) targets.push(target(item, { failure }));
      }
      // Even a failed item may have changed files before it failed.
      this.noteChange();
    }
    await this.reconcile();
    void this.loadTools();
    const fail = failures.length;
    // The journal keeps the counts and, with each install, why it failed; its text is
    // made when it is read. A notice shows only the counts.
    this.#activity.log({
      action: kind === 'update' ? 'sync' : 'bulk',
      outcome: fail > 0 ? 'error' : 'ok',
      event: { kind: 'run', run: kind, agents: done.size, installs: ok, failed: fail },
      targets,
      ...(items.length > targets.length ? { targetCount: items.length } : {}),
      ...(kept.length > 0 ? { backups: kept } : {})
    });
    return { ok, fail, failures, backups };
  }

  diff(slug: string, tool: string, projectPath: string | null = null): Promise<AgentDiff> {
    return invoke('agent_diff', { slug, tool, projectPath });
  }

  async forgetProject(path: string, label: string): Promise<void> {
    const event = { kind: 'projectForgotten', project: label } as const;
    try {
      await invoke('project_forget', { projectPath: path });
    } catch (failure) {
      this.#activity.log({ action: 'bulk', outcome: 'error', event, detail: errorText(failure) });
      throw failure;
    }
    this.noteChange();
    await this.reconcile();
    void this.loadTools();
    this.#activity.log({ action: 'bulk', outcome: 'ok', event });
  }

  async exportLoadout(path: string): Promise<number> {
    try {
      const count = await invoke('loadout_export', { path });
      this.#activity.log({ action: 'bulk', outcome: 'ok', event: { kind: 'exported', path, count } });
      return count;
    } catch (failure) {
      this.#activity.log({
        action: 'bulk',
        outcome: 'error',
        event: { kind: 'exported', path },
        detail: errorText(failure)
      });
      throw failure;
    }
  }

  async importLoadout(path: string): Promise<InstallRecord[]> {
    const records = await invoke('loadout_import', { path });
    this.noteChange();
    await this.reconcile();
    void this.loadTools();
    return records;
  }

  /**
   * Puts a backup copy back as the file of its install; the install then reads as
   * edited. An answer that is not `restored` wrote nothing: the file changed since it
   * was installed, and only a call with `confirmChanged` replaces it.
   */
  async restoreBackup(backup: ActivityBackup, confirmChanged = false): Promise<BackupRestore> {
    const { slug, tool, projectPath } = backup;
    const entry = this.#journalEntry('restore', backup);
    let answer: BackupRestore;
    try {
      answer = await backupRestore({ backupPath: backup.path, slug, tool, projectPath, confirmChanged });
    } catch (failure) {
      this.#activity.log({ ...entry, outcome: 'error', detail: errorText(failure) });
      throw failure;
    }
    if (!answer.restored) return answer;
    this.noteChange();
    await this.reconcile();
    const kept = keptCopies(answer.backups, backup);
    this.#activity.log({ ...entry, outcome: 'ok', detail: answer.dest, ...(kept.length > 0 ? { backups: kept } : {}) });
    return answer;
  }

  /** Shows a folder in the desktop's file manager; for a file, the folder that holds it. */
  revealPath(path: string): Promise<null> {
    return invoke('reveal_path', { path });
  }
}

export const installStore = new InstallStore();
