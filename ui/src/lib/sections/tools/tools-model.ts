// What the Tools section shows of each tool the interface knows: the registry row
// merged with what the back end reports of it, the installs counted by state, the
// lens of the list and its stored width.
import type { InstallState, InstalledAgent, ToolInfo } from '$lib/bridge';
import { isInstallable, type ToolMeta } from '$lib/registry/tools';
import { oneOf, preference } from '$lib/base/storage';
import { STORAGE_KEYS } from '$lib/base/storage-keys';

export interface ToolRow {
  tool: string;
  label: string;
  detected: boolean;
  scope: 'user' | 'project';
  userDest: string | null;
  installedCount: number;
  customPath: string | null;
  /** The application can install into it. */
  wired: boolean;
}

/** One row per registry tool, in registry order; tools the back end does not report are undetected. */
export function toolRows(registry: readonly ToolMeta[], infos: readonly ToolInfo[]): ToolRow[] {
  const byId = new Map(infos.map((info) => [info.tool, info]));
  return registry.map((meta) => {
    const info = byId.get(meta.id);
    return {
      tool: meta.id,
      label: meta.label,
      detected: info?.detected ?? false,
      scope: info?.scope ?? (meta.scope?.user ? 'user' : 'project'),
      userDest: info?.userDest ?? null,
      installedCount: info?.installedCount ?? 0,
      customPath: info?.customPath ?? null,
      wired: isInstallable(meta)
    };
  });
}

export type StateCounts = Record<InstallState, number> & { total: number };

/** The installs of one tool (every scope and project) counted by state. */
export function stateCounts(installed: readonly Pick<InstalledAgent, 'tool' | 'state'>[], tool: string): StateCounts {
  const counts: StateCounts = {
    current: 0,
    outdated: 0,
    modified: 0,
    foreign: 0,
    removed: 0,
    notInCatalog: 0,
    total: 0
  };
  for (const row of installed) {
    if (row.tool !== tool) continue;
    if (Object.hasOwn(counts, row.state)) counts[row.state] += 1;
    counts.total += 1;
  }
  return counts;
}

/**
 * How many installs each tool holds, whatever catalog their agents are in: what its
 * pane lists, and what its row in the list says. Tools without any are absent.
 */
export function installTotals(installed: readonly Pick<InstalledAgent, 'tool'>[]): Map<string, number> {
  const totals = new Map<string, number>();
  for (const row of installed) totals.set(row.tool, (totals.get(row.tool) ?? 0) + 1);
  return totals;
}

export const TOOLS_LENSES = ['installed', 'uninstalled', 'all'] as const;
export type ToolsLens = (typeof TOOLS_LENSES)[number];
export const DEFAULT_TOOLS_LENS: ToolsLens = 'installed';

/** A tool is present when it was detected or holds installs. */
export function passesLens(lens: ToolsLens, present: boolean): boolean {
  return lens === 'all' || (lens === 'installed') === present;
}

export const LIST_WIDTH = { min: 240, max: 520, fallback: 300 } as const;

/** Rounded (halves up) and held within the list's bounds; not a finite number gives the default. */
export function clampListWidth(width: number): number {
  if (!Number.isFinite(width)) return LIST_WIDTH.fallback;
  return Math.min(LIST_WIDTH.max, Math.max(LIST_WIDTH.min, Math.floor(width + 0.5)));
}

export const toolsPrefs = {
  lens: preference(STORAGE_KEYS.toolsLens, oneOf(TOOLS_LENSES)),
  listWidth: preference<number>(STORAGE_KEYS.toolsListWidth, (text) => {
    const width = Number(text);
    return Number.isFinite(width) ? clampListWidth(width) : undefined;
  })
};

/** The tool chosen when the section opens: the most installs as the back end counts them, the earlier on a tie. */
export function firstChoice(rows: readonly ToolRow[]): string | null {
  let best: ToolRow | null = null;
  for (const row of rows) if (!best || row.installedCount > best.installedCount) best = row;
  return best?.tool ?? null;
}

/**
 * A folder under a Users folder shown from "~": the part up to and including the
 * user's own folder is replaced, with either separator. Other paths stay as they are.
 */
export function shortDest(path: string): string {
  const match = /^(.*[\\/])?Users([\\/])[^\\/]+(?=[\\/]|$)/.exec(path);
  return match ? `~${path.slice(match[0].length)}` : path;
}

export interface RemovalPlace {
  /** The project folder, or null for the tool's user-level folder. */
  projectPath: string | null;
  count: number;
}

/** Where a tool's installs lie: the user-level folder first, then each project as its rows first name it. */
export function removalPlaces(rows: readonly Pick<InstalledAgent, 'projectPath'>[]): RemovalPlace[] {
  const counts = new Map<string | null, number>();
  if (rows.some((row) => !row.projectPath)) counts.set(null, 0);
  for (const row of rows) {
    const key = row.projectPath || null;
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  return [...counts].map(([projectPath, count]) => ({ projectPath, count }));
}
