// Records the back end answers with, as the page reads them.

/**
 * The back end's error codes, in its order; its headless runner's --list-errors is
 * held to this list by the bridge's tests.
 */
export const APP_ERROR_CODES = [
  'json_parse',
  'io',
  'network',
  'http_status',
  'invalid_argument',
  'internal',
  'paranoid_mode_blocked',
  'github_rate_limited',
  'keychain_unavailable',
  'auth_required',
  'scope_required',
  'hash_mismatch',
  'signature_verification_failed',
  'downgrade_rejected'
] as const;

export type AppErrorCode = (typeof APP_ERROR_CODES)[number];

export interface AppError {
  code: AppErrorCode;
  message?: string;
  url?: string;
  status?: number;
  feature?: string;
  resetAt?: number;
  scope?: string;
  expected?: string;
  actual?: string;
  current?: string;
  target?: string;
  [key: string]: unknown;
}

export type CaskIconMode = 'off' | 'installed-only' | 'all';

export interface Settings {
  paranoidMode: boolean;
  catalogStaleBannerDays: number;
  caskIconMode: CaskIconMode;
  trendingTtlMinutes: number;
  githubEnabled: boolean;
  aiFeaturesEnabled: boolean;
  updateAutoCheck: boolean;
  /**
   * The versions the user chose to skip, kept by `update_skip`; the page never reads
   * them. Left out, the back end takes its default, an empty list.
   */
  skippedUpdateVersions?: string[];
  enhancedTrendingEnabled: boolean;
  vulnerabilityScanningEnabled: boolean;
  liveEnrichmentEnabled: boolean;
  toolPaths: Record<string, string>;
  /**
   * Client ID of the GitHub OAuth App that sign-in uses; the build's own by default,
   * empty when there is none. Left out, the back end keeps its default.
   */
  githubClientId?: string;
}

export type CatalogSource =
  { kind: 'bundled' } | { kind: 'managed'; path: string } | { kind: 'userClone'; path: string; manage: boolean };

export interface CorpusMeta {
  version: string;
  commit: string | null;
  fetchedAt: string;
  count: number;
}

export interface CatalogStatus {
  source: CatalogSource;
  root: string | null;
  isGit: boolean;
  branch: string | null;
  commit: string | null;
  lastCommitSubject: string | null;
  lastCommitDate: string | null;
  dirtyCount: number;
  remoteUrl: string | null;
  repoSlug: string | null;
  version: string;
  fetchedAt: string;
  agentCount: number;
  /** Files of the catalog folder that were not read as agents, path relative to its root. */
  skipped?: SkippedFile[];
}

export interface SkippedFile {
  path: string;
  reason: string;
}

export interface CatalogCandidate {
  path: string;
  kind: 'managed' | 'userClone';
  hasGit: boolean;
  agentCount: number;
}

export interface CatalogDetection {
  gitAvailable: boolean;
  scanned: boolean;
  candidates: CatalogCandidate[];
}

export interface CatalogUpdateCheck {
  isGit: boolean;
  behind: number;
  ahead: number;
  changedFiles: number;
  diffstat: string;
  upToDate: boolean;
}

export interface Agent {
  slug: string;
  name: string;
  description: string;
  category: string;
  emoji: string | null;
  color: string | null;
  vibe: string | null;
  body: string;
}

export interface Category {
  slug: string;
  label: string;
  icon: string;
  color: string;
  count: number;
}

export interface RunbookGroup {
  group: string;
  activation: string;
  agents: string[];
}

export interface Runbook {
  slug: string;
  title: string;
  mode: string;
  duration: string;
  summary: string;
  doc: string;
  roster: RunbookGroup[];
}

export type Scope = 'user' | 'project';
/** `notInCatalog`: a recorded file as installed whose agent (its slug and its file) the catalog no longer has. */
export type InstallState = 'current' | 'outdated' | 'modified' | 'removed' | 'foreign' | 'notInCatalog';
export type UpdateKind = 'cosmetic' | 'substantive';

export interface ToolInfo {
  tool: string;
  label: string;
  detected: boolean;
  scope: Scope;
  userDest: string | null;
  installedCount: number;
  customPath: string | null;
  /** Agents this tool cannot take, by slug, with the reason. */
  refusals?: Record<string, string>;
  /**
   * Agents this tool would take for one another (it keeps agents by name), by slug:
   * the other slugs of that name. The back end refuses the second into one tool and scope.
   */
  namesakes?: Record<string, string[]>;
}

export interface ToolVersion {
  tool: string;
  version: string | null;
}

export interface InstalledAgent {
  slug: string;
  name: string;
  tool: string;
  scope: Scope;
  projectPath: string | null;
  dest: string;
  state: InstallState;
  updateKind: UpdateKind | null;
  tracked: boolean;
}

export interface InstallRecord {
  slug: string;
  tool: string;
  scope: Scope;
  projectPath: string | null;
  dest: string;
  sourceHash: string;
  bodyHash: string;
  renderedHash: string;
  installedAt: string;
  corpusVersion: string;
  /** The agent's file below the catalog root; null in rows written before it was recorded. */
  sourcePath: string | null;
  /** Install and update answers: where the files they replaced were copied to. */
  backups?: string[];
}

/** A project folder the ledger knows, with its label and number of ledger rows. */
export interface ProjectInfo {
  path: string;
  label: string;
  installedCount: number;
  /** The path is a folder on the disk now. */
  exists: boolean;
}

export interface AgentDiff {
  slug: string;
  tool: string;
  projectPath: string | null;
  dest: string;
  onDisk: string | null;
  proposed: string;
  differs: boolean;
}

export type UpdateCheckOutcome =
  | { kind: 'upToDate' }
  | {
      kind: 'available';
      version: string;
      currentVersion: string;
      notes?: string;
      pubDate?: string;
      skipped: boolean;
    };

export interface GithubStatus {
  signedIn: boolean;
  username: string | null;
  scopes: string[];
}

export interface DeviceFlowStart {
  deviceCode: string;
  userCode: string;
  verificationUri: string;
  expiresIn: number;
  interval: number;
}

export type DevicePoll =
  | { kind: 'pending' }
  | { kind: 'slowDown' }
  | { kind: 'denied' }
  | { kind: 'expired' }
  | { kind: 'approved'; username: string | null; scopes: string[] };

export interface RepoStats {
  owner: string;
  repo: string;
  stars: number;
  forks: number;
  openIssues: number;
  lastReleaseTag: string | null;
  lastReleaseDate: string | null;
  archived: boolean;
  archivedAt: string | null;
  licenseSpdx: string | null;
  defaultBranch: string;
  primaryLanguage: string | null;
}

export interface CreatedIssue {
  number: number;
  htmlUrl: string;
}
