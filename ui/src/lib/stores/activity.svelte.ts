// The journal of what the user did to installed agents, kept in local storage.
import { removeKey } from '$lib/base/storage';
import { STORAGE_KEYS } from '$lib/base/storage-keys';

export type ActivityAction = 'install' | 'uninstall' | 'update' | 'track' | 'switch' | 'sync' | 'bulk' | 'restore';

/** One install a run touched: the agent, the tool and the place, and how it went. */
export interface ActivityTarget {
  slug: string;
  name?: string;
  tool: string;
  projectPath: string | null;
  outcome: 'ok' | 'error';
  /** Why it failed: the back end's text. */
  reason?: string;
  /** It failed because the active catalog lacks the agent; said in the reader's language. */
  notInCatalog?: true;
}

/** A copy the run kept of a file it replaced or removed, and the install it belongs to. */
export interface ActivityBackup {
  path: string;
  slug: string;
  tool: string;
  projectPath: string | null;
}

/** The kinds of run over many installs, as the install store names them. */
export type ActivityRunKind = 'install' | 'uninstall' | 'update' | 'track';

/**
 * What an entry records, as data: its line is written when it is shown, in the
 * language of the moment. Entries of earlier versions have none and show the
 * text they stored in `detail`.
 */
export type ActivityEvent =
  /** A run over installs: the agents and installs it did, and how many failed. */
  | { kind: 'run'; run: ActivityRunKind; agents: number; installs: number; failed: number }
  | { kind: 'defaultTarget'; added: boolean }
  | { kind: 'projectForgotten'; project: string }
  /** An Agentfile written: how many installs, unless it failed. */
  | { kind: 'exported'; path: string; count?: number };

export interface ActivityEntry {
  id: string;
  ts: string;
  action: ActivityAction;
  agentSlug?: string;
  agentName?: string;
  tool?: string;
  scope?: 'user' | 'project';
  projectPath?: string;
  outcome: 'ok' | 'error';
  /** A failure's reason; in entries of earlier versions also the text of a run or a switch. */
  detail?: string;
  event?: ActivityEvent;
  /** What a bulk run touched, in run order: at most ACTIVITY_TARGETS_CAP of them. */
  targets?: ActivityTarget[];
  /** How many installs the run touched, when more than the targets kept. */
  targetCount?: number;
  /** The copies the action kept. */
  backups?: ActivityBackup[];
}

export type NewActivityEntry = Omit<ActivityEntry, 'id' | 'ts'> & { id?: string; ts?: string };

export const ACTIVITY_KEY = STORAGE_KEYS.activity;
export const ACTIVITY_CAP = 500;
export const PERSIST_DELAY_MS = 400;
/** A run over a whole division keeps its first installs only, so that 500 entries still fit the storage. */
export const ACTIVITY_TARGETS_CAP = 50;

const isBackupPath = (line: string) => line.startsWith('/') && line.endsWith('.bak');

/**
 * The copies an entry kept. Entries of earlier versions had no list of their own: a
 * single update or removal that kept copies named them in its detail, one a line.
 */
export function entryBackups(entry: ActivityEntry): ActivityBackup[] {
  if (Array.isArray(entry.backups)) return entry.backups;
  if (entry.outcome !== 'ok' || !entry.detail || !entry.agentSlug || !entry.tool) return [];
  if (entry.action !== 'update' && entry.action !== 'uninstall' && entry.action !== 'track') return [];
  const { agentSlug: slug, tool } = entry;
  const projectPath = entry.projectPath ?? null;
  return entry.detail
    .split('\n')
    .filter(isBackupPath)
    .map((path) => ({ path, slug, tool, projectPath }));
}

/** The installs an entry touched: a run's list, or a single action's own install. */
export function entryTargets(entry: ActivityEntry): ActivityTarget[] {
  if (Array.isArray(entry.targets)) return entry.targets;
  if (!entry.agentSlug || !entry.tool) return [];
  return [
    {
      slug: entry.agentSlug,
      ...(entry.agentName !== undefined ? { name: entry.agentName } : {}),
      tool: entry.tool,
      projectPath: entry.projectPath ?? null,
      outcome: entry.outcome
    }
  ];
}

/** The line that names one failed install and why: "Name → Tool · /project: reason". */
export function failedInstallLine(name: string, tool: string, projectPath: string | null, reason: string): string {
  const where = projectPath ? ` · ${projectPath}` : '';
  return `${name} → ${tool}${where}: ${reason}`;
}

/** A random version-4 UUID, for journal entries and saved teams. */
export function uuid(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  // Outside a secure context: a version-4 layout from Math.random is enough for a journal id.
  return 'xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx'.replace(/[xy]/g, (c) => {
    const r = (Math.random() * 16) | 0;
    return (c === 'x' ? r : (r & 0x3) | 0x8).toString(16);
  });
}

export class ActivityLog {
  entries = $state.raw<ActivityEntry[]>([]);
  #hydrated = false;
  #timer: ReturnType<typeof setTimeout> | null = null;

  log(entry: NewActivityEntry): ActivityEntry {
    const full = { ...entry, id: uuid(), ts: new Date().toISOString() } as ActivityEntry;
    this.entries = [full, ...this.entries].slice(0, ACTIVITY_CAP);
    this.schedulePersist();
    return full;
  }

  clear(): void {
    this.entries = [];
    this.persistNow();
  }

  hydrate(): void {
    if (this.#hydrated) return;
    this.#hydrated = true;
    try {
      const text = globalThis.localStorage?.getItem(ACTIVITY_KEY) ?? null;
      if (!text) {
        console.info('[activity] hydrate: no persisted entry (first launch or storage cleared)');
        return;
      }
      const value = JSON.parse(text);
      if (!value || typeof value !== 'object' || value.v !== 2 || !Array.isArray(value.entries)) {
        console.warn('[activity] hydrate: persisted entry has unexpected shape; ignoring');
        return;
      }
      this.entries = value.entries;
      console.info(`[activity] hydrate: restored ${value.entries.length} entry(ies) from localStorage`);
    } catch (error) {
      console.warn(
        `[activity] hydrate failed (corrupt entry): ${error instanceof Error ? error.message : String(error)}`
      );
      removeKey(ACTIVITY_KEY);
    }
  }

  schedulePersist(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = setTimeout(() => {
      this.#timer = null;
      this.persistNow();
    }, PERSIST_DELAY_MS);
  }

  persistNow(): void {
    const text = JSON.stringify({ v: 2, entries: this.entries.slice(0, ACTIVITY_CAP) });
    try {
      globalThis.localStorage.setItem(ACTIVITY_KEY, text);
    } catch (error) {
      console.warn(
        `[activity] persistNow failed (entries=${this.entries.length}): ${error instanceof Error ? error.message : String(error)}`
      );
    }
  }
}

export const activityLog = new ActivityLog();
