// The active catalog's runbooks: scenario recipes with a roster of agent groups.
import { invoke, type Runbook } from '$lib/bridge';

export class RunbooksStore {
  list = $state.raw<Runbook[]>([]);
  loaded = $state(false);
  loading = $state(false);

  /** Every failure reads as a catalog without runbooks; a load under way is not started twice. */
  async load(): Promise<void> {
    if (this.loading) return;
    this.loading = true;
    try {
      this.list = await invoke('runbooks_list');
    } catch {
      this.list = [];
    } finally {
      this.loaded = true;
      this.loading = false;
    }
  }
}

export const runbooksStore = new RunbooksStore();

/** Every roster slug in roster order, repeats kept. */
export function rosterSlugs(runbook: Runbook): string[] {
  return runbook.roster.flatMap((group) => group.agents);
}

/**
 * The prompt a user pastes into a coding tool to start the runbook. Names come from
 * the catalog as it is now; a slug the catalog does not know stands for itself.
 */
export function runbookPrompt(runbook: Runbook, nameOf: (slug: string) => string | undefined): string {
  const roster = runbook.roster
    .map(
      (group) =>
        `- ${group.group} (${group.activation}): ${group.agents.map((slug) => nameOf(slug) ?? slug).join(', ')}`
    )
    .join('\n');
  return [
    `Activate the "${runbook.title}" runbook in ${runbook.mode} mode.`,
    runbook.summary,
    '',
    'Roster:',
    roster,
    '',
    "Coordinate this team through the runbook's phases. At each phase, verify the work with evidence before advancing to the next."
  ].join('\n');
}
