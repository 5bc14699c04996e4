// Tools that keep agents by name keep one of two agents of one name and drop the
// other, so the back end refuses the second install into a tool and scope. The
// install matrix says so ahead, from the tool's namesakes (`ToolInfo.namesakes`).
import type { InstalledAgent } from '$lib/bridge';

export interface NamesakeClash {
  /** The agent a click would fail to install. */
  slug: string;
  /** The agent of the same name that holds the name there. */
  other: string;
}

/**
 * The agents of `agents` (catalog order, as a cell installs them) that `tool` at
 * `projectPath` (null for the user scope) would refuse: a namesake is installed
 * there (a ledger row whose file is in place), or goes in first in the same click.
 */
export function namesakeClashes(
  installed: readonly InstalledAgent[],
  agents: readonly string[],
  namesakes: Readonly<Record<string, readonly string[]>>,
  tool: string,
  projectPath: string | null
): NamesakeClash[] {
  const holders = new Set(
    installed
      .filter(
        (row) =>
          row.tracked && row.state !== 'removed' && row.tool === tool && (row.projectPath ?? null) === projectPath
      )
      .map((row) => row.slug)
  );
  const taken = new Set(holders);
  const clashes: NamesakeClash[] = [];
  for (const slug of agents) {
    if (holders.has(slug)) continue;
    const other = (namesakes[slug] ?? []).find((candidate) => taken.has(candidate));
    if (other === undefined) taken.add(slug);
    else clashes.push({ slug, other });
  }
  return clashes;
}
