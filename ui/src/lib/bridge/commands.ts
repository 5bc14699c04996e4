// The back end's command table as the page sees it: name → argument object → answer.
// Mirrors src/dispatch/dispatcher.cpp: COMMAND_NAMES below lists the map's keys
// (checked by type) in the table's order (checked by bridge.test.ts).
import type {
  Agent,
  AgentDiff,
  CatalogDetection,
  CatalogSource,
  CatalogStatus,
  CatalogUpdateCheck,
  Category,
  CorpusMeta,
  CreatedIssue,
  DeviceFlowStart,
  DevicePoll,
  GithubStatus,
  InstallRecord,
  InstalledAgent,
  ProjectInfo,
  RepoStats,
  Runbook,
  Settings,
  ToolInfo,
  ToolVersion,
  UpdateCheckOutcome
} from './types';

type None = Record<never, never>;
interface InstallKey {
  slug: string;
  tool: string;
  projectPath: string | null;
}
/** A backup copy to put back as the file of the install it belongs to. */
export interface BackupRestoreArgs extends InstallKey {
  backupPath: string;
  /** Replace the file even when it changed since it was installed. */
  confirmChanged?: boolean;
}
/**
 * `restored` is false only when the file changed since it was installed
 * (`destChanged`) and that was not confirmed; nothing was written then.
 * `tracked`: a ledger row records the file put back (the install's, or one the
 * restore recorded after a removal); false leaves it untracked.
 * `backups`: the copy kept of a changed file that the restore replaced.
 */
export interface BackupRestore {
  restored: boolean;
  dest: string;
  destChanged: boolean;
  tracked: boolean;
  backups: string[];
}
interface Homepage {
  homepage: string;
}

export interface CommandMap {
  app_version: { args: None; result: string };
  settings_get: { args: None; result: Settings };
  settings_set: { args: { settings: Settings }; result: Settings };
  settings_reset: { args: None; result: Settings };
  update_check_now: { args: None; result: UpdateCheckOutcome };
  update_install: { args: { version: string }; result: null };
  update_skip: { args: { version: string }; result: null };
  update_relaunch: { args: None; result: null };

  catalog_source_get: { args: None; result: CatalogSource };
  catalog_configured: { args: None; result: boolean };
  catalog_source_set: { args: { source: CatalogSource }; result: CorpusMeta };
  catalog_detect: { args: { scan: boolean }; result: CatalogDetection };
  catalog_status: { args: None; result: CatalogStatus };
  catalog_check_updates: { args: None; result: CatalogUpdateCheck };
  catalog_pull: { args: None; result: CorpusMeta };
  catalog_provision_managed: { args: None; result: CorpusMeta };

  corpus_list: { args: { category?: string | null }; result: Agent[] };
  corpus_categories: { args: None; result: Category[] };
  corpus_get: { args: { slug: string }; result: Agent };
  corpus_refresh: { args: None; result: CorpusMeta };
  corpus_status: { args: None; result: CorpusMeta };
  runbooks_list: { args: None; result: Runbook[] };

  tools_list: { args: None; result: ToolInfo[] };
  tool_versions: { args: None; result: ToolVersion[] };
  /** Makes the folder a tool reads its user-level agents from; answers that folder. */
  tool_folder_create: { args: { tool: string }; result: string };
  install_agent: { args: InstallKey; result: InstallRecord };
  update_agent: { args: InstallKey; result: InstallRecord };
  track_agent: { args: InstallKey; result: InstallRecord };
  uninstall_agent: { args: InstallKey; result: { backups: string[] } };
  agent_diff: { args: InstallKey; result: AgentDiff };
  backup_restore: { args: BackupRestoreArgs; result: BackupRestore };
  installs_reconcile: { args: { projectRoots: string[] }; result: InstalledAgent[] };
  installs_for_agent: { args: { slug: string }; result: InstallRecord[] };
  projects_list: { args: { projectRoots?: string[] }; result: ProjectInfo[] };
  project_forget: { args: { projectPath: string }; result: null };
  loadout_export: { args: { path: string }; result: number };
  loadout_import: {
    args: { path: string; confirmOutsideHome?: boolean; createMissingFolders?: boolean };
    result: InstallRecord[];
  };
  reveal_path: { args: { path: string }; result: null };

  github_status: { args: None; result: GithubStatus };
  github_signin_start: { args: None; result: DeviceFlowStart };
  github_signin_poll: { args: { deviceCode: string }; result: DevicePoll };
  github_signout: { args: None; result: null };
  github_repo_stats: { args: Homepage; result: RepoStats | null };
  github_star: { args: Homepage; result: null };
  github_unstar: { args: Homepage; result: null };
  github_is_starred: { args: Homepage; result: boolean };
  github_watch: { args: Homepage; result: null };
  github_unwatch: { args: Homepage; result: null };
  github_create_issue: {
    args: Homepage & { title: string; body: string; labels: string[] };
    result: CreatedIssue;
  };
}

export type CommandName = keyof CommandMap;
export type CommandArgs<C extends CommandName> = CommandMap[C]['args'];
export type CommandResult<C extends CommandName> = CommandMap[C]['result'];

/** Every command name, in the back end's table order (bridge.test.ts compares the two). */
export const COMMAND_NAMES = [
  'app_version',
  'settings_get',
  'settings_set',
  'settings_reset',
  'update_check_now',
  'update_skip',
  'update_install',
  'update_relaunch',
  'corpus_status',
  'corpus_refresh',
  'corpus_list',
  'corpus_get',
  'corpus_categories',
  'runbooks_list',
  'catalog_source_get',
  'catalog_source_set',
  'catalog_configured',
  'catalog_detect',
  'catalog_status',
  'catalog_pull',
  'catalog_check_updates',
  'catalog_provision_managed',
  'tools_list',
  'tool_versions',
  'tool_folder_create',
  'install_agent',
  'update_agent',
  'track_agent',
  'uninstall_agent',
  'agent_diff',
  'backup_restore',
  'installs_for_agent',
  'installs_reconcile',
  'projects_list',
  'project_forget',
  'loadout_export',
  'loadout_import',
  'reveal_path',
  'github_status',
  'github_signin_start',
  'github_signin_poll',
  'github_signout',
  'github_repo_stats',
  'github_star',
  'github_unstar',
  'github_watch',
  'github_unwatch',
  'github_is_starred',
  'github_create_issue'
] as const satisfies readonly CommandName[];

// Every command of the map is in the list too: a name missing from it fails
// the type check here.
type Nothing<T extends never> = T;
export type UnlistedCommands = Nothing<Exclude<CommandName, (typeof COMMAND_NAMES)[number]>>;
