// Typed wrappers for the commands that stores call by name, each sending exactly
// its own keys. Stores that speak to the catalog, corpus and install commands use
// invoke directly with the typed command map.
import type { BackupRestoreArgs } from './commands';
import type { Settings } from './types';
import { invoke } from './index';

export const appVersion = () => invoke('app_version');
export const settingsGet = () => invoke('settings_get');
export const settingsSet = (settings: Settings) => invoke('settings_set', { settings });
export const settingsReset = () => invoke('settings_reset');

export const githubStatus = () => invoke('github_status');
export const githubSigninStart = () => invoke('github_signin_start');
export const githubSigninPoll = (deviceCode: string) => invoke('github_signin_poll', { deviceCode });
export const githubSignout = () => invoke('github_signout');
export const githubRepoStats = (homepage: string) => invoke('github_repo_stats', { homepage });
export const githubCreateIssue = (homepage: string, title: string, body: string, labels: string[]) =>
  invoke('github_create_issue', { homepage, title, body, labels });

export const backupRestore = ({ backupPath, slug, tool, projectPath, confirmChanged }: BackupRestoreArgs) =>
  invoke('backup_restore', { backupPath, slug, tool, projectPath, confirmChanged: confirmChanged ?? false });

export const updateCheckNow = () => invoke('update_check_now');
export const updateInstall = (version: string) => invoke('update_install', { version });
export const updateSkip = (version: string) => invoke('update_skip', { version });
export const updateRelaunch = () => invoke('update_relaunch');
