// What the deploy dialog offers on its left: the project's roster, saved teams and
// presets, divisions and single agents, each standing for a list of agent slugs.
import Folder from '@lucide/svelte/icons/folder';
import Users from '@lucide/svelte/icons/users';
import type { Agent, InstalledAgent } from '$lib/bridge';
import { divisionIcon } from '$lib/widgets/division';
import type { TextKey } from '$lib/i18n/en';
import { i18n } from '$lib/i18n/i18n.svelte';
import type { CategoryTile, CorpusStore } from '$lib/stores/corpus.svelte';
import { presetDescription, presetLabel, teamPresets, type SavedTeam, type TeamIcon } from '$lib/stores/teams.svelte';

export interface DeployItem {
  key: string;
  label: string;
  description: string;
  /** An emoji, or else a line icon. */
  emoji: string | null;
  icon: TeamIcon | null;
  color: string | null;
  slugs: readonly string[];
}

export interface DeployGroup {
  id: 'project' | 'teams' | 'divisions' | 'agents';
  heading: string;
  items: DeployItem[];
}

/** The distinct agents installed in the project, in row order; missing files do not count. */
export function projectRoster(installed: readonly InstalledAgent[], projectPath: string): string[] {
  const rows = installed.filter((row) => row.state !== 'removed' && row.projectPath === projectPath);
  return [...new Set(rows.map((row) => row.slug))];
}

export interface DeploySources {
  roster: readonly string[];
  saved: readonly SavedTeam[];
  tiles: readonly CategoryTile[];
  agents: readonly Agent[];
  corpus: Pick<CorpusStore, 'labelOf' | 'colorOf'>;
}

const item = (fields: Partial<DeployItem> & Pick<DeployItem, 'key' | 'label' | 'description' | 'slugs'>) => ({
  emoji: null,
  icon: null,
  color: null,
  ...fields
});

/** Every group in display order, before the search. */
export function deployGroups(sources: DeploySources): DeployGroup[] {
  const { roster, saved, tiles, agents, corpus } = sources;
  const byDivision = new Map<string, string[]>();
  for (const agent of agents) {
    let slugs = byDivision.get(agent.category);
    if (!slugs) byDivision.set(agent.category, (slugs = []));
    slugs.push(agent.slug);
  }
  const divisionItem = (tile: CategoryTile) =>
    item({
      key: `div:${tile.slug}`,
      label: tile.label,
      description: i18n.count(tile.count, 'deploy.divisionDesc'),
      icon: divisionIcon(tile.icon) as TeamIcon,
      color: corpus.colorOf(tile.slug),
      slugs: byDivision.get(tile.slug) ?? []
    });
  const agentItem = (agent: Agent) =>
    item({
      key: `agent:${agent.slug}`,
      label: agent.name,
      description: corpus.labelOf(agent.category),
      emoji: agent.emoji || '🧩',
      slugs: [agent.slug]
    });
  const groups: DeployGroup[] = [];
  const group = (id: DeployGroup['id'], heading: TextKey, items: DeployItem[]) =>
    groups.push({ id, heading: i18n.t(heading), items });
  if (roster.length > 0) {
    group('project', 'deploy.thisProject', [
      item({
        key: 'roster',
        label: i18n.t('deploy.currentRoster'),
        description: i18n.count(roster.length, 'deploy.currentRosterDesc'),
        icon: Folder,
        slugs: roster
      })
    ]);
  }
  group('teams', 'deploy.teams', [
    ...saved.map((team) =>
      item({
        key: `team:${team.id}`,
        label: team.name,
        description: i18n.count(team.agents.length, 'deploy.savedTeamDesc'),
        icon: Users,
        slugs: team.agents
      })
    ),
    ...teamPresets.map((preset) =>
      item({
        key: `preset:${preset.slug}`,
        label: presetLabel(preset),
        description: presetDescription(preset),
        icon: preset.icon,
        color: preset.color,
        slugs: preset.agents
      })
    )
  ]);
  group('divisions', 'deploy.divisions', tiles.map(divisionItem));
  group('agents', 'deploy.agents', agents.map(agentItem));
  return groups;
}

/** The groups left by a search; "This project" only while the search is blank. */
export function filterGroups(groups: readonly DeployGroup[], query: string): DeployGroup[] {
  const needle = query.trim().toLowerCase();
  if (needle === '') return groups.filter((group) => group.items.length > 0);
  return groups
    .filter((group) => group.id !== 'project')
    .map((group) => ({
      ...group,
      items: group.items.filter((entry) => `${entry.label} ${entry.description}`.toLowerCase().includes(needle))
    }))
    .filter((group) => group.items.length > 0);
}

/** The chosen item while it is shown, else the first one shown: with items there is always a pick. */
export function pickOf(groups: readonly DeployGroup[], chosen: string | null): DeployItem | null {
  const shown = groups.flatMap((group) => group.items);
  return shown.find((entry) => entry.key === chosen) ?? shown[0] ?? null;
}

/** The catalog agents among some slugs, in catalog order; slugs the catalog lacks are left out. */
export function catalogAgentsOf(slugs: readonly string[], agents: readonly Agent[]): Agent[] {
  const wanted = new Set(slugs);
  return agents.filter((agent) => wanted.has(agent.slug));
}
