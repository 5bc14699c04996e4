// Files that hold the user's own work: an update or a removal of one of these
// replaces something the catalog cannot give back, so the views ask first.
import type { InstalledAgent } from '$lib/bridge';

/** Rows whose file differs from anything this app wrote: untracked files and edited ones. */
export function userFiles<R extends Pick<InstalledAgent, 'state'>>(rows: readonly R[]): R[] {
  return rows.filter((row) => row.state === 'foreign' || row.state === 'modified');
}
