// What the Teams section shows of one team, a preset or a saved one, chosen by the
// navigation value "preset:<slug>" or "saved:<id>".
import Users from '@lucide/svelte/icons/users';
import type { InstalledAgent } from '$lib/bridge';
import { agentCount } from '$lib/i18n/counts';
import { i18n } from '$lib/i18n/i18n.svelte';
import { teamExamplePrompts } from '$lib/prompts/starters';
import {
  presetDescription,
  presetLabel,
  teamPresets,
  type SavedTeam,
  type TeamIcon,
  type TeamPreset
} from '$lib/stores/teams.svelte';

export interface TeamDetail {
  key: string;
  label: string;
  description: string;
  color: string | null;
  icon: TeamIcon;
  saved: boolean;
  agents: readonly string[];
  examples: string[];
}

export const presetKey = (preset: TeamPreset) => `preset:${preset.slug}`;
export const savedKey = (team: SavedTeam) => `saved:${team.id}`;

export function presetDetail(preset: TeamPreset): TeamDetail {
  return {
    key: presetKey(preset),
    label: presetLabel(preset),
    description: presetDescription(preset),
    color: preset.color,
    icon: preset.icon,
    saved: false,
    agents: preset.agents,
    examples: teamExamplePrompts(preset.slug)
  };
}

export function savedDetail(team: SavedTeam): TeamDetail {
  return {
    key: savedKey(team),
    label: team.name,
    description: i18n.count(team.agents.length, 'teams.savedTeamDesc'),
    color: null,
    icon: Users,
    saved: true,
    agents: team.agents,
    examples: []
  };
}

/** The team a selection value names; null for a value that names no known team. */
export function teamDetail(key: string | null, saved: readonly SavedTeam[]): TeamDetail | null {
  if (key?.startsWith('preset:')) {
    const preset = teamPresets.find((p) => p.slug === key.slice('preset:'.length));
    return preset ? presetDetail(preset) : null;
  }
  if (key?.startsWith('saved:')) {
    const team = saved.find((t) => t.id === key.slice('saved:'.length));
    return team ? savedDetail(team) : null;
  }
  return null;
}

export interface TeamCounts {
  /** The team's slugs the catalog knows. */
  count: number;
  /** Of those, the ones with an install in any state but "removed" (untracked files count). */
  deployed: number;
  /** The team's slugs the catalog does not know. */
  missing: number;
}

export function teamCounts(
  agents: readonly string[],
  catalog: ReadonlySet<string>,
  installed: readonly InstalledAgent[]
): TeamCounts {
  const present = new Set(installed.filter((row) => row.state !== 'removed').map((row) => row.slug));
  const known = agents.filter((slug) => catalog.has(slug));
  return {
    count: known.length,
    deployed: known.filter((slug) => present.has(slug)).length,
    missing: agents.length - known.length
  };
}

/** "5 agents", then "· 2 installed" when some are deployed ("detected" is said of tools found here). */
export function countLine(counts: TeamCounts): string {
  const agents = agentCount(counts.count);
  return counts.deployed > 0 ? `${agents} · ${i18n.count(counts.deployed, 'common.installedCount')}` : agents;
}

/** "Your team": what this application tracks, missing files included, untracked files not. */
export function yourTeamRows(installed: readonly InstalledAgent[]): InstalledAgent[] {
  return installed.filter((row) => row.state !== 'foreign');
}

/** The distinct agents of some rows, in the order they first appear: what "Save as team…" stores. */
export function distinctSlugs(rows: readonly { slug: string }[]): string[] {
  return [...new Set(rows.map((row) => row.slug))];
}
