// The one table of the seven sections: the key of each one's name, its icon and its
// view. The store gives their ids and sidebar order; the position is the shortcut
// digit (Mod+0 … Mod+6).
import Activity from '@lucide/svelte/icons/activity';
import Bot from '@lucide/svelte/icons/bot';
import FolderGit2 from '@lucide/svelte/icons/folder-git-2';
import LayoutDashboard from '@lucide/svelte/icons/layout-dashboard';
import Rocket from '@lucide/svelte/icons/rocket';
import Users from '@lucide/svelte/icons/users';
import Wrench from '@lucide/svelte/icons/wrench';
import type { TextKey } from '$lib/i18n/en';
import { LazyComponent, type ComponentModule } from '$lib/components/lazy.svelte';
import AgentsSection from '$lib/sections/agents/AgentsSection.svelte';
import { SECTIONS, type SectionId } from '$lib/stores/ui.svelte';

export interface SectionEntry {
  id: SectionId;
  labelKey: TextKey;
  icon: typeof Bot;
  digit: string;
  view: LazyComponent;
}

// The page starts on the agents section, whose code comes with the page's
// script; every other section loads the first time it is shown, so the script
// the page compiles before its first frame holds little more than that frame.
const lazy = (importer: () => Promise<ComponentModule>) => new LazyComponent(importer);

const PARTS = {
  dashboard: {
    labelKey: 'nav.dashboard',
    icon: LayoutDashboard,
    view: lazy(() => import('$lib/sections/dashboard/Dashboard.svelte'))
  },
  personas: { labelKey: 'nav.agents', icon: Bot, view: LazyComponent.of(AgentsSection) },
  tools: { labelKey: 'nav.tools', icon: Wrench, view: lazy(() => import('$lib/sections/tools/ToolsSection.svelte')) },
  teams: { labelKey: 'nav.teams', icon: Users, view: lazy(() => import('$lib/sections/teams/TeamsSection.svelte')) },
  projects: {
    labelKey: 'nav.projects',
    icon: FolderGit2,
    view: lazy(() => import('$lib/sections/projects/ProjectsSection.svelte'))
  },
  runbooks: {
    labelKey: 'nav.runbooks',
    icon: Rocket,
    view: lazy(() => import('$lib/sections/runbooks/RunbooksSection.svelte'))
  },
  activity: {
    labelKey: 'nav.activity',
    icon: Activity,
    view: lazy(() => import('$lib/sections/activity/ActivitySection.svelte'))
  }
} satisfies Record<SectionId, Omit<SectionEntry, 'id' | 'digit'>>;

export const SECTION_ENTRIES: readonly SectionEntry[] = SECTIONS.map((id, index) => ({
  id,
  digit: String(index),
  ...PARTS[id]
}));

export function sectionEntry(id: SectionId): SectionEntry {
  return SECTION_ENTRIES[SECTIONS.indexOf(id)];
}
