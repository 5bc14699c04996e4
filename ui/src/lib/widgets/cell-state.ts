// How many of a set of agents one tool holds at one target (the user's own folders,
// or one project folder). The install matrix and the project deploy dialog both draw
// their toggle cells from it, and decide from it what a click installs or removes.
import type { InstalledAgent } from '$lib/bridge';

export interface CellState {
  /** The installed rows of these agents for the tool and target, every state but "removed". */
  rows: InstalledAgent[];
  /** Distinct agents among `rows`. */
  count: number;
  /** Every agent is there (and there is at least one agent). */
  all: boolean;
  /** Some agents are there, not all. */
  some: boolean;
  /** One of `rows` is a file this application did not install. */
  hasForeign: boolean;
  /** The agents that are not there, in the order given: what a click installs. */
  missing: string[];
}

/**
 * The cell of `tool` at `projectPath` (null for the user scope) for `agents`, the
 * slugs of the catalog agents the cell stands for. Slugs the catalog does not know
 * must be left out by the caller: an install of a dropped agent must not make a cell
 * look full while a catalog agent is still missing from it.
 */
export function cellState(
  installed: readonly InstalledAgent[],
  agents: readonly string[],
  tool: string,
  projectPath: string | null
): CellState {
  const wanted = new Set(agents);
  const rows = installed.filter(
    (row) =>
      row.state !== 'removed' && row.tool === tool && (row.projectPath ?? null) === projectPath && wanted.has(row.slug)
  );
  const present = new Set(rows.map((row) => row.slug));
  const count = present.size;
  const total = wanted.size;
  return {
    rows,
    count,
    all: total > 0 && count === total,
    some: count > 0 && count < total,
    hasForeign: rows.some((row) => row.state === 'foreign'),
    missing: [...wanted].filter((slug) => !present.has(slug))
  };
}
