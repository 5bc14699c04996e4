// Files that hold the user's own work: an update or a removal of one of these
// replaces something the catalog cannot give back, so the views ask first.
import type { InstalledAgent } from '$lib/bridge';
import { holdsUserWork } from './install-state';

/** Rows whose file differs from anything this app wrote: untracked files and edited ones. */
export function userFiles<R extends Pick<InstalledAgent, 'state'>>(rows: readonly R[]): R[] {
  return rows.filter((row) => holdsUserWork(row.state));
}

/**
 * An update that may have to wait for the user's yes: it runs at once unless it
 * replaces the user's own files, and then waits for `confirm` (or `cancel`).
 * `ReplaceConfirm` draws the question while one is pending.
 */
export class ReplaceQuestion {
  pending = $state.raw<{ count: number; run: () => void } | null>(null);

  ask(rows: readonly Pick<InstalledAgent, 'state'>[], run: () => void): void {
    const count = userFiles(rows).length;
    if (count === 0) run();
    else this.pending = { count, run };
  }

  confirm(): void {
    const run = this.pending?.run;
    this.pending = null;
    run?.();
  }

  cancel(): void {
    this.pending = null;
  }
}
