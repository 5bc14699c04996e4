// The command palette's fixed list of commands and its matching rule.
import type { TextKey } from '$lib/i18n/en';
import { i18n } from '$lib/i18n/i18n.svelte';
import { SECTIONS, type SectionId, type UiState } from '$lib/stores/ui.svelte';
import { shortcutLabel } from '$lib/components/keys';

export interface PaletteCommand {
  id: string;
  label: string;
  shortcut: string | null;
  run: () => void;
}

/** The palette's name of each section's command. */
const SECTION_COMMAND_KEYS: Record<SectionId, TextKey> = {
  dashboard: 'palette.openDashboard',
  personas: 'palette.openAgents',
  tools: 'palette.openTools',
  teams: 'palette.openTeams',
  projects: 'palette.openProjects',
  runbooks: 'palette.openRunbooks',
  activity: 'palette.openActivity'
};

/** The commands in display order, labelled in the current language. */
export function paletteCommands(ui: UiState): PaletteCommand[] {
  const command = (id: string, key: TextKey, shortcut: string | null, run: () => void): PaletteCommand => ({
    id,
    label: i18n.t(key),
    shortcut,
    run
  });
  return [
    // In sidebar order, each with its Mod+digit. Unlike Mod+1 and the sidebar, the
    // palette opens the Agents section afresh.
    ...SECTIONS.map((id, index) =>
      command(id, SECTION_COMMAND_KEYS[id], shortcutLabel(String(index)), () =>
        id === 'personas' ? ui.openAgents() : ui.setSection(id)
      )
    ),
    command('drawer', 'palette.toggleActivityDrawer', shortcutLabel('L'), () => ui.toggleDrawer()),
    command('playbook', 'palette.openPlaybook', null, () => ui.openPlaybook())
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
