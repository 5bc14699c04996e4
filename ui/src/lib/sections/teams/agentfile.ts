// Reading an Agentfile in the page, so that the user sees which agents it would
// install into which tools and folders before anything is installed. The rules are
// the back end's own reader's: both keys required, entries with a text slug and
// tool and a text or null project folder, other keys ignored.
import type { InstallItem } from '$lib/stores/install.svelte';

/** The file dialogs' filter for an Agentfile. */
export const AGENTFILE_FILTER = { name: 'Agentfile', extensions: ['json'] };

/** The largest Agentfile the back end reads; the page refuses the same. */
export const AGENTFILE_CAP = 4 * 1024 * 1024;

export class AgentfileError extends Error {
  override readonly name = 'AgentfileError';
}

const fail = (reason: string): never => {
  throw new AgentfileError(`parse Agentfile: ${reason}`);
};

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

function entryOf(value: unknown, index: number): InstallItem {
  if (!isObject(value)) return fail(`installs[${index}] is not an object`);
  const { slug, tool, projectPath } = value;
  if (typeof slug !== 'string') return fail(`installs[${index}]: missing or non-text field \`slug\``);
  if (typeof tool !== 'string') return fail(`installs[${index}]: missing or non-text field \`tool\``);
  if (projectPath !== undefined && projectPath !== null && typeof projectPath !== 'string') {
    return fail(`installs[${index}]: field \`projectPath\` is neither text nor null`);
  }
  return { slug, tool, projectPath: projectPath ?? null };
}

/** The installs an Agentfile names, in file order; throws an AgentfileError for a file the back end would refuse. */
export function parseAgentfile(text: string): InstallItem[] {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (failure) {
    return fail(failure instanceof Error ? failure.message : String(failure));
  }
  if (!isObject(value)) return fail('not an object');
  const version = value.agentfile;
  if (version === undefined) return fail('missing field `agentfile`');
  if (typeof version !== 'number' || !Number.isInteger(version) || version < 0 || version > 0xffffffff) {
    return fail('field `agentfile` is not a whole number');
  }
  if (value.installs === undefined) return fail('missing field `installs`');
  if (!Array.isArray(value.installs)) return fail('field `installs` is not a list');
  return value.installs.map(entryOf);
}

/** Reads a picked file; a file larger than the back end would read is refused unread. */
export async function readAgentfile(file: Blob): Promise<InstallItem[]> {
  if (file.size > AGENTFILE_CAP) throw new AgentfileError(`read Agentfile: larger than ${AGENTFILE_CAP} bytes`);
  return parseAgentfile(await file.text());
}

export interface RestoreTarget {
  tool: string;
  projectPath: string | null;
  /** The installs of this tool and folder, in file order. */
  count: number;
}

/** Where the installs go: one entry per tool and folder, in the order they first appear. */
export function restoreTargets(items: readonly InstallItem[]): RestoreTarget[] {
  const targets = new Map<string, RestoreTarget>();
  for (const item of items) {
    const key = JSON.stringify([item.tool, item.projectPath]);
    const target = targets.get(key);
    if (target) target.count += 1;
    else targets.set(key, { tool: item.tool, projectPath: item.projectPath, count: 1 });
  }
  return [...targets.values()];
}

export interface RestorePlan {
  /** The installs of agents the catalog has, in file order. */
  items: InstallItem[];
  /** The agents the catalog lacks, each once, in file order: restoring them would only fail. */
  absent: string[];
}

/** Splits an Agentfile's installs into those the active catalog can make and the agents it lacks. */
export function restorePlan(items: readonly InstallItem[], inCatalog: (slug: string) => boolean): RestorePlan {
  const absent = new Set<string>();
  const kept: InstallItem[] = [];
  for (const item of items) {
    if (inCatalog(item.slug)) kept.push(item);
    else absent.add(item.slug);
  }
  return { items: kept, absent: [...absent] };
}

/**
 * The installs a restore makes: those into the user's own folders and existing
 * projects, and those into a missing project folder only where the user chose to
 * create it.
 */
export function restoredItems(
  items: readonly InstallItem[],
  missing: ReadonlySet<string>,
  create: ReadonlySet<string>
): InstallItem[] {
  return items.filter(
    (item) => item.projectPath === null || !missing.has(item.projectPath) || create.has(item.projectPath)
  );
}
