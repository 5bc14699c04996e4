// What the install matrix draws, apart from its words: the tools it offers as
// columns, the targets as rows, and what a cell says of its files. Pure, so that
// tables can pin it.
import type { InstalledAgent, InstallState, ToolInfo } from '$lib/bridge';
import type { InstallTarget } from '$lib/registry/tools';
import type { CellState } from './cell-state';
import { INSTALL_STATES } from './install-state';

/** A row of the matrix: the user's own folders (no project) or one project folder. */
export interface MatrixTarget {
  key: string;
  projectPath: string | null;
  label: string;
}

/**
 * The columns: every installable tool that is found here or already holds one of
 * `agents` (in a state but "removed"), in registry order. Before the back end has
 * said which tools it finds (no `tools` yet) every installable tool is offered.
 */
export function matrixColumns(
  targets: readonly InstallTarget[],
  tools: readonly Pick<ToolInfo, 'tool' | 'detected'>[],
  installed: readonly Pick<InstalledAgent, 'slug' | 'tool' | 'state'>[],
  agents: readonly string[]
): InstallTarget[] {
  const wanted = new Set(agents);
  const present = new Set(
    installed.filter((row) => row.state !== 'removed' && wanted.has(row.slug)).map((row) => row.tool)
  );
  return offeredTools(
    targets.filter((target) => target.supportsUser || target.supportsProject),
    tools,
    present
  );
}

/**
 * The tools a view offers: those found here and those that already hold files
 * (`present`, by tool id); every one before the back end has said what it finds.
 */
export function offeredTools(
  targets: readonly InstallTarget[],
  tools: readonly Pick<ToolInfo, 'tool' | 'detected'>[],
  present: ReadonlySet<string>
): InstallTarget[] {
  return targets.filter(
    (target) =>
      tools.length === 0 || tools.some((info) => info.tool === target.id && info.detected) || present.has(target.id)
  );
}

/** The tool installs at this target: the user scope for a row without a project, else the project scope. */
export const servesTarget = (tool: InstallTarget, target: MatrixTarget): boolean =>
  target.projectPath === null ? tool.supportsUser : tool.supportsProject;

/** Names one cell, for the cell a click is running in. */
export const cellKey = (tool: InstallTarget, target: MatrixTarget): string => `${tool.id}:${target.projectPath ?? ''}`;

/** The states of a cell's files that are not in sync, in the legend's order. */
export function cellDrift(cell: Pick<CellState, 'rows'>): InstallState[] {
  return INSTALL_STATES.filter((state) => state !== 'current' && cell.rows.some((row) => row.state === state));
}

/** The agents of `agents` the tool refuses, with the back end's reason, in the order given. */
export function refusedAgents(
  tools: readonly Pick<ToolInfo, 'tool' | 'refusals'>[],
  toolId: string,
  agents: readonly string[]
): { slug: string; reason: string }[] {
  const refusals = tools.find((info) => info.tool === toolId)?.refusals ?? {};
  return agents.filter((slug) => Object.hasOwn(refusals, slug)).map((slug) => ({ slug, reason: refusals[slug] }));
}
