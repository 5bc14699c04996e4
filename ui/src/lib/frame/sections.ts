// The seven sections in sidebar order, with their labels, icons and shortcut digits.
import Activity from '@lucide/svelte/icons/activity';
import Bot from '@lucide/svelte/icons/bot';
import FolderGit2 from '@lucide/svelte/icons/folder-git-2';
import LayoutDashboard from '@lucide/svelte/icons/layout-dashboard';
import Rocket from '@lucide/svelte/icons/rocket';
import Users from '@lucide/svelte/icons/users';
import Wrench from '@lucide/svelte/icons/wrench';
import type { SectionId } from '$lib/stores/ui.svelte';
import { SECTION_DIGITS } from './shortcuts';

export interface SectionEntry {
  id: SectionId;
  labelKey: string;
  icon: typeof Bot;
  digit: string;
}

const entry = (id: SectionId, labelKey: string, icon: typeof Bot): SectionEntry => ({
  id,
  labelKey,
  icon,
  digit: SECTION_DIGITS[id]
});

export const SECTION_ENTRIES: readonly SectionEntry[] = [
  entry('dashboard', 'nav.dashboard', LayoutDashboard),
  entry('personas', 'nav.agents', Bot),
  entry('tools', 'nav.tools', Wrench),
  entry('teams', 'nav.teams', Users),
  entry('projects', 'nav.projects', FolderGit2),
  entry('runbooks', 'nav.runbooks', Rocket),
  entry('activity', 'nav.activity', Activity)
];

export function sectionEntry(id: SectionId): SectionEntry {
  return SECTION_ENTRIES.find((section) => section.id === id) ?? SECTION_ENTRIES[1];
}
