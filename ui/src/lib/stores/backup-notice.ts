// The success notice of a run that replaced files: it says how many copies were
// kept, names the first, and offers to show it in the file manager.
import { errorText } from '$lib/bridge';
import { i18n } from '$lib/i18n/i18n.svelte';
import { installStore } from './install.svelte';
import { toasts } from '$lib/base/toasts.svelte';

export function successWithBackups(title: string, backups: readonly string[], body?: string): number {
  if (backups.length === 0) return toasts.success(title, body);
  const kept = i18n.count(backups.length, 'common.backupsKept.one', 'common.backupsKept.many');
  const first = backups[0];
  return toasts.success(`${title} · ${kept}`, body ?? first, {
    label: i18n.t('common.showBackup'),
    onClick: async () => {
      try {
        await installStore.revealPath(first);
      } catch (failure) {
        toasts.error(i18n.t('common.couldNotOpenFolder'), errorText(failure));
      }
    }
  });
}

/** Updates one install and tells how it went: the copy kept, or why it failed. */
export async function updateWithNotice(install: {
  slug: string;
  tool: string;
  projectPath: string | null;
  name: string;
}): Promise<boolean> {
  try {
    const backups = await installStore.update(install.slug, install.tool, install.projectPath);
    successWithBackups(i18n.t('tools.quickUpdated', { name: install.name }), backups);
    return true;
  } catch (failure) {
    toasts.error(i18n.t('common.actionFailed'), errorText(failure));
    return false;
  }
}
