// Counts of agents and of their installs, each text naming what it counts: an
// agent is counted as an agent, an install (one file in one tool and place) as
// an install.
import { i18n } from './i18n.svelte';

export const agentCount = (n: number) => i18n.count(n, 'common.agent');
export const installCount = (n: number) => i18n.count(n, 'common.install');

/** "3 agents", and "· 4 installs" when some agent is installed more than once. */
export function agentsAndInstalls(agents: number, installs: number): string {
  return installs === agents ? agentCount(agents) : `${agentCount(agents)} · ${installCount(installs)}`;
}

/** The same for rows that are installs: their distinct agents, then the rows. */
export function installsCount(rows: readonly { slug: string }[]): string {
  return agentsAndInstalls(new Set(rows.map((row) => row.slug)).size, rows.length);
}

/** A count line followed by "· N divisions" when what it counts falls into more than one. */
export function withDivisions(text: string, divisions: number): string {
  return divisions > 1 ? `${text} · ${i18n.count(divisions, 'common.division')}` : text;
}
