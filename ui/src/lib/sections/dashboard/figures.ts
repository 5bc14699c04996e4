// Every figure of the dashboard, computed from what the stores hold. Plain data in,
// plain data out: the view attaches the clicks, the tests feed tables.
import type { InstalledAgent, InstallState } from '$lib/bridge';
import { INSTALL_STATES } from '$lib/widgets/install-state';
import { folderLabel } from '$lib/stores/projects.svelte';
import type { TextKey } from '$lib/i18n/en';

/** The division of an install whose agent the catalog no longer has. */
export const UNCATEGORIZED = 'uncategorized';

export interface DashboardInputs {
  installed: readonly InstalledAgent[];
  /** Only `tool` and `detected` are read. */
  tools: readonly { tool: string; detected: boolean }[];
  /** Only `slug` and `category` are read. */
  agents: readonly { slug: string; category: string }[];
  /** The catalog's divisions with their translated labels, sorted by label. */
  tiles: readonly { slug: string; label: string; count: number }[];
  /** The installable tools, in registry order. */
  targets: readonly { id: string }[];
  labelOf(slug: string): string;
  colorOf(slug: string): string;
}

export interface Counted<Key> {
  key: Key;
  value: number;
}

export interface ProjectCard {
  path: string;
  label: string;
  total: number;
  divisions: { slug: string; label: string; color: string; value: number }[];
}

export interface ToolDonut {
  tool: string;
  total: number;
  segments: { slug: string; label: string; color: string; value: number }[];
}

export interface Figures {
  agentsAvailable: number;
  totalInstalled: number;
  needAttention: number;
  foundToTrack: number;
  states: Record<InstallState, number>;
  globalByTool: Counted<string>[];
  projectsByFolder: Counted<string>[];
  globalRows: number;
  projectRows: number;
  projects: ProjectCard[];
  toolCoverage: { tool: string; count: number; detected: boolean }[];
  donuts: ToolDonut[];
}

/** Counts by key, ordered by count (largest first), ties in first-seen order. */
export function countBy<Row, Key>(rows: readonly Row[], keyOf: (row: Row) => Key): Counted<Key>[] {
  const counts = new Map<Key, number>();
  for (const row of rows) {
    const key = keyOf(row);
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  // Array sort is stable, so equal counts keep the order in which they were first seen.
  return [...counts].map(([key, value]) => ({ key, value })).sort((a, b) => b.value - a.value);
}

/** The colour of the n-th project (from 0) of a list: hues spread by the golden angle. */
export function projectColor(n: number): string {
  return `hsl(${(n * 137.508 + 25) % 360} 60% 55%)`;
}

const ATTENTION: ReadonlySet<string> = new Set(['outdated', 'modified', 'removed']);

export function dashboardFigures(input: DashboardInputs): Figures {
  const categoryOf = new Map(input.agents.map((agent) => [agent.slug, agent.category]));
  const divisionOf = (row: InstalledAgent) => categoryOf.get(row.slug) ?? UNCATEGORIZED;
  const division = (slug: string, value: number) => ({
    slug,
    label: input.labelOf(slug),
    color: input.colorOf(slug),
    value
  });

  const visible = input.installed.filter((row) => row.state !== 'foreign');
  const global = visible.filter((row) => !row.projectPath);
  const projectRows = visible.filter((row) => !!row.projectPath);

  const states = Object.fromEntries(INSTALL_STATES.map((state) => [state, 0])) as Record<InstallState, number>;
  for (const row of input.installed) if (row.state in states) states[row.state] += 1;

  const projects = countBy(projectRows, (row) => row.projectPath as string).map(({ key: path, value }) => ({
    path,
    label: folderLabel(path),
    total: value,
    divisions: countBy(
      projectRows.filter((row) => row.projectPath === path),
      divisionOf
    ).map(({ key, value }) => division(key, value))
  }));

  const detected = new Map(input.tools.map((info) => [info.tool, info.detected]));
  const rowsByTool = new Map<string, InstalledAgent[]>();
  for (const row of input.installed) rowsByTool.set(row.tool, [...(rowsByTool.get(row.tool) ?? []), row]);
  const used = input.targets.filter((target) => (rowsByTool.get(target.id)?.length ?? 0) > 0);

  // Divisions across every install, largest first, ties by slug; each donut keeps that order.
  const slugOrder = new Intl.Collator();
  const divisionOrder = countBy(input.installed, divisionOf)
    .sort((a, b) => b.value - a.value || slugOrder.compare(a.key, b.key))
    .map(({ key }) => key);
  const donuts = used.map(({ id }) => {
    const rows = rowsByTool.get(id) ?? [];
    const segments = divisionOrder
      .map((slug) => division(slug, rows.filter((row) => divisionOf(row) === slug).length))
      .filter((segment) => segment.value > 0);
    return { tool: id, total: rows.length, segments };
  });

  return {
    agentsAvailable: input.agents.length,
    totalInstalled: visible.length,
    needAttention: input.installed.filter((row) => ATTENTION.has(row.state)).length,
    foundToTrack: states.foreign,
    states,
    globalByTool: countBy(global, (row) => row.tool),
    projectsByFolder: projects.map(({ path, total }) => ({ key: path, value: total })),
    globalRows: global.length,
    projectRows: projectRows.length,
    projects,
    toolCoverage: used.map(({ id }) => ({
      tool: id,
      count: rowsByTool.get(id)?.length ?? 0,
      detected: detected.get(id) ?? false
    })),
    donuts
  };
}

/** The chips under a project's bar: the first four divisions, then how many more there are. */
export function divisionChips<T>(divisions: readonly T[]): { shown: T[]; more: number } {
  return { shown: divisions.slice(0, 4), more: Math.max(0, divisions.length - 4) };
}

/** One figure above the dashboard's cards, with the Agents lens its click opens. */
export interface FigureTile {
  value: number;
  caption: TextKey;
  tone: '' | 'warning' | 'info';
  lens: string;
}

/** The figures above the cards; the last two only while they count something. */
export function figureTiles(figures: Figures): FigureTile[] {
  const tile = (value: number, caption: TextKey, tone: FigureTile['tone'], lens: string) => ({
    value,
    caption,
    tone,
    lens
  });
  return [
    tile(figures.agentsAvailable, 'dashboard.agentsAvailable', '', 'all'),
    tile(figures.totalInstalled, 'dashboard.totalInstalled', '', 'all'),
    ...(figures.needAttention > 0
      ? [tile(figures.needAttention, 'dashboard.needAttention', 'warning', 'attention')]
      : []),
    ...(figures.foundToTrack > 0 ? [tile(figures.foundToTrack, 'dashboard.foundToTrack', 'info', 'foreign')] : [])
  ];
}

/**
 * The slices of the health donut, one per state with the Agents lens that lists
 * them: modified installs are listed by the "outdated" lens.
 */
export const HEALTH_LENSES = [
  ['current', 'current'],
  ['outdated', 'outdated'],
  ['modified', 'outdated'],
  ['foreign', 'foreign'],
  ['removed', 'removed']
] as const satisfies readonly (readonly [InstallState, string])[];
