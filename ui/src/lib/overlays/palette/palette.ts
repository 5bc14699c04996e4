// The command palette's fixed list of commands and its matching rule.
import { i18n } from '$lib/i18n/i18n.svelte';
import type { UiState } from '$lib/stores/ui.svelte';
import { shortcutLabel } from '$lib/frame/shortcuts';

export interface PaletteCommand {
  id: string;
  label: string;
  shortcut: string | null;
  run: () => void;
}

/** The commands in display order, labelled in the current language. */
export function paletteCommands(ui: UiState): PaletteCommand[] {
  const section = (id: string, key: string, digit: string, run: () => void): PaletteCommand => ({
    id,
    label: i18n.t(key),
    shortcut: shortcutLabel(digit),
    run
  });
  return [
    section('dashboard', 'palette.openDashboard', '0', () => ui.setSection('dashboard')),
    // Unlike Mod+1 and the sidebar, the palette opens the Agents section afresh.
    section('personas', 'palette.openAgents', '1', () => ui.openAgents()),
    section('tools', 'palette.openTools', '2', () => ui.setSection('tools')),
    section('teams', 'palette.openTeams', '3', () => ui.setSection('teams')),
    section('projects', 'palette.openProjects', '4', () => ui.setSection('projects')),
    section('runbooks', 'palette.openRunbooks', '5', () => ui.setSection('runbooks')),
    section('activity', 'palette.openActivity', '6', () => ui.setSection('activity')),
    section('drawer', 'palette.toggleActivityDrawer', 'L', () => ui.toggleDrawer()),
    { id: 'playbook', label: i18n.t('palette.openPlaybook'), shortcut: null, run: () => ui.openPlaybook() }
  ];
}

/** The commands whose label holds the trimmed, lower-cased query; all for an empty one, in list order. */
export function matchCommands(commands: readonly PaletteCommand[], query: string): PaletteCommand[] {
  const needle = query.trim().toLowerCase();
  return needle === '' ? [...commands] : commands.filter((command) => command.label.toLowerCase().includes(needle));
}

/** The highlighted result kept inside the results: the last one when it ran past them, 0 when there are none. */
export function clampSelection(selected: number, count: number): number {
  return selected < count ? selected : Math.max(0, count - 1);
}
