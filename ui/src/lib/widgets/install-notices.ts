// The notices of the actions on installs, shared by every view that changes them:
// a run that replaced files says how many copies were kept, names the first, and
// offers to show it in the file manager; one install tracked, updated or removed,
// a tool's files removed and a folder shown each say how it went.
import { errorText } from '$lib/bridge';
import { i18n } from '$lib/i18n/i18n.svelte';
import { installStore } from '$lib/stores/install.svelte';
import type { InstalledAgent } from '$lib/bridge';
import { toasts } from '$lib/base/toasts.svelte';

/** Shows a file or folder (a backup, a tool's folder) in the file manager, or says why that cannot be done. */
export async function revealWithNotice(path: string): Promise<void> {
  try {
    await installStore.revealPath(path);
  } catch (failure) {
    toasts.error(i18n.t('common.couldNotOpenFolder'), errorText(failure));
  }
}

export function successWithBackups(title: string, backups: readonly string[], body?: string): number {
  if (backups.length === 0) return toasts.success(title, body);
  const kept = i18n.count(backups.length, 'common.backupsKept');
  const first = backups[0];
  return toasts.success(`${title} · ${kept}`, body ?? first, {
    label: i18n.t('common.showBackup'),
    onClick: () => revealWithNotice(first)
  });
}

interface NamedInstall {
  slug: string;
  tool: string;
  projectPath: string | null;
  name: string;
}

const ACTION_NOTICES = {
  track: 'tools.quickTracking',
  update: 'tools.quickUpdated',
  uninstall: 'tools.quickRemoved'
} as const;

/** Tracks, updates or removes one install and tells how it went: the copies kept, or why it failed. */
export async function actWithNotice(kind: keyof typeof ACTION_NOTICES, install: NamedInstall): Promise<boolean> {
  try {
    const backups = await installStore[kind](install.slug, install.tool, install.projectPath);
    successWithBackups(i18n.t(ACTION_NOTICES[kind], { name: install.name }), backups);
    return true;
  } catch (failure) {
    toasts.error(i18n.t('common.actionFailed'), errorText(failure));
    return false;
  }
}

/** Updates one install and tells how it went: the copy kept, or why it failed. */
export const updateWithNotice = (install: NamedInstall): Promise<boolean> => actWithNotice('update', install);

/** Installs these agents into one tool at one place (`where`, as the notice names it) and tells how it went. */
export async function installWithNotice(
  tool: string,
  projectPath: string | null,
  slugs: readonly string[],
  where: string
): Promise<void> {
  const { ok, fail } = await installStore.bulk(
    'install',
    slugs.map((slug) => ({ slug, tool, projectPath }))
  );
  const label = installStore.toolLabel(tool);
  if (fail === 0) toasts.success(i18n.count(ok, 'install.installedToast', { tool: label, where }));
  else toasts.error(i18n.t('install.installFailedToast', { tool: label, ok, fail }));
}

/** Removes these installs of one tool and tells how it went: the copies kept, or how many failed. */
export async function removeWithNotice(tool: string, rows: readonly InstalledAgent[]): Promise<void> {
  const items = rows.map((row) => ({ slug: row.slug, tool: row.tool, projectPath: row.projectPath }));
  const { ok, fail, backups } = await installStore.bulk('uninstall', items);
  const label = installStore.toolLabel(tool);
  if (fail === 0) successWithBackups(i18n.count(ok, 'install.removedToast', { tool: label }), backups);
  else toasts.error(i18n.t('install.removeFailedToast', { tool: label, ok, fail }));
}
