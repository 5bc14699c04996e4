// The installs that one tool's detail lists: every scope and project, by name, the
// filter over them, the project folders they lie in, and the ones each bulk action
// of the detail takes. Pure, so that tables can pin it.
import type { InstalledAgent } from '$lib/bridge';
import type { CountStem, TextKey } from '$lib/i18n/en';
import { removalPlaces } from './tools-model';

/**
 * The tool's installs of every scope and project, each under `nameOf`'s name (the
 * active catalog's, which the back end's rows may lag behind after a change of
 * catalog), ordered by that name in the locale's order.
 */
export function toolInstalls(
  installed: readonly InstalledAgent[],
  tool: string,
  nameOf: (install: InstalledAgent) => string,
  locale: string
): InstalledAgent[] {
  const collator = new Intl.Collator(locale);
  return installed
    .filter((install) => install.tool === tool)
    .map((install) => ({ ...install, name: nameOf(install) }))
    .sort((a, b) => collator.compare(a.name, b.name));
}

/** The filter as it is matched: trimmed, in lower case; empty matches every install. */
export const filterNeedle = (filter: string): string => filter.trim().toLowerCase();

/** The installs whose name holds the needle, in any case. */
export function matchingInstalls<R extends { name: string }>(rows: R[], needle: string): R[] {
  return needle === '' ? rows : rows.filter((install) => install.name.toLowerCase().includes(needle));
}

/** The project folders the installs lie in, each with how many it holds, in the order the rows first name them. */
export function projectCounts(rows: readonly Pick<InstalledAgent, 'projectPath'>[]): [string, number][] {
  return removalPlaces(rows).flatMap(({ projectPath, count }) => (projectPath ? [[projectPath, count]] : []));
}

export interface BulkCandidates<R> {
  /** Not in sync with the catalog: what "Sync to catalog" updates. */
  drifted: R[];
  /** Found on disk, not installed here: what "Track all" takes in. */
  foreign: R[];
  /** Installs of agents the active catalog lacks: no sync state, no update, only removal. */
  absent: number;
}

/** What each bulk action would take; installs of agents the catalog lacks are only ever removed. */
export function bulkCandidates<R extends Pick<InstalledAgent, 'slug' | 'state'>>(
  rows: readonly R[],
  inCatalog: (slug: string) => boolean
): BulkCandidates<R> {
  const known = rows.filter((install) => inCatalog(install.slug));
  return {
    drifted: known.filter((install) => install.state !== 'current'),
    foreign: known.filter((install) => install.state === 'foreign'),
    absent: rows.length - known.length
  };
}

/** The notices of a bulk run, one whole text per action. */
export interface BulkTexts {
  done: CountStem;
  failed: TextKey;
}

export const BULK_TEXTS = {
  sync: { done: 'tools.bulkSynced', failed: 'tools.bulkSyncFailed' },
  track: { done: 'tools.bulkTracked', failed: 'tools.bulkTrackFailed' },
  remove: { done: 'tools.bulkRemoved', failed: 'tools.bulkRemoveFailed' }
} as const satisfies Record<string, BulkTexts>;
