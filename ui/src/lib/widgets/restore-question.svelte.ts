// Putting a backup back, after a question. The file the backup replaces may hold
// work of its own: when it changed since it was installed the question is the
// replace question, and the back end, which checks again, keeps it from being
// replaced without that answer. One question serves the whole window (the
// Activity section and the drawer may both be showing the same backup), and
// AppFrame draws it once through `RestoreDialogs`.
import { errorText } from '$lib/bridge';
import { i18n } from '$lib/i18n/i18n.svelte';
import { toasts } from '$lib/base/toasts.svelte';
import type { ActivityBackup } from '$lib/stores/activity.svelte';
import { successWithBackups } from '$lib/widgets/install-notices';
import { installStore, type InstallStore } from '$lib/stores/install.svelte';
import { holdsUserWork } from './install-state';

export interface PendingRestore {
  backup: ActivityBackup;
  /** The file there changed since it was installed: replacing it is asked for. */
  changed: boolean;
}

/** Whether the page already knows that the install's file holds something of its own. */
export function knownChanged(store: Pick<InstallStore, 'installed'>, backup: ActivityBackup): boolean {
  const row = store.installed.find(
    (entry) =>
      entry.slug === backup.slug && entry.tool === backup.tool && (entry.projectPath ?? null) === backup.projectPath
  );
  return holdsUserWork(row?.state);
}

export class RestoreQuestion {
  pending = $state.raw<PendingRestore | null>(null);
  /** The path of the backup being restored. */
  busy = $state<string | null>(null);
  #store: InstallStore;

  constructor(store: InstallStore = installStore) {
    this.#store = store;
  }

  ask(backup: ActivityBackup): void {
    if (this.busy !== null) return;
    this.pending = { backup, changed: knownChanged(this.#store, backup) };
  }

  cancel(): void {
    this.pending = null;
  }

  async confirm(): Promise<void> {
    const question = this.pending;
    if (!question || this.busy !== null) return;
    this.pending = null;
    this.busy = question.backup.path;
    try {
      const answer = await this.#store.restoreBackup(question.backup, question.changed);
      // The file changed meanwhile: nothing was written, and the replace question comes now.
      if (!answer.restored) this.pending = { backup: question.backup, changed: true };
      else successWithBackups(i18n.t('activity.restoredToast'), answer.backups, answer.dest);
    } catch (failure) {
      toasts.error(i18n.t('activity.restoreFailed'), errorText(failure));
    } finally {
      this.busy = null;
    }
  }
}

/** The window's one restore question. */
export const backupRestore = new RestoreQuestion();
