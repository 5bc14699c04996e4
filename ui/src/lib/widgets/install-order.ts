// The order one agent's installs are listed in: by tool, the user's own folder
// before the projects, the projects by folder name. It depends on the installs
// alone, so a pill keeps its place when an update or a rescan hands the rows
// back in another order.
import type { InstalledAgent } from '$lib/bridge';
import { projectName } from './diff-target';

type Place = Pick<InstalledAgent, 'tool' | 'projectPath'>;

export function installOrder(toolLabel: (tool: string) => string, locale: string): (a: Place, b: Place) => number {
  const collator = new Intl.Collator(locale);
  return (a, b) =>
    collator.compare(toolLabel(a.tool), toolLabel(b.tool)) ||
    Number(Boolean(a.projectPath)) - Number(Boolean(b.projectPath)) ||
    collator.compare(projectName(a.projectPath ?? ''), projectName(b.projectPath ?? '')) ||
    collator.compare(a.projectPath ?? '', b.projectPath ?? '');
}
